/*
 * Writes a run's settings as one braced record, with the scheme as JSON and the key reduced to
 * "(leer)" or "(gesetzt)".
 */
#include "app/PipelineConfig.h"

namespace fildor {

std::ostream& operator<<(std::ostream& out, const PipelineConfig& config) {
    return out << "PipelineConfig{mode: " << aimodes::rawValue(config.mode)
               << ", apiKey: " << (config.apiKey.empty() ? "(leer)" : "(gesetzt)") << ", apiModel: " << config.apiModel
               << ", engine: " << config.engine << ", scheme: " << config.scheme.toJson() << "}";
}

}  // namespace fildor
