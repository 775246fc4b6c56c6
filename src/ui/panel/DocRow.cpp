/*
 * Shows one search hit and acts on whichever hit the row holds at the moment. setHit() refills the
 * existing widgets, so a row can take another hit without being rebuilt. The click and the menu
 * actions read hit_ only when they run and so follow that change. Opening, revealing and mailing
 * go to the two services passed in, which must outlive the row.
 */
#include "ui/panel/DocRow.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/common/UiStyle.h"
#include "ui/panel/ClampedText.h"
#include "ui/panel/PanelLook.h"

namespace fildor::ui {

// The hit's number in a faint 16 × 16 circle.
class DocRow::Badge : public QWidget {
public:
    explicit Badge(QWidget* parent) : QWidget(parent) {
        setFixedSize(16, 16);
        QFont number = systemFont(10, QFont::DemiBold);
        number.setStyleHint(QFont::SansSerif);
        setFont(number);
    }
    void setNumber(int number) {
        text_ = QString::number(number);
        update();
    }
    const QString& text() const { return text_; }

protected:
    // The colours are fetched at each paint, while the snippet's colour is set once in the row's
    // constructor.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(quaternary(appPalette()));
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(secondary(appPalette()));
        painter.drawText(rect(), Qt::AlignCenter, text_);
    }

private:
    QString text_;
};

// The menu has no parent widget and belongs to menu_ alone.
DocRow::DocRow(int index, const DocHit& hit, DesktopActions& desktop, MailComposer& mail, QWidget* parent)
    : QWidget(parent), desktop_(desktop), mail_(mail), menu_(std::make_unique<QMenu>()) {
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(8);
    badge_ = new Badge(this);
    row->addWidget(badge_, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new ClampedText(1, this);
    title_->setFont(ui::font(TextStyle::callout, QFont::Medium));
    snippet_ = new ClampedText(2, this);
    snippet_->setFont(ui::font(TextStyle::caption));
    setTextColour(snippet_, secondary(appPalette()));
    texts->addWidget(title_);
    texts->addWidget(snippet_);
    row->addLayout(texts, 1);

    // The lambdas capture the row, not the hit, and the row as context object ends the connections
    // with it.
    connect(menu_->addAction(QStringLiteral("Öffnen")), &QAction::triggered, this, [this] { desktop_.open(hit_.url()); });
    connect(menu_->addAction(QStringLiteral("Im Dateimanager zeigen")), &QAction::triggered, this,
            [this] { desktop_.reveal(hit_.url()); });
    connect(menu_->addAction(QStringLiteral("Per Mail senden")), &QAction::triggered, this,
            [this] { mail_.compose(std::nullopt, hit_.title, {hit_.url()}); });
    // Has to come last, as it writes to the badge and both texts.
    setHit(index, hit);
}

// Defined here because QMenu is only forward-declared in the header and must be complete for the
// unique_ptr to delete it.
DocRow::~DocRow() = default;

void DocRow::setHit(int index, const DocHit& hit) {
    index_ = index;
    hit_ = hit;
    badge_->setNumber(index);
    title_->setText(QString::fromStdString(hit.title));
    snippet_->setText(QString::fromStdString(hit.snippet));
    // A hidden snippet leaves the layout, so no empty lines remain under the title.
    snippet_->setVisible(!hit.snippet.empty());
}

QString DocRow::titleText() const { return title_->text(); }

// Clicks on the badge and the texts arrive here too, because those widgets do not handle mouse
// events and Qt passes them on to the parent. Moving off the row before letting go cancels the
// click.
void DocRow::mouseReleaseEvent(QMouseEvent* event) {
    // The whole row is the button, the gaps between its texts included.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) desktop_.open(hit_.url());
    QWidget::mouseReleaseEvent(event);
}

void DocRow::contextMenuEvent(QContextMenuEvent* event) { menu_->exec(event->globalPos()); }

}  // namespace fildor::ui
