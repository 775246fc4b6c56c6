/*
 * Shows the scan folder settings and has the watcher restarted when they change. Two observations
 * share the work: one lives as long as the tab and refreshes the widgets, the other exists while
 * the tab is shown and calls the restart hook. The controls just write settings, and the restart
 * follows from the notification, so a change made elsewhere while the tab is shown has the same
 * effect.
 */
#include "ui/settings/InboxTab.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "ui/common/ElidedLabel.h"
#include "ui/settings/FolderPicker.h"
#include "ui/settings/SettingsObservation.h"

namespace fildor {

InboxTab::InboxTab(AppSettings& settings, FolderPicker& picker, SettingsHooks hooks, QWidget* parent)
    : QWidget(parent), settings_(settings), picker_(picker), hooks_(std::move(hooks)) {
    auto* page = new QVBoxLayout(this);
    auto* form = new QGroupBox(this);
    auto* rows = new QVBoxLayout(form);

    watch_ = new QCheckBox(QStringLiteral("Scan-Ordner beobachten"), form);
    connect(watch_, &QCheckBox::toggled, this, [this](bool on) { settings_.setWatchScanFolder(on); });
    rows->addWidget(watch_);

    auto* folderRow = new QHBoxLayout();
    folder_ = new ElidedLabel(Qt::ElideLeft, form);
    folderRow->addWidget(folder_, 1);
    change_ = new QPushButton(QStringLiteral("Ändern…"), form);
    connect(change_, &QPushButton::clicked, this, &InboxTab::chooseScanFolder);
    folderRow->addWidget(change_);
    rows->addLayout(folderRow);

    searchablePDF_ = new QCheckBox(QStringLiteral("Durchsuchbares PDF schreiben (Textschicht einbetten)"), form);
    connect(searchablePDF_, &QCheckBox::toggled, this, [this](bool on) { settings_.setSearchablePDF(on); });
    rows->addWidget(searchablePDF_);

    page->addWidget(form);
    page->addStretch(1);

    showValues();
    display_ = std::make_unique<SettingsObservation>(settings_, [this](Setting setting) {
        if (setting == Setting::scanFolder || setting == Setting::watchScanFolder || setting == Setting::searchablePDF) {
            showValues();
        }
    });
}

InboxTab::~InboxTab() = default;

void InboxTab::chooseScanFolder() {
    const QStringList chosen = picker_.chooseFolders(window(), false);
    if (chosen.isEmpty()) return;
    // No restart is asked for here; followChange() does that once the settings report the new
    // folder.
    settings_.setScanFolder(chosen.front().toStdString());
}

void InboxTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A further show event without a hide between keeps the running follower and the values it
    // compares with.
    if (follower_) return;
    // What is stored when the tab appears is the starting point; nothing restarts for it.
    seenFolder_ = settings_.scanFolder();
    seenWatch_ = settings_.watchScanFolder();
    follower_ = std::make_unique<SettingsObservation>(settings_, [this](Setting setting) { followChange(setting); });
    showValues();
}

void InboxTab::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Changes made while the tab is hidden call no hook from here; the next showEvent() takes them
    // as its starting point.
    follower_.reset();
}

void InboxTab::followChange(Setting setting) {
    if (setting == Setting::scanFolder && settings_.scanFolder() != seenFolder_) {
        // Noted before the hook runs, so a repeated notification with the same folder finds no
        // difference: going from "/a" to "/b" restarts once, and a second report of "/b" does
        // nothing.
        seenFolder_ = settings_.scanFolder();
        if (hooks_.restartWatcher) hooks_.restartWatcher();
    } else if (setting == Setting::watchScanFolder && settings_.watchScanFolder() != seenWatch_) {
        seenWatch_ = settings_.watchScanFolder();
        if (hooks_.restartWatcher) hooks_.restartWatcher();
    }
}

void InboxTab::showValues() {
    // setChecked() would emit toggled, whose handlers write to the settings; blocked, a refresh
    // cannot store again what it has just read.
    const QSignalBlocker blockWatch(watch_);
    const QSignalBlocker blockPDF(searchablePDF_);
    watch_->setChecked(settings_.watchScanFolder());
    searchablePDF_->setChecked(settings_.searchablePDF());
    folder_->setText(QString::fromStdString(settings_.scanFolder()));
}

}  // namespace fildor
