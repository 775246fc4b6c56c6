#pragma once
// The "Datenschutz" tab: what leaves this computer in the current analysis mode, and where the
// data lies. Follows the mode live.

#include <memory>

#include <QWidget>

#include "app/AppSettings.h"

class QLabel;

namespace fildor {

class SettingsObservation;

class PrivacyTab : public QWidget {
    Q_OBJECT
public:
    explicit PrivacyTab(AppSettings& settings, QWidget* parent = nullptr);
    ~PrivacyTab() override;

    QString statement() const;
    QString details() const;
    // The symbol drawn beside the statement ("checkmark.shield" or "exclamationmark.shield").
    const QString& symbolName() const { return symbol_; }
    QColor statementColour() const;

    // The data folder as the user knows it: "~/.local/share/Fildor" below the home folder.
    static QString dataFolderText();

private:
    void showMode();

    AppSettings& settings_;
    QLabel* icon_;
    QLabel* statement_;
    QLabel* details_;
    QString symbol_;
    std::unique_ptr<SettingsObservation> observation_;
};

}  // namespace fildor
