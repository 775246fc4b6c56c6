/*
 * Builds a row from a document symbol, two stacked one-line texts and two icon buttons, and fills
 * it from a Filed value. The constructor creates the child widgets once and then hands the value
 * to setFiled, which can be called again to show another document in the same row. The buttons
 * read the stored copy when clicked, so they act on whatever was set last.
 */
#include "ui/panel/RecentRow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/common/UiStyle.h"
#include "ui/icons/Icons.h"
#include "ui/panel/ClampedText.h"
#include "ui/panel/PanelLook.h"

namespace fildor::ui {

namespace {

// NoFocus keeps a click or Tab from moving the keyboard focus onto the button.
QToolButton* symbolButton(const QString& symbol, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(tintedIconSet(symbol, secondary(appPalette()), 16, qApp->devicePixelRatio()));
    button->setIconSize(QSize(16, 16));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// The folder's own name: the last component, also for a path that ends in "/".
QString folderName(const std::filesystem::path& folder) {
    std::filesystem::path clean = folder;
    // "/a/docs/" has an empty last component, so its parent "/a/docs" is taken and the name
    // becomes "docs". The root equals root_path() and is left as it is.
    if (!clean.has_filename() && clean.has_parent_path() && clean != clean.root_path()) clean = clean.parent_path();
    const std::string name = clean.filename().string();
    // The root has no last component, so the whole path is shown instead of a blank text.
    return QString::fromStdString(name.empty() ? clean.string() : name);
}

}  // namespace

RecentRow::RecentRow(const Filed& filed, DesktopActions& desktop, QWidget* parent)
    : QWidget(parent), desktop_(desktop) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(8);
    row->addWidget(symbolLabel(QStringLiteral("document"), secondary(appPalette()), 16, this), 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    name_ = new ClampedText(1, this);
    name_->setFont(ui::font(TextStyle::callout));
    folder_ = new ClampedText(1, this);
    folder_->setFont(ui::font(TextStyle::caption));
    setTextColour(folder_, secondary(appPalette()));
    texts->addWidget(name_);
    texts->addWidget(folder_);
    row->addLayout(texts, 1);

    open_ = symbolButton(QStringLiteral("open"), this);
    reveal_ = symbolButton(QStringLiteral("folder"), this);
    row->addWidget(open_, 0, Qt::AlignVCenter);
    row->addWidget(reveal_, 0, Qt::AlignVCenter);
    // Both handlers capture `this` rather than a url, so they follow later setFiled calls.
    // desktop_ is a reference and must outlive the row.
    connect(open_, &QToolButton::clicked, this, [this] { desktop_.open(filed_.url); });
    connect(reveal_, &QToolButton::clicked, this, [this] { desktop_.reveal(filed_.url); });
    // Comes after the two texts are created, because setFiled writes into them.
    setFiled(filed);
}

void RecentRow::setFiled(const Filed& filed) {
    filed_ = filed;
    name_->setText(QString::fromStdString(filed.name));
    folder_->setText(folderName(filed.folder));
}

QString RecentRow::nameText() const { return name_->text(); }
QString RecentRow::folderText() const { return folder_->text(); }

}  // namespace fildor::ui
