#pragma once
// The stage of one inbox item, with its fixed share of the work (for the progress ring) and the
// German label the review card shows.

#include <ostream>
#include <string>

namespace fildor {

class ItemStatus {
public:
    enum class Kind { queued, reading, analyzing, ready, filing, done, failed };

    static ItemStatus queued() { return ItemStatus(Kind::queued); }
    static ItemStatus reading() { return ItemStatus(Kind::reading); }
    static ItemStatus analyzing() { return ItemStatus(Kind::analyzing); }
    static ItemStatus ready() { return ItemStatus(Kind::ready); }
    static ItemStatus filing() { return ItemStatus(Kind::filing); }
    // Carries the filed document's new path.
    static ItemStatus done(std::string newPath) { return ItemStatus(Kind::done, std::move(newPath)); }
    // Carries the failure's description.
    static ItemStatus failed(std::string message) { return ItemStatus(Kind::failed, std::move(message)); }

    Kind kind() const { return kind_; }
    // The new path of `done`, the message of `failed`; empty for every other stage.
    const std::string& payload() const { return payload_; }

    // Fixed per stage, 0 to 1: 0.05, 0.3, 0.65, 0.9, 0.95, and 1.0 for done and failed.
    double progress() const;
    // "Wartet", "Liest Text…", …; failed gives "Fehler: " followed by the message.
    std::string label() const;

    // Equal when the stage and the carried text are equal.
    bool operator==(const ItemStatus&) const = default;

private:
    explicit ItemStatus(Kind kind, std::string payload = {}) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    std::string payload_;
};

std::ostream& operator<<(std::ostream& out, const ItemStatus& status);

}  // namespace fildor
