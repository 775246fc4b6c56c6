#pragma once
// The "Kürzel" tab: records the system-wide combination that opens and closes the panel and
// registers it at once. A combination that another program holds is reported, and the one before
// it stays in force.

#include <QWidget>

#include "app/GlobalShortcut.h"
#include "ui/SettingsHooks.h"

class QLabel;

namespace fildor {

class ShortcutRecorder;

class ShortcutTab : public QWidget {
    Q_OBJECT
public:
    ShortcutTab(GlobalShortcut& shortcut, SettingsHooks hooks, QWidget* parent = nullptr);

    ShortcutRecorder* recorder() const { return recorder_; }
    QLabel* problemLabel() const { return problem_; }

    void take(const QKeySequence& combination);

protected:
    void showEvent(QShowEvent* event) override;

private:
    GlobalShortcut& shortcut_;
    SettingsHooks hooks_;
    ShortcutRecorder* recorder_;
    QLabel* problem_;
};

}  // namespace fildor
