#pragma once
// The analysis-mode picker: one segment per mode in order, "Lokal" then "API".

#include <QWidget>

#include "ai/AIMode.h"

class QButtonGroup;
class QPushButton;

namespace fildor {

class ModePicker : public QWidget {
    Q_OBJECT
public:
    explicit ModePicker(QWidget* parent = nullptr);

    AIMode mode() const;
    // Shows `mode` without announcing it.
    void setMode(AIMode mode);
    QPushButton* segment(AIMode mode) const;

signals:
    // The user chose a segment, also the one already shown.
    void modeChosen(fildor::AIMode mode);

private:
    QButtonGroup* group_;
};

}  // namespace fildor
