#pragma once
// The four model back ends as the back-end choice sees them: each call either returns fields or
// throws, and ends promptly once its stop token is requested. The application wires the real
// analyzers (ModelBackends); tests put fakes in their place.

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/DocFields.h"

namespace fildor {

class AnalysisBackends {
public:
    virtual ~AnalysisBackends() = default;

    // The OpenAI interface with this key and model id; has its own time limit.
    virtual DocFields openAI(const std::string& apiKey, const std::string& model, std::string_view text,
                             const std::vector<std::string>& examples, std::stop_token stop) = 0;

    // Whether the operating system's on-device model can be used at this moment.
    virtual bool systemModelAvailable() = 0;
    // The on-device model; has its own time limit.
    virtual DocFields systemModel(std::string_view text, const std::vector<std::string>& examples,
                                  std::stop_token stop) = 0;

    // The downloaded local model, loaded (and first downloaded) inside the call; no limit of its own.
    virtual DocFields localModel(std::string_view text, const std::vector<std::string>& examples,
                                 std::stop_token stop) = 0;

    // Whether the language-model server on this machine answers its liveness probe; never throws.
    virtual bool serverRunning(std::stop_token stop) = 0;
    // The language-model server's chat endpoint; has its own time limit.
    virtual DocFields server(std::string_view text, const std::vector<std::string>& examples,
                             std::stop_token stop) = 0;
};

}  // namespace fildor
