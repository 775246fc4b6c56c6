/*
 * Joins lasting problems and the one-time message into one text, skipping empty and repeated
 * parts: lasting A, A with one-time B gives two paragraphs, and only empty parts give nullopt.
 */
#include "ui/panel/MessageLine.h"

#include <QStringList>

namespace fildor::ui {

std::optional<QString> messageLine(const std::vector<QString>& lasting, const std::optional<QString>& oneTime) {
    QStringList parts;
    for (const QString& problem : lasting)
        if (!problem.isEmpty() && !parts.contains(problem)) parts << problem;
    if (oneTime && !oneTime->isEmpty() && !parts.contains(*oneTime)) parts << *oneTime;
    if (parts.isEmpty()) return std::nullopt;
    // One paragraph each, a blank line between them.
    return parts.join(QStringLiteral("\n\n"));
}

}  // namespace fildor::ui
