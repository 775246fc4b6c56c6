/*
 * Maps the analysis settings to one of three colours and paints that colour as a small round dot.
 * statusColour is a pure function that knows nothing of the widget; its result reaches the dot
 * through setColour, and paintEvent turns it into a concrete colour with paintColour.
 */
#include "ui/panel/StatusDot.h"

#include <QPainter>

namespace fildor::ui {

StatusColour statusColour(AIMode mode, const std::string& apiKey, bool keyBeingRead, const std::string& localEngine,
                          bool systemModelAvailable, LocalModelState::Phase::Kind phase) {
    using Kind = LocalModelState::Phase::Kind;
    // A key still being read is not known to be missing: not ready yet, like a model that loads.
    if (mode == AIMode::api && keyBeingRead) return StatusColour::yellow;
    // The key is tested only for being empty, so green does not mean that it was accepted
    // anywhere.
    if (mode == AIMode::api) return apiKey.empty() ? StatusColour::red : StatusColour::green;
    // The local model's phase plays no part for this engine, even when it is failed.
    if (localEngine == "foundation") return systemModelAvailable ? StatusColour::green : StatusColour::yellow;
    switch (phase) {
        case Kind::loading: return StatusColour::yellow;
        case Kind::failed: return StatusColour::red;
        // Idle counts as ready: a model that is not loading and has not failed gives green.
        case Kind::idle:
        case Kind::ready: return StatusColour::green;
    }
    return StatusColour::green;
}

StatusDot::StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }

void StatusDot::setColour(StatusColour colour) {
    if (colour == colour_) return;
    colour_ = colour;
    update();
}

QColor StatusDot::paintColour(StatusColour colour) {
    switch (colour) {
        case StatusColour::green: return QColor(0x34, 0xc7, 0x59);
        case StatusColour::yellow: return QColor(0xf5, 0xc2, 0x11);
        case StatusColour::red: return QColor(0xe0, 0x3e, 0x36);
    }
    return Qt::gray;
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(paintColour(colour_));
    painter.drawEllipse(QRectF(rect()));
}

}  // namespace fildor::ui
