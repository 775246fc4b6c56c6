#pragma once
// The system instruction that every answering back end sends with a question about documents.

#include <string_view>

namespace fildor {

inline constexpr std::string_view answerInstructions() {
    return "Du beantwortest Fragen zu den Dokumenten des Nutzers. Nutze ausschließlich die nummerierten Quellen. "
           "Antworte auf Deutsch in höchstens drei Sätzen und nenne die Quelle als [1], [2] oder [3]. "
           "Steht die Antwort nicht in den Quellen, sage das ehrlich.";
}

}  // namespace fildor
