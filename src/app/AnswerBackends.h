#pragma once
// The two back ends that answer a question from numbered sources: the OpenAI interface (with its
// own time limit) and the downloaded local model. The program wires the real ones (ModelAnswers);
// tests put fakes in their place.

#include <stop_token>
#include <string>
#include <string_view>

namespace fildor {

class AnswerBackends {
public:
    virtual ~AnswerBackends() = default;

    // Throws AppError on failure; ends by itself after its own limit.
    virtual std::string openAI(const std::string& apiKey, const std::string& model, std::string_view question,
                               std::string_view context, std::stop_token stop) = 0;
    // Throws AppError on failure; ends promptly once `stop` is requested.
    virtual std::string local(std::string_view question, std::string_view context, std::stop_token stop) = 0;
};

}  // namespace fildor
