#pragma once
// The observable state of the downloaded local model: which model this machine uses and how far
// its load has come. The panel and the settings window show it.
//
// Plain C++: listeners are called on the thread that changes the phase (the analyzer's worker);
// the application layer forwards them to the main thread before it touches any widget.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ai/LocalModelChoice.h"

namespace fildor {

class LocalModelState {
public:
    class Phase {
    public:
        enum class Kind { idle, loading, ready, failed };

        static Phase idle() { return Phase(Kind::idle, 0, {}); }
        // A load is under way; `fraction` runs from 0 to 1 over download and load.
        static Phase loading(double fraction) { return Phase(Kind::loading, fraction, {}); }
        static Phase ready() { return Phase(Kind::ready, 0, {}); }
        // The last load failed; `message` is the error's German description.
        static Phase failed(std::string message) { return Phase(Kind::failed, 0, std::move(message)); }

        Kind kind() const { return kind_; }
        double fraction() const { return fraction_; }
        const std::string& message() const { return message_; }

        // Same case and equal payload; the payload of another case plays no part.
        bool operator==(const Phase& other) const;

    private:
        Phase(Kind kind, double fraction, std::string message)
            : kind_(kind), fraction_(fraction), message_(std::move(message)) {}

        Kind kind_;
        double fraction_;
        std::string message_;
    };

    using Listener = std::function<void(const Phase&)>;

    // `pick` is the model the run starts with: the installed memory's row, or the row that fits
    // this machine's remembered speed.
    explicit LocalModelState(LocalModelChoice::Pick pick = LocalModelChoice::pick());

    LocalModelState(const LocalModelState&) = delete;
    LocalModelState& operator=(const LocalModelState&) = delete;

    LocalModelChoice::Pick pick() const;
    // Set once by the first load of a machine whose speed was not known, when the measurement
    // chooses a smaller model, before that model is fetched; the next phase announces it.
    void setPick(LocalModelChoice::Pick pick);
    Phase phase() const;

    // Every assignment is announced, also one that repeats the current phase.
    void setPhase(Phase phase);

    // Returns an id for removeListener. Listeners run in the order they were added.
    int addListener(Listener listener);
    void removeListener(int id);

private:
    mutable std::mutex mutex_;
    LocalModelChoice::Pick pick_;
    Phase phase_ = Phase::idle();
    std::vector<std::pair<int, std::shared_ptr<Listener>>> listeners_;
    int nextListenerId_ = 1;
};

}  // namespace fildor
