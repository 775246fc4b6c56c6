#pragma once
// What the tray shows for the inbox: the status image with its ring, the number of open documents
// as a badge in the corner, and the same number in the tooltip.

#include <QPixmap>
#include <QString>
#include <optional>

#include "ui/tray/StatusIcon.h"

namespace fildor::ui {

struct MenuBarIcon {
    static constexpr int kSize = 22;  // the whole icon, logical pixels; the status image is centred

    std::optional<double> progress;  // absent when nothing is in flight
    int count = 0;                   // open documents; 0 or less shows no badge

    // Same ring key and count: nothing visible differs.
    bool looksLike(const MenuBarIcon& other) const;
    QPixmap render(StatusIcon& images, const QColor& badge, const QColor& badgeText) const;
    QString toolTip() const;
};

}  // namespace fildor::ui
