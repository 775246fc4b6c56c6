/*
 * Shows a statement with a matching symbol and colour for the current analysis mode, above a fixed
 * text that names the data folder. showMode() sets the changing parts, once at construction and
 * again whenever the observation reports a new mode.
 */
#include "ui/settings/PrivacyTab.h"

#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/Store.h"
#include "ui/settings/Look.h"
#include "ui/settings/SettingsObservation.h"

namespace fildor {

PrivacyTab::PrivacyTab(AppSettings& settings, QWidget* parent) : QWidget(parent), settings_(settings) {
    auto* page = new QVBoxLayout(this);
    auto* form = new QGroupBox(this);
    auto* rows = new QVBoxLayout(form);
    auto* statementRow = new QHBoxLayout();
    icon_ = new QLabel(form);
    statementRow->addWidget(icon_, 0, Qt::AlignTop);
    statement_ = new QLabel(form);
    statement_->setWordWrap(true);
    statementRow->addWidget(statement_, 1);
    rows->addLayout(statementRow);
    details_ = look::label(QStringLiteral("Im API-Modus gehen nur extrahierte Texte (kein Bild, keine Datei) an die "
                                          "OpenAI-API. Alle Daten, Suchindex und Lernhistorie liegen lokal in %1.")
                               .arg(dataFolderText()),
                           look::TextStyle::callout, true, form);
    rows->addWidget(details_);
    page->addWidget(form);
    page->addStretch(1);

    // Needs icon_ and statement_, so it comes after the layout is built.
    showMode();
    observation_ = std::make_unique<SettingsObservation>(settings_, [this](Setting setting) {
        if (setting == Setting::mode) showMode();
    });
}

PrivacyTab::~PrivacyTab() = default;

QString PrivacyTab::statement() const { return statement_->text(); }
QString PrivacyTab::details() const { return details_->text(); }
// Reads the palette role that look::setTextColour() writes.
QColor PrivacyTab::statementColour() const { return statement_->palette().color(QPalette::WindowText); }

QString PrivacyTab::dataFolderText() {
    const QString folder = QDir::cleanPath(QString::fromStdString(Store::dataFolder().string()));
    const QString home = QDir::cleanPath(QDir::homePath());
    // The added slash makes only whole folder names match: with home "/home/user",
    // "/home/user/data" becomes "~/data", while "/home/user2/data" stays as it is. The home folder
    // itself is also returned in full.
    if (folder.startsWith(home + QLatin1Char('/'))) return QStringLiteral("~") + folder.mid(home.size());
    return folder;
}

// Sets symbol, text and colour from one test so that they agree; a mode other than api gets the
// local wording.
void PrivacyTab::showMode() {
    const bool api = settings_.mode() == AIMode::api;
    const QColor colour = api ? look::orange() : look::green();
    // Kept in a member so that symbolName() can report what is drawn.
    symbol_ = api ? QStringLiteral("exclamationmark.shield") : QStringLiteral("checkmark.shield");
    icon_->setPixmap(look::symbol(symbol_, colour).pixmap(18, 18));
    statement_->setText(api ? QStringLiteral("API-Modus: OCR-Text wird an OpenAI gesendet.")
                            : QStringLiteral("Lokal-Modus: nichts verlässt diesen Rechner."));
    look::setTextColour(statement_, colour);
}

}  // namespace fildor
