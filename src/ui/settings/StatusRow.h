#pragma once
// One informing row: a dot (green when fine, yellow otherwise), a label and a dimmed detail.

#include <QWidget>

class QLabel;

namespace fildor {

class StatusDot;

class StatusRow : public QWidget {
    Q_OBJECT
public:
    StatusRow(const QString& label, QWidget* parent = nullptr);

    void setState(bool ok, const QString& detail);
    bool ok() const { return ok_; }
    QString detail() const;

private:
    bool ok_ = false;
    StatusDot* dot_;
    QLabel* detail_;
};

}  // namespace fildor
