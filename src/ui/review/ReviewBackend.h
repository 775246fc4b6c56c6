#pragma once
// What a review card reads and calls: its inbox item, the item's edits and actions, filing, mail,
// the voice look-ups, the desktop's file actions and the earlier names from the store. The program
// uses AppStateReviewBackend; tests put a recording double in its place.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QUuid>

#include "app/InboxItem.h"
#include "core/RunPool.h"

namespace fildor {

class ReviewBackend : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~ReviewBackend() override = default;

    // The item with this id, or null; valid until the next change of the inbox.
    virtual const InboxItem* item(const QUuid& id) const = 0;
    // The earlier final names that begin with `prefix`, newest first, at most `limit`. Read from the
    // store off the main thread, on a worker owned by the back end (or by what it works on) that
    // ends before the store goes: a card never holds a read. `done` runs later on the main thread.
    // Cancelling the returned run drops a read that has not begun.
    virtual std::shared_ptr<RunPool::Run> previousNames(const std::string& prefix, std::size_t limit,
                                                        std::function<void(std::vector<std::string>)> done) = 0;

    virtual void setName(const QUuid& id, const std::string& name) = 0;
    virtual void setFolder(const QUuid& id, const std::filesystem::path& folder) = 0;
    virtual void file(const QUuid& id, const std::string& name, const std::filesystem::path& folder) = 0;
    virtual void discard(const QUuid& id) = 0;
    virtual void sendMail(const std::optional<std::string>& to, const std::string& subject, const InboxItem& item) = 0;
    // Both answer later, on the main thread.
    virtual void recipient(const std::string& query, const InboxItem& item,
                           std::function<void(std::optional<std::string>)> done) = 0;
    virtual void bestFolder(const std::string& query,
                            std::function<void(std::optional<std::filesystem::path>)> done) = 0;
    virtual void open(const std::filesystem::path& file) = 0;
    virtual void reveal(const std::filesystem::path& file) = 0;

signals:
    // After a change of that item (a report, a status, an edit).
    void itemChanged(const QUuid& id);
    void itemRemoved(const QUuid& id);
};

}  // namespace fildor
