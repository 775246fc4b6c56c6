#pragma once
// The OpenAI key's secret field. It does not write the key on every keystroke: a change is stored
// once typing has paused (500 ms by default), when the field loses the focus, or when commit() is
// called, one write after the other on the main thread, so the stored key is always the last text
// typed. When the key could not be stored, a red line below the field says so; while the stored key
// is still being read from the keyring, or the keyring did not answer, a line says that (a key typed
// meanwhile wins).

#include <chrono>

#include <QWidget>

class QLabel;
class QLineEdit;
class QTimer;

namespace fildor {

class AppSettings;

class ApiKeyField : public QWidget {
    Q_OBJECT
public:
    ApiKeyField(AppSettings& settings, std::chrono::milliseconds writeDelay, QWidget* parent = nullptr);

    QLineEdit* edit() const { return edit_; }
    QLabel* notStoredLabel() const { return notStored_; }
    QLabel* readingLabel() const { return reading_; }
    bool pending() const;

    // Writes the field's text now when it differs from the stored key.
    void commit();
    // Shows the stored key unless the user is changing it.
    void showStoredKey();

signals:
    void textChanged();
    // After each write or refresh: whether the key reached the keyring.
    void storedStateChanged(bool stored);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showStoredState();

    AppSettings& settings_;
    QLineEdit* edit_;
    QLabel* notStored_;
    QLabel* reading_;
    QTimer* delay_;
    // The text was edited while the stored key was still being read.
    bool editedWhileReading_ = false;
};

}  // namespace fildor
