/*
 * Lays out a status dot, a name and a right-hand detail text in one line. setState changes dot and
 * detail together, and the constructor calls it once so that the dot has a colour before it is
 * first painted.
 */
#include "ui/settings/StatusRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "ui/settings/Look.h"

namespace fildor {

// Paints a filled circle; setColour stores the colour and schedules the repaint that reads it.
class StatusDot : public QWidget {
public:
    explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }
    void setColour(const QColor& colour) {
        colour_ = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without this the default pen would draw an outline around the dot.
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        painter.drawEllipse(rect());
    }

private:
    QColor colour_;
};

StatusRow::StatusRow(const QString& label, QWidget* parent)
    : QWidget(parent), dot_(new StatusDot(this)), detail_(new QLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(dot_, 0, Qt::AlignVCenter);
    auto* name = new QLabel(label, this);
    row->addWidget(name, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // Details appear literally, even if they contain something that looks like markup.
    detail_->setTextFormat(Qt::PlainText);
    look::setTextStyle(detail_, look::TextStyle::caption);
    look::setSecondary(detail_);
    row->addWidget(detail_, 0, Qt::AlignVCenter);
    // A new row counts as not fine, with a yellow dot and no detail, until told otherwise.
    setState(false, QString());
}

void StatusRow::setState(bool ok, const QString& detail) {
    ok_ = ok;
    dot_->setColour(ok ? look::green() : look::yellow());
    detail_->setText(detail);
}

QString StatusRow::detail() const { return detail_->text(); }

}  // namespace fildor
