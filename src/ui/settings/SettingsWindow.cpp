/*
 * Builds a window of fixed size with six tabs and, below them, a line that warns when the settings
 * file could not be written. The constructor passes parts of the setup to the tabs, puts each tab
 * in a scroll area and finally registers an observer that updates the warning when settings
 * change. The observer uses the warning label, so it is registered after the label is created and
 * has to be dropped before the label is deleted.
 */
#include "ui/settings/SettingsWindow.h"

#include <QLabel>
#include <QProxyStyle>
#include <QTabBar>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/settings/FoldersTab.h"
#include "ui/settings/InboxTab.h"
#include "ui/settings/Look.h"
#include "ui/settings/NamingTab.h"
#include "ui/settings/PrivacyTab.h"
#include "ui/settings/SettingsObservation.h"
#include "ui/settings/ShortcutTab.h"

namespace fildor {
namespace {

// Six labelled tabs fit the fixed width only with less room around each label than the style's.
class CompactTabStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        // Six tabs spend 6 × 12 = 72 of the window's 520 pixels on this spacing; other metrics
        // stay with the base style.
        if (metric == PM_TabBarTabHSpace) return 12;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

}  // namespace

SettingsWindow::SettingsWindow(SettingsWindowSetup setup, QWidget* parent)
    : QWidget(parent, Qt::Window), tabs_(new QTabWidget(this)) {
    setWindowTitle(QStringLiteral("Einstellungen"));
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(tabs_, 1);
    tabs_->setDocumentMode(false);
    tabs_->setUsesScrollButtons(false);
    auto* compact = new CompactTabStyle();
    // QWidget::setStyle takes no ownership, so the tab widget becomes the parent that deletes the
    // style.
    compact->setParent(tabs_);
    tabs_->tabBar()->setStyle(compact);

    // The tabs are created without a parent; addTab gives each one its owner.
    folders_ = new FoldersTab(setup.settings, setup.folderPicker, setup.hooks);
    inbox_ = new InboxTab(setup.settings, setup.folderPicker, setup.hooks);
    naming_ = new NamingTab(setup.settings, *setup.clock);
    ai_ = new AITab(setup.settings, setup.localModel, setup.ai);
    shortcut_ = new ShortcutTab(setup.shortcut, setup.hooks);
    privacy_ = new PrivacyTab(setup.settings);
    addTab(folders_, QStringLiteral("folder"), QStringLiteral("Ordner"));
    addTab(inbox_, QStringLiteral("tray.and.arrow.down"), QStringLiteral("Eingang"));
    addTab(naming_, QStringLiteral("textformat"), QStringLiteral("Benennung"));
    addTab(ai_, QStringLiteral("sparkles"), QStringLiteral("KI"));
    addTab(shortcut_, QStringLiteral("keyboard"), QStringLiteral("Kürzel"));
    addTab(privacy_, QStringLiteral("lock.shield"), QStringLiteral("Datenschutz"));

    notStored_ = new QLabel(QStringLiteral("Einstellung nicht gespeichert: Die Einstellungsdatei ist nicht beschreibbar."), this);
    notStored_->setWordWrap(true);
    look::setTextStyle(notStored_, look::TextStyle::caption);
    look::setTextColour(notStored_, look::red());
    layout->addWidget(notStored_);
    // Every change is written at once; when the file refuses one, the line stays until a later
    // write succeeds. The key has its own line in the AI tab.
    AppSettings& settings = setup.settings;
    // Asked once up front, so that a write refused before the window existed shows as well.
    notStored_->setVisible(settings.settingsNotStored());
    observation_ = std::make_unique<SettingsObservation>(settings, [this, &settings](Setting setting) {
        if (setting != Setting::apiKey) notStored_->setVisible(settings.settingsNotStored());
    });
}

// Defined here because the unique_ptr needs the complete SettingsObservation, which the header
// only declares. Members are destroyed before the QWidget base deletes the child widgets, so the
// observer is gone before its label.
SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::addTab(QWidget* tab, const QString& symbol, const QString& title) {
    // A tab taller than the fixed window scrolls instead of being cut off.
    auto* scroll = new QScrollArea(tabs_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // From here on the scroll area owns the tab.
    scroll->setWidget(tab);
    tabs_->addTab(scroll, look::symbol(symbol), title);
}

void SettingsWindow::present() {
    // show() alone would leave a minimised window minimised.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

// isVisible() depends on the window too: while that is hidden, the answer is false whatever the
// last write did.
bool SettingsWindow::settingsNotStoredShown() const { return notStored_->isVisible(); }

}  // namespace fildor
