/*
 * Lists the root folders and lets the user add and remove them. Both edits copy the list from the
 * settings, change the copy, store it whole and then hand the stored roots to the hook. Neither
 * touches the rows: the observation rebuilds them from the settings, so a change made elsewhere
 * appears in the same way.
 */
#include "ui/settings/FoldersTab.h"

#include <algorithm>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/ElidedLabel.h"
#include "ui/settings/FolderPicker.h"
#include "ui/settings/Look.h"
#include "ui/settings/SettingsObservation.h"

namespace fildor {

FoldersTab::FoldersTab(AppSettings& settings, FolderPicker& picker, SettingsHooks hooks, QWidget* parent)
    : QWidget(parent), settings_(settings), picker_(picker), hooks_(std::move(hooks)) {
    auto* page = new QVBoxLayout(this);

    auto* section = new QGroupBox(QStringLiteral("Freigegebene Wurzelordner"), this);
    auto* sectionLayout = new QVBoxLayout(section);
    rows_ = new QWidget(section);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(2);
    sectionLayout->addWidget(rows_);
    addButton_ = new QPushButton(QStringLiteral("Ordner hinzufügen…"), section);
    connect(addButton_, &QPushButton::clicked, this, &FoldersTab::addFolders);
    sectionLayout->addWidget(addButton_, 0, Qt::AlignLeft);
    page->addWidget(section);

    page->addWidget(look::label(QStringLiteral("Nur Ordnernamen und Dateinamen werden indexiert, keine Inhalte."),
                                look::TextStyle::caption, true, this));
    page->addStretch(1);

    showRoots();
    // Created after the first showRoots(), when the layout and rows that its callback uses are in
    // place.
    observation_ = std::make_unique<SettingsObservation>(settings_, [this](Setting setting) {
        if (setting == Setting::roots) showRoots();
    });
}

FoldersTab::~FoldersTab() = default;

// Goes by the layout and not by the child widgets: rows that wait for their deletion have already
// left the layout, so their buttons are not returned.
QList<QPushButton*> FoldersTab::removeButtons() const {
    QList<QPushButton*> buttons;
    for (int i = 0; i < rowsLayout_->count(); ++i) {
        if (QWidget* row = rowsLayout_->itemAt(i)->widget()) buttons.append(row->findChild<QPushButton*>());
    }
    return buttons;
}

void FoldersTab::addFolders() {
    const QStringList chosen = picker_.chooseFolders(window(), true);
    // A cancelled dialog gives an empty list; nothing is stored and the hook is not called.
    if (chosen.isEmpty()) return;
    const std::vector<std::string> before = settings_.roots();
    std::vector<std::string> roots = before;
    for (const QString& folder : chosen) {
        const std::string path = folder.toStdString();
        // Exact text: "/a/B" and "/a/b/" are other folders than "/a/b" here.
        if (std::find(before.begin(), before.end(), path) == before.end() &&
            std::find(roots.begin(), roots.end(), path) == roots.end()) {
            // New folders go to the end in the dialog's order. With "/a" stored and "/a", "/b",
            // "/b" chosen, the result is "/a", "/b".
            roots.push_back(path);
        }
    }
    // Written and handed on also when nothing was new: the index then rescans what is there.
    settings_.setRoots(roots);
    apply();
}

void FoldersTab::remove(const std::string& path) {
    std::vector<std::string> roots = settings_.roots();
    // Removes every entry with exactly this text. An unknown path leaves the list as it is, yet it
    // is still stored and handed on.
    std::erase(roots, path);
    settings_.setRoots(roots);
    apply();
}

void FoldersTab::apply() {
    // The hook may be unset. It receives the list as read back from the settings.
    if (hooks_.rootsChanged) hooks_.rootsChanged(settings_.roots());
}

void FoldersTab::showRoots() {
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        // A row may be the one whose button is being clicked: it goes once that click is done.
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        // takeAt() hands the layout item to the caller, and deleting it does not delete the widget
        // it held.
        delete item;
    }
    for (const std::string& root : settings_.roots()) {
        auto* row = new QWidget(rows_);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel(row);
        icon->setPixmap(look::symbol(QStringLiteral("folder")).pixmap(16, 16));
        rowLayout->addWidget(icon);
        // Cutting on the left keeps the end of a long path readable, where the folder's own name
        // stands.
        auto* path = new ElidedLabel(Qt::ElideLeft, row);
        path->setText(QString::fromStdString(root));
        rowLayout->addWidget(path, 1);
        auto* removeButton = new QPushButton(row);
        removeButton->setFlat(true);
        removeButton->setIcon(look::symbol(QStringLiteral("minus.circle")));
        removeButton->setAccessibleName(QStringLiteral("Entfernen"));
        removeButton->setFixedSize(24, 24);
        // The path is captured by value, as the loop variable ends with the loop. remove()
        // receives a reference to this copy, which lives as long as the button's connection; the
        // delayed deletion above keeps it valid until remove() has returned.
        connect(removeButton, &QPushButton::clicked, this, [this, root] { remove(root); });
        rowLayout->addWidget(removeButton);
        rowsLayout_->addWidget(row);
    }
    rows_->setVisible(!settings_.roots().empty());
}

}  // namespace fildor
