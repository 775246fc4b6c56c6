#pragma once
// Records one key combination. Qt's sequence editor takes up to four in a row and waits a second
// for more; this one ends at the first complete combination and shows it with German key names.

#include <QKeySequenceEdit>

namespace fildor {

class ShortcutRecorder : public QKeySequenceEdit {
    Q_OBJECT
public:
    explicit ShortcutRecorder(QWidget* parent = nullptr);

    // Shows `combination` (only its first part) without announcing it.
    void showCombination(const QKeySequence& combination);
    // What the field shows.
    QString shownText() const;

    // "Strg+Alt+A": the combination as a German keyboard labels it.
    static QString germanText(const QKeySequence& combination);

signals:
    void recorded(const QKeySequence& combination);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace fildor
