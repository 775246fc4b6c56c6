/*
 * Edits the stored naming scheme and shows how a sample document would be named under it. Each
 * user action goes through change(), which writes a whole edited copy to the settings; the
 * settings observation then calls showScheme(), which refreshes the rows, menu, fields and
 * preview. The widgets therefore follow the stored scheme and hold no second copy of it. Because a
 * refresh can happen while a button or menu entry is still emitting its signal, old rows and
 * actions are deleted later, not at once.
 */
#include "ui/settings/NamingTab.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/NamePart.h"
#include "ui/settings/Look.h"
#include "ui/settings/SettingsObservation.h"

namespace fildor {
namespace {

// A picker entry: the text the user reads and the value stored in the scheme. Both are UTF-8.
struct Option {
    const char* label;
    const char* value;
};

constexpr std::array<Option, 4> kSeparators{{
    {"Leerzeichen", " "},
    {"Bindestrich ( - )", " - "},
    {"Unterstrich", "_"},
    {"Strich", "-"},
}};

// Each label shows how 14 March 2025 comes out.
constexpr std::array<Option, 4> kDateFormats{{
    {"2025-03-14", "yyyy-MM-dd"},
    {"20250314", "yyyyMMdd"},
    {"14.03.2025", "dd.MM.yyyy"},
    {"2025_03_14", "yyyy_MM_dd"},
}};

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

template <std::size_t N>
void fill(QComboBox* picker, const std::array<Option, N>& options) {
    // The value travels as item data, where select() looks it up and the activated handlers read
    // it back.
    for (const Option& option : options) picker->addItem(QString::fromUtf8(option.label), QString::fromUtf8(option.value));
}

// Shows the stored value; one that is none of the options shows as itself, unselected, and stays
// in force until an option is picked.
void select(QComboBox* picker, const std::string& value) {
    const QSignalBlocker block(picker);
    // For a stored separator "." findData() gives -1, so the placeholder reads „.“ and no entry is
    // selected. For "_" it gives 2 and the placeholder is cleared.
    const int index = picker->findData(QString::fromStdString(value));
    picker->setPlaceholderText(index < 0 ? QStringLiteral("„%1“").arg(QString::fromStdString(value)) : QString());
    picker->setCurrentIndex(index);
}

void showText(QLineEdit* field, const std::string& value) {
    const QString wanted = QString::fromStdString(value);
    // Rewriting the text the user is typing would move the cursor.
    if (field->text() == wanted) return;
    // Keeps this refresh from being signalled as a text change.
    const QSignalBlocker block(field);
    field->setText(wanted);
}

QPushButton* symbolButton(const QString& symbol, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setIcon(look::symbol(symbol));
    // The button has only an icon, so this name is what a screen reader can announce.
    button->setAccessibleName(name);
    button->setFixedSize(22, 22);
    return button;
}

}  // namespace

NamingTab::NamingTab(AppSettings& settings, const Clock& clock, QWidget* parent)
    : QWidget(parent), settings_(settings), clock_(clock) {
    // Dated here already, since showScheme() below renders the preview before the tab is first
    // shown.
    sample_ = sampleDocument(std::chrono::time_point_cast<std::chrono::milliseconds>(clock_.now()));
    // Compact, so that blocks, format and preview fit the window together.
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(8, 4, 8, 4);
    page->setSpacing(6);

    auto* blocks = new QGroupBox(QStringLiteral("Bausteine (Reihenfolge)"), this);
    auto* blocksLayout = new QVBoxLayout(blocks);
    blocksLayout->setContentsMargins(8, 2, 8, 6);
    blocksLayout->setSpacing(4);
    rows_ = new QWidget(blocks);
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    blocksLayout->addWidget(rows_);
    add_ = new QPushButton(QStringLiteral("Baustein hinzufügen"), blocks);
    addMenu_ = new QMenu(add_);
    add_->setMenu(addMenu_);
    blocksLayout->addWidget(add_, 0, Qt::AlignLeft);
    page->addWidget(blocks);

    auto* format = new QGroupBox(QStringLiteral("Format"), this);
    auto* formatLayout = new QFormLayout(format);
    formatLayout->setContentsMargins(8, 2, 8, 6);
    formatLayout->setVerticalSpacing(4);
    separator_ = new QComboBox(format);
    fill(separator_, kSeparators);
    formatLayout->addRow(QStringLiteral("Trennzeichen"), separator_);
    dateFormat_ = new QComboBox(format);
    fill(dateFormat_, kDateFormats);
    formatLayout->addRow(QStringLiteral("Datum"), dateFormat_);
    prefix_ = new QLineEdit(format);
    formatLayout->addRow(QStringLiteral("Präfix"), prefix_);
    suffix_ = new QLineEdit(format);
    formatLayout->addRow(QStringLiteral("Suffix"), suffix_);
    page->addWidget(format);

    auto* previewBox = new QGroupBox(QStringLiteral("Vorschau"), this);
    auto* previewLayout = new QVBoxLayout(previewBox);
    previewLayout->setContentsMargins(8, 2, 8, 6);
    preview_ = new QLabel(previewBox);
    preview_->setTextFormat(Qt::PlainText);
    preview_->setWordWrap(true);
    preview_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    look::setMonospaced(preview_);
    previewLayout->addWidget(preview_);
    page->addWidget(previewBox);

    page->addWidget(look::label(QStringLiteral("Im Zielordner wird der vorhandene Stil gelernt und hat dann Vorrang."),
                                look::TextStyle::caption, true, this));
    page->addStretch(1);

    // activated comes only from the user's choice, not from setCurrentIndex(), so a refresh cannot
    // write back to the settings.
    connect(separator_, &QComboBox::activated, this, [this](int index) {
        const std::string value = separator_->itemData(index).toString().toStdString();
        change([&](NamingScheme& scheme) { scheme.separator = value; });
    });
    connect(dateFormat_, &QComboBox::activated, this, [this](int index) {
        const std::string value = dateFormat_->itemData(index).toString().toStdString();
        change([&](NamingScheme& scheme) { scheme.dateFormat = value; });
    });
    // Every keystroke is a write; programmatic changes do not count.
    connect(prefix_, &QLineEdit::textEdited, this, [this](const QString& value) {
        change([&](NamingScheme& scheme) { scheme.prefix = value.toStdString(); });
    });
    connect(suffix_, &QLineEdit::textEdited, this, [this](const QString& value) {
        change([&](NamingScheme& scheme) { scheme.suffix = value.toStdString(); });
    });

    // All widgets must exist by now, because showScheme() fills every one of them. Later refreshes
    // come from the observation, and only for changes of the scheme.
    showScheme();
    observation_ = std::make_unique<SettingsObservation>(settings_, [this](Setting setting) {
        if (setting == Setting::scheme) showScheme();
    });
}

// Defined here, where SettingsObservation is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
NamingTab::~NamingTab() = default;

// Everything but the date is fixed, so the preview varies only with the scheme and the day.
DocFields NamingTab::sampleDocument(Date date) {
    DocFields sample;
    sample.datum = date;
    sample.firma = "Stadtwerke Beispiel";
    sample.typ = "Rechnung";
    sample.betreff = "Strom Jahresabrechnung";
    sample.betrag = "119,00 EUR";
    return sample;
}

QString NamingTab::preview() const { return preview_->text(); }

// Counts layout items. Replaced rows have left the layout already and do not count, even while
// they await deletion.
int NamingTab::rowCount() const { return rowsLayout_->count(); }

QPushButton* NamingTab::rowButton(int row, int which) const {
    QLayoutItem* item = rowsLayout_->itemAt(row);
    if (!item || !item->widget()) return nullptr;
    // The buttons come in the order showRows() creates them as children of the row: up, down,
    // remove. Changing that order changes what `which` means.
    const auto buttons = item->widget()->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    return which >= 0 && which < buttons.size() ? buttons[which] : nullptr;
}

void NamingTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The preview shows today's date, also in a window left open overnight.
    sample_.datum = std::chrono::time_point_cast<std::chrono::milliseconds>(clock_.now());
    showScheme();
}

// Edits a copy and stores it in one call, so the settings receive the finished scheme. `edit` runs
// before this returns, which is why callers may capture locals by reference.
void NamingTab::change(const std::function<void(NamingScheme&)>& edit) {
    NamingScheme scheme = settings_.scheme();
    edit(scheme);
    settings_.setScheme(scheme);
}

void NamingTab::move(int position, int delta) {
    change([&](NamingScheme& scheme) {
        // Swaps a block with its neighbour: position 2 with delta -1 exchanges entries 2 and 1.
        // Position 0 with delta -1 gives -1 and leaves the order alone, though change() still
        // stores the scheme.
        const int other = position + delta;
        if (position < 0 || other < 0 || other >= static_cast<int>(scheme.parts.size())) return;
        std::swap(scheme.parts[static_cast<std::size_t>(position)], scheme.parts[static_cast<std::size_t>(other)]);
    });
}

// Brings every widget in line with the stored scheme. It must not write to the settings, since it
// runs in answer to their changes.
void NamingTab::showScheme() {
    const NamingScheme& scheme = settings_.scheme();
    showRows();
    fillAddMenu();
    select(separator_, scheme.separator);
    select(dateFormat_, scheme.dateFormat);
    showText(prefix_, scheme.prefix);
    showText(suffix_, scheme.suffix);
    preview_->setText(QString::fromStdString(scheme.render(sample_)) + QStringLiteral(".pdf"));
}

// Rebuilds all rows instead of moving them, because each button's handler captures its row's
// position, and those numbers are stale after a move or removal.
void NamingTab::showRows() {
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        // The clicked button's own row is among these: it goes once the click is done.
        if (QWidget* old = item->widget()) {
            // Hidden at once: the row stays a child of rows_ until the event loop deletes it and
            // would otherwise remain visible.
            old->hide();
            old->deleteLater();
        }
        // takeAt() hands over the layout item, and deleting it does not delete the widget it held.
        delete item;
    }
    const std::vector<NamePart>& parts = settings_.scheme().parts;
    const int count = static_cast<int>(parts.size());
    for (int position = 0; position < count; ++position) {
        auto* row = new QWidget(rows_);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new QLabel(text(nameparts::title(parts[static_cast<std::size_t>(position)])), row));
        layout->addStretch(1);
        auto* up = symbolButton(QStringLiteral("arrow.up"), QStringLiteral("Nach oben"), row);
        // With three blocks, "up" is off in row 0 and "down" in row 2; a single block has both
        // off.
        up->setEnabled(position > 0);
        connect(up, &QPushButton::clicked, this, [this, position] { move(position, -1); });
        auto* down = symbolButton(QStringLiteral("arrow.down"), QStringLiteral("Nach unten"), row);
        down->setEnabled(position < count - 1);
        connect(down, &QPushButton::clicked, this, [this, position] { move(position, +1); });
        auto* remove = symbolButton(QStringLiteral("minus.circle"), QStringLiteral("Entfernen"), row);
        connect(remove, &QPushButton::clicked, this, [this, position] {
            change([&](NamingScheme& scheme) {
                // A position past the end is ignored, since erasing there would be undefined
                // behaviour.
                if (position < static_cast<int>(scheme.parts.size())) scheme.parts.erase(scheme.parts.begin() + position);
            });
        });
        layout->addWidget(up);
        layout->addWidget(down);
        layout->addWidget(remove);
        rowsLayout_->addWidget(row);
    }
    // An empty scheme hides the container, so it takes no room above the add button.
    rows_->setVisible(count > 0);
}

// Offers only the blocks the scheme lacks, in the order of allCases, so the menu cannot add a
// block twice. With every block in use it is empty.
void NamingTab::fillAddMenu() {
    // The entry being chosen may be among these: it goes once its signal is done.
    for (QAction* old : addMenu_->actions()) {
        // Taken out of the menu now, as deleteLater() alone would leave the old entry beside the
        // new ones.
        addMenu_->removeAction(old);
        old->deleteLater();
    }
    const std::vector<NamePart>& parts = settings_.scheme().parts;
    for (NamePart part : nameparts::allCases) {
        if (std::find(parts.begin(), parts.end(), part) != parts.end()) continue;
        QAction* action = addMenu_->addAction(text(nameparts::title(part)));
        connect(action, &QAction::triggered, this, [this, part] {
            // The new block goes to the end; the arrow buttons move it from there.
            change([part](NamingScheme& scheme) { scheme.parts.push_back(part); });
        });
    }
}

}  // namespace fildor
