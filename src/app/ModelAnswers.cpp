/*
 * Routes a question and its context to an OpenAI analyzer built for that one call or to the
 * borrowed local model.
 */
#include "app/ModelAnswers.h"

#include "core/AppError.h"

namespace fildor {

std::string ModelAnswers::openAI(const std::string& apiKey, const std::string& model, std::string_view question,
                                 std::string_view context, std::stop_token stop) {
    return OpenAIAnalyzer(apiKey, model, connection_).answer(question, context, stop);
}

std::string ModelAnswers::local(std::string_view question, std::string_view context, std::stop_token stop) {
    // A null model is a permitted setup, so it fails here at call time.
    if (!localModel_) throw AppError("Fildor", 3, "Das lokale Modell ist nicht verfügbar.");
    return localModel_->answer(question, context, stop);
}

}  // namespace fildor
