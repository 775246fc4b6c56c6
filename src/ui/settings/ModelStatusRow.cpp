/*
 * Shows the local model's name and size beside a stack of four pages, one per load phase. The
 * constructor registers a listener with the shared state and the destructor removes it. A
 * notification only posts a call to the main thread, where showPhase() reads the state afresh and
 * switches the page, so widgets are never touched from the notifying thread.
 */
#include "ui/settings/ModelStatusRow.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QStackedWidget>

#include "ui/common/ElidedLabel.h"
#include "ui/settings/Look.h"

namespace fildor {

ModelStatusRow::ModelStatusRow(LocalModelState& state, QWidget* parent)
    : QWidget(parent), state_(state), model_(new QLabel(this)), indicator_(new QStackedWidget(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    look::setTextStyle(model_, look::TextStyle::caption);
    row->addWidget(model_, 0, Qt::AlignVCenter);
    row->addStretch(1);

    idle_ = new QLabel(QStringLiteral("lädt beim ersten Gebrauch"), indicator_);
    look::setTextStyle(idle_, look::TextStyle::caption);
    look::setSecondary(idle_);
    progress_ = new QProgressBar(indicator_);
    // Progress is kept in thousandths, matching the scaling in showPhase().
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedSize(90, 8);
    failed_ = new ElidedLabel(Qt::ElideRight, indicator_);
    look::setTextStyle(failed_, look::TextStyle::caption);
    look::setTextColour(failed_, look::red());
    ready_ = new QLabel(QStringLiteral("bereit"), indicator_);
    look::setTextStyle(ready_, look::TextStyle::caption);
    look::setTextColour(ready_, look::green());
    // The casts give the list a single element type. The page added first, idle_, is current until
    // showPhase() picks another.
    for (QWidget* page : {static_cast<QWidget*>(idle_), static_cast<QWidget*>(progress_),
                          static_cast<QWidget*>(failed_), static_cast<QWidget*>(ready_)}) {
        indicator_->addWidget(page);
    }
    indicator_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(indicator_, 1, Qt::AlignVCenter | Qt::AlignRight);

    // Phases change on the model's worker thread; the row follows on the main thread.
    QPointer<ModelStatusRow> guard(this);
    // The listener captures the guard instead of this, because a posted call can still be waiting
    // when the row is destroyed. The guard is tested inside the posted call, on the thread where
    // the row lives.
    listener_ = state_.addListener([guard](const LocalModelState::Phase&) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard] {
                if (guard) guard->showPhase();
            },
            Qt::QueuedConnection);
    });
    // Runs after the listener is registered, so a phase change between the two steps is still
    // shown.
    showPhase();
}

ModelStatusRow::~ModelStatusRow() { state_.removeListener(listener_); }

QString ModelStatusRow::modelText() const { return model_->text(); }

QWidget* ModelStatusRow::currentIndicator() const { return indicator_->currentWidget(); }

// Compares page pointers, as the pages have different types; the progress bar has no text and
// falls through to the empty string.
QString ModelStatusRow::indicatorText() const {
    QWidget* shown = indicator_->currentWidget();
    if (shown == idle_) return idle_->text();
    if (shown == ready_) return ready_->text();
    if (shown == failed_) return failed_->text();
    return QString();
}

// Reads the current pick and phase rather than the one the listener was handed, so when several
// calls are queued, each shows the latest state.
void ModelStatusRow::showPhase() {
    // The first load may step down to a smaller model; the phase after that choice announces it.
    const LocalModelChoice::Pick pick = state_.pick();
    model_->setText(QStringLiteral("Modell: %1 (~%2 GB)")
                        .arg(QString::fromStdString(pick.label))
                        .arg(QString::number(pick.sizeGB, 'f', 1)));
    const LocalModelState::Phase phase = state_.phase();
    switch (phase.kind()) {
        case LocalModelState::Phase::Kind::idle:
            indicator_->setCurrentWidget(idle_);
            break;
        case LocalModelState::Phase::Kind::loading:
            // Clamped before scaling: 0.256 becomes 256, and 1.2 becomes 1000 instead of leaving
            // the bar's range.
            progress_->setValue(qRound(qBound(0.0, phase.fraction(), 1.0) * 1000));
            indicator_->setCurrentWidget(progress_);
            break;
        case LocalModelState::Phase::Kind::failed:
            failed_->setText(QString::fromStdString(phase.message()));
            indicator_->setCurrentWidget(failed_);
            break;
        case LocalModelState::Phase::Kind::ready:
            indicator_->setCurrentWidget(ready_);
            break;
    }
}

}  // namespace fildor
