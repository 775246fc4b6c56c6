#pragma once
// What the panel's message line says. A problem that lasts (a scan folder that is not watched, a
// keyring that did not answer) stays on the line for as long as it lasts, first; the latest
// one-time message (a refused database write, a failed scan) follows below it, so that neither
// hides the other.

#include <QString>
#include <optional>
#include <vector>

namespace fildor::ui {

// Said while the keyring has not answered the read of the API key, in API mode.
inline constexpr const char* kKeyringSilent =
    "Der Schlüsselbund antwortet nicht, daher ist der API-Schlüssel noch nicht gelesen. Dokumente und "
    "Fragen im API-Modus warten so lange; ohne Schlüssel wird nichts gesendet. Fildor fragt erneut, "
    "sobald das Panel geöffnet wird. Ist der Schlüsselbund gesperrt, entsperre ihn; ohne Schlüssel "
    "geht es mit „Lokal“ weiter.";

// The line's text: the lasting problems in the given order, then the one-time message unless it
// repeats one of them; absent when there is nothing to say.
std::optional<QString> messageLine(const std::vector<QString>& lasting, const std::optional<QString>& oneTime);

}  // namespace fildor::ui
