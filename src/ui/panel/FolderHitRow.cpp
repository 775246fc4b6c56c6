/*
 * Shows a matching folder as a symbol and a shortened path and opens it on a click. Only the tail
 * from parts() is displayed, while folder_ keeps the full path for opening.
 */
#include "ui/panel/FolderHitRow.h"

#include <QHBoxLayout>
#include <QMouseEvent>

#include "ui/common/Breadcrumb.h"
#include "ui/common/UiStyle.h"
#include "ui/panel/PanelLook.h"

namespace fildor::ui {

FolderHitRow::FolderHitRow(const std::filesystem::path& folder, DesktopActions& desktop, QWidget* parent)
    : QWidget(parent), desktop_(desktop), folder_(folder) {
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(6);
    row->addWidget(symbolLabel(QStringLiteral("folder"), secondary(appPalette()), 16, this), 0, Qt::AlignVCenter);
    breadcrumb_ = new Breadcrumb(parts(folder), this);
    breadcrumb_->setFont(ui::font(TextStyle::callout));
    row->addWidget(breadcrumb_, 1, Qt::AlignVCenter);
}

// "/a/b/c/d/" splits into "/", "a", "b", "c", "d" and an empty part, and gives "b", "c", "d".
// "/a/b" gives "/", "a", "b".
std::vector<std::string> FolderHitRow::parts(const std::filesystem::path& folder) {
    std::vector<std::string> all;
    for (const auto& component : folder) {
        if (!component.empty()) all.push_back(component.string());  // a trailing "/" gives an empty one
    }
    // Shorter paths must return here, since end() - 3 would lie before the beginning.
    if (all.size() <= 3) return all;
    return {all.end() - 3, all.end()};
}

void FolderHitRow::mouseReleaseEvent(QMouseEvent* event) {
    // Opens on release, and only while the pointer is still over the row.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) desktop_.open(folder_);
    QWidget::mouseReleaseEvent(event);
}

}  // namespace fildor::ui
