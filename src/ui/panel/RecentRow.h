#pragma once
// One recently filed document: its name and folder, with buttons that open the file and show it in
// the file manager.

#include <QWidget>

#include "app/DesktopActions.h"
#include "app/Filed.h"

class QToolButton;

namespace fildor::ui {

class ClampedText;

class RecentRow : public QWidget {
    Q_OBJECT
public:
    RecentRow(const Filed& filed, DesktopActions& desktop, QWidget* parent = nullptr);

    void setFiled(const Filed& filed);
    QString nameText() const;
    QString folderText() const;
    QToolButton* openButton() const { return open_; }
    QToolButton* revealButton() const { return reveal_; }

private:
    DesktopActions& desktop_;
    Filed filed_;
    ClampedText* name_;
    ClampedText* folder_;
    QToolButton* open_;
    QToolButton* reveal_;
};

}  // namespace fildor::ui
