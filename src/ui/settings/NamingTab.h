#pragma once
// The "Benennung" tab: the naming scheme's blocks, separator, date format, prefix and suffix, with
// a live preview of the name a fixed sample document gets.

#include <functional>
#include <memory>

#include <QWidget>

#include "app/AppSettings.h"
#include "core/Clock.h"
#include "core/DocFields.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QVBoxLayout;

namespace fildor {

class SettingsObservation;

class NamingTab : public QWidget {
    Q_OBJECT
public:
    // `clock` dates the sample document each time the tab is shown; it must outlive the tab.
    NamingTab(AppSettings& settings, const Clock& clock = Clock::system(), QWidget* parent = nullptr);
    ~NamingTab() override;

    // The preview as shown: the rendered name and ".pdf".
    QString preview() const;
    QPushButton* addButton() const { return add_; }
    QMenu* addMenu() const { return addMenu_; }
    QComboBox* separatorPicker() const { return separator_; }
    QComboBox* datePicker() const { return dateFormat_; }
    QLineEdit* prefixField() const { return prefix_; }
    QLineEdit* suffixField() const { return suffix_; }
    // The buttons of block row `row`: 0 up, 1 down, 2 remove.
    QPushButton* rowButton(int row, int which) const;
    int rowCount() const;

    static DocFields sampleDocument(Date date);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showScheme();
    void showRows();
    void fillAddMenu();
    void change(const std::function<void(NamingScheme&)>& edit);
    void move(int position, int delta);

    AppSettings& settings_;
    const Clock& clock_;
    DocFields sample_;
    QWidget* rows_;
    QVBoxLayout* rowsLayout_;
    QPushButton* add_;
    QMenu* addMenu_;
    QComboBox* separator_;
    QComboBox* dateFormat_;
    QLineEdit* prefix_;
    QLineEdit* suffix_;
    QLabel* preview_;
    std::unique_ptr<SettingsObservation> observation_;
};

}  // namespace fildor
