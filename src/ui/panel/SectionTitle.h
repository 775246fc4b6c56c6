#pragma once
// A heading of the panel's column ("EINGANG", "DOKUMENTE", …): the text in capitals, small and faint.

#include <QLabel>

namespace fildor::ui {

class SectionTitle : public QLabel {
    Q_OBJECT
public:
    explicit SectionTitle(const QString& title, QWidget* parent = nullptr);
};

}  // namespace fildor::ui
