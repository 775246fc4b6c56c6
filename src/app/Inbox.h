#pragma once
// The inbox: the documents taken in, in intake order, and the derived figures the tray icon shows.
// Every change is announced through the application state's item signals.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <QUuid>

#include "app/InboxItem.h"

namespace fildor {

class AppState;

class Inbox {
public:
    explicit Inbox(AppState& state) : state_(state) {}

    const std::vector<InboxItem>& items() const { return items_; }
    const InboxItem* find(const QUuid& id) const;
    // Whether an item still to be filed holds this very file: an item that is done, or whose file
    // was replaced by another (a different identity), does not.
    bool holds(const std::filesystem::path& url, const std::optional<FileIdentity>& identity) const;

    void add(InboxItem item);
    // Edits the item with this id in place; nothing when there is none.
    void mutate(const QUuid& id, const std::function<void(InboxItem&)>& change);
    void apply(const QUuid& id, const PipelineUpdate& update);
    void remove(const QUuid& id);

    std::optional<double> progress() const;
    std::size_t openCount() const;
    std::size_t busyCount() const;

private:
    AppState& state_;
    std::vector<InboxItem> items_;
};

}  // namespace fildor
