/*
 * Forwards each analysis call to the matching analyzer. The OpenAI analyzer is built per call,
 * because key and model arrive with the call; the on-device and server analyzers live as long as
 * this object, and the local model is only borrowed.
 */
#include "app/ModelBackends.h"

#include "core/AppError.h"

namespace fildor {

// onDevice_ and server_ are built from setup_, so setup_ must stay declared before them. The
// onDevice and clock pointers are dereferenced here and must not be null, whereas localModel may
// be.
ModelBackends::ModelBackends(MLXAnalyzer* localModel, ModelBackendsSetup setup)
    : localModel_(localModel),
      setup_(std::move(setup)),
      onDevice_(*setup_.onDevice, setup_.onDeviceLimitSeconds, *setup_.clock),
      server_(setup_.server) {}

DocFields ModelBackends::openAI(const std::string& apiKey, const std::string& model, std::string_view text,
                                const std::vector<std::string>& examples, std::stop_token stop) {
    return OpenAIAnalyzer(apiKey, model, setup_.openAI).analyze(text, examples, stop);
}

bool ModelBackends::systemModelAvailable() { return setup_.onDevice->isAvailable(); }

DocFields ModelBackends::systemModel(std::string_view text, const std::vector<std::string>& examples,
                                     std::stop_token stop) {
    return onDevice_.analyze(text, examples, stop);
}

DocFields ModelBackends::localModel(std::string_view text, const std::vector<std::string>& examples,
                                    std::stop_token stop) {
    if (!localModel_) throw AppError("Fildor", 1, "Kein lokales Modell eingerichtet.");
    return localModel_->analyze(text, examples, stop);
}

bool ModelBackends::serverRunning(std::stop_token stop) { return server_.isRunning(stop); }

DocFields ModelBackends::server(std::string_view text, const std::vector<std::string>& examples,
                                std::stop_token stop) {
    return server_.analyze(text, examples, stop);
}

}  // namespace fildor
