#pragma once
// The footer's dot that says whether analysis can run as set: green, yellow (the local model is
// loading, or the system model is missing) or red (no key in API mode, the local model failed).

#include <QWidget>
#include <string>

#include "ai/AIMode.h"
#include "ai/LocalModelState.h"

namespace fildor::ui {

enum class StatusColour { green, yellow, red };

// First matching rule wins: API mode by the key (yellow while it is being read); the "foundation"
// engine by the system model; every other local engine by the local model's phase.
StatusColour statusColour(AIMode mode, const std::string& apiKey, bool keyBeingRead, const std::string& localEngine,
                          bool systemModelAvailable, LocalModelState::Phase::Kind phase);

class StatusDot : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(QWidget* parent = nullptr);

    void setColour(StatusColour colour);
    StatusColour colour() const { return colour_; }
    static QColor paintColour(StatusColour colour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StatusColour colour_ = StatusColour::green;
};

}  // namespace fildor::ui
