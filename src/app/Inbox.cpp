/*
 * Keeps the items in one vector, searched from the front by id or path. Each change is made first
 * and announced afterwards, with the signal for the single item before the general one, so a
 * directly connected slot already sees the new state. The path queries compare file identities to
 * tell a known file from one that took its place, and the figures at the end are computed afresh
 * from the item stages on each call.
 */
#include "app/Inbox.h"

#include <algorithm>

#include "app/AppState.h"

namespace fildor {

// The pointer leads into the vector: a later add or remove can invalidate it, so keep the id and
// look it up again.
const InboxItem* Inbox::find(const QUuid& id) const {
    auto found = std::find_if(items_.begin(), items_.end(), [&](const InboxItem& item) { return item.id == id; });
    return found == items_.end() ? nullptr : &*found;
}

bool Inbox::holds(const std::filesystem::path& url, const std::optional<FileIdentity>& identity) const {
    return std::any_of(items_.begin(), items_.end(), [&](const InboxItem& item) {
        if (item.url != url || item.status.kind() == ItemStatus::Kind::done) return false;
        // Nothing readable at the path: the item there is enough. A file where the item had none
        // is a new one.
        if (!identity) return true;
        return item.identity && item.identity->sameContent(*identity);
    });
}

bool Inbox::waitsAt(const std::filesystem::path& url) const {
    return std::any_of(items_.begin(), items_.end(), [&](const InboxItem& item) {
        return item.url == url && item.status.kind() != ItemStatus::Kind::done;
    });
}

std::vector<QUuid> Inbox::replacedAt(const std::filesystem::path& url,
                                     const std::optional<FileIdentity>& identity) const {
    std::vector<QUuid> replaced;
    if (!identity) return replaced;
    for (const InboxItem& item : items_) {
        const auto kind = item.status.kind();
        // An item being filed is left out although its file may differ, so for such a file holds
        // can be false while this list is empty too.
        if (item.url != url || kind == ItemStatus::Kind::done || kind == ItemStatus::Kind::filing) continue;
        if (!item.identity || !item.identity->sameContent(*identity)) replaced.push_back(item.id);
    }
    return replaced;
}

void Inbox::add(InboxItem item, const std::optional<QUuid>& before) {
    // Copied before the item is moved into the vector, because the signal below still needs it.
    const QUuid id = item.id;
    // An unknown `before` also ends up at end(), so the item is appended.
    auto at = items_.end();
    if (before)
        at = std::find_if(items_.begin(), items_.end(), [&](const InboxItem& entry) { return entry.id == *before; });
    items_.insert(at, std::move(item));
    emit state_.itemAdded(id);
    emit state_.itemsChanged();
}

void Inbox::mutate(const QUuid& id, const std::function<void(InboxItem&)>& change) {
    auto found = std::find_if(items_.begin(), items_.end(), [&](const InboxItem& item) { return item.id == id; });
    if (found == items_.end()) return;
    // The change gets a reference into the vector and must not add or remove items. Both signals
    // follow even when it altered nothing.
    change(*found);
    emit state_.itemChanged(id);
    emit state_.itemsChanged();
}

void Inbox::apply(const QUuid& id, const PipelineUpdate& update) {
    mutate(id, [&](InboxItem& item) { applyUpdate(item, update); });
}

void Inbox::remove(const QUuid& id) {
    const auto before = items_.size();
    std::erase_if(items_, [&](const InboxItem& item) { return item.id == id; });
    if (items_.size() == before) return;
    emit state_.itemRemoved(id);
    emit state_.itemsChanged();
}

namespace {

// Includes queued items, which busyCount leaves out.
bool atWork(ItemStatus::Kind kind) {
    using K = ItemStatus::Kind;
    return kind == K::queued || kind == K::reading || kind == K::analyzing || kind == K::filing;
}

}  // namespace

// The mean over items at work: 0.2 and 0.6 give 0.4. With none at work the result is empty, which
// also avoids dividing by zero.
std::optional<double> Inbox::progress() const {
    double sum = 0;
    std::size_t count = 0;
    for (const InboxItem& item : items_) {
        if (!atWork(item.status.kind())) continue;
        sum += item.status.progress();
        ++count;
    }
    if (count == 0) return std::nullopt;
    return sum / static_cast<double>(count);
}

std::size_t Inbox::openCount() const {
    return static_cast<std::size_t>(std::count_if(items_.begin(), items_.end(), [](const InboxItem& item) {
        return item.status.kind() != ItemStatus::Kind::done;
    }));
}

// With one item queued, one reading, one failed and one done, this gives 1 while openCount gives
// 3.
std::size_t Inbox::busyCount() const {
    using K = ItemStatus::Kind;
    return static_cast<std::size_t>(std::count_if(items_.begin(), items_.end(), [](const InboxItem& item) {
        const K kind = item.status.kind();
        return kind == K::reading || kind == K::analyzing || kind == K::filing;
    }));
}

}  // namespace fildor
