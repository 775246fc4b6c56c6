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
    // Whether an item at this path is still to be filed (any stage but done).
    bool waitsAt(const std::filesystem::path& url) const;
    // The items at this path whose file the file `identity` replaced: still to be filed, not being
    // filed, and analysed from another file. None when `identity` is unknown.
    std::vector<QUuid> replacedAt(const std::filesystem::path& url, const std::optional<FileIdentity>& identity) const;

    // Appends the item, or puts it before the item `before` when that is in the inbox.
    void add(InboxItem item, const std::optional<QUuid>& before = std::nullopt);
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
