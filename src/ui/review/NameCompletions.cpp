/*
 * Picks the completions for a typed name by running one filter over three sources in order of
 * priority, so a later source only fills the places the earlier ones left free.
 */
#include "ui/review/NameCompletions.h"

#include <QTextBoundaryFinder>

namespace fildor::namecompletions {
namespace {

// Counts what a reader sees as characters: a letter followed by a combining accent is one, an
// empty text none.
int graphemes(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

QString canonical(const QString& text) { return text.normalized(QString::NormalizationForm_C); }

}  // namespace

bool asksStore(const QString& name) { return graphemes(name) >= 2; }

std::vector<QString> compute(const QString& name, const std::vector<std::string>& earlierNames,
                             const std::vector<std::string>& suggestions, const std::vector<std::string>& keywords) {
    const QString current = canonical(name);
    const QString lowered = current.toLower();
    std::vector<QString> kept;
    auto consider = [&](const std::vector<std::string>& source) {
        for (const std::string& entry : source) {
            if (kept.size() == kShown) return;
            const QString text = canonical(QString::fromStdString(entry));
            if (!text.toLower().startsWith(lowered)) continue;
            // Only the exact spelling is dropped, so "rechnung" can still be completed to
            // "Rechnung". With an empty name every entry passes the prefix test, and this line
            // drops empty ones.
            if (text == current) continue;
            if (std::find(kept.begin(), kept.end(), text) != kept.end()) continue;
            kept.push_back(text);
        }
    };
    if (asksStore(name)) consider(earlierNames);
    consider(suggestions);
    consider(keywords);
    return kept;
}

}  // namespace fildor::namecompletions
