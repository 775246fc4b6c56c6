/*
 * Adapts AppState to the ReviewBackend interface with overrides that forward their arguments and
 * add no checks of their own. The only data member is a reference to the state, so nothing is
 * cached here and each call reaches the current state. Results that come later travel through the
 * callbacks, which are handed over to AppState.
 */
#pragma once
// The review cards' view of the application state: every call goes to AppState (the file actions
// to its desktop), and its per-item signals are passed on.

#include "app/AppState.h"
#include "ui/review/ReviewBackend.h"

namespace fildor {

class AppStateReviewBackend final : public ReviewBackend {
    Q_OBJECT

public:
    // `state` must outlive this object.
    explicit AppStateReviewBackend(AppState& state, QObject* parent = nullptr);

    // Passes on AppState's pointer as it is, without copying the item or testing for null.
    const InboxItem* item(const QUuid& id) const override { return state_.item(id); }
    // `done` is moved on because this object has no further use for it. The returned handle is not
    // kept here, so the adapter does not prolong the run's lifetime.
    std::shared_ptr<RunPool::Run> previousNames(const std::string& prefix, std::size_t limit,
                                                std::function<void(std::vector<std::string>)> done) override {
        return state_.previousNames(prefix, limit, std::move(done));
    }
    void setName(const QUuid& id, const std::string& name) override { state_.setName(id, name); }
    void setFolder(const QUuid& id, const std::filesystem::path& folder) override { state_.setFolder(id, folder); }
    void file(const QUuid& id, const std::string& name, const std::filesystem::path& folder) override {
        state_.file(id, name, folder);
    }
    void discard(const QUuid& id) override { state_.discard(id); }
    void sendMail(const std::optional<std::string>& to, const std::string& subject, const InboxItem& item) override {
        state_.sendMail(to, subject, item);
    }
    void recipient(const std::string& query, const InboxItem& item,
                   std::function<void(std::optional<std::string>)> done) override {
        state_.recipient(query, item, std::move(done));
    }
    void bestFolder(const std::string& query, std::function<void(std::optional<std::filesystem::path>)> done) override {
        state_.bestFolder(query, std::move(done));
    }
    // The desktop is fetched from the state at each call rather than stored.
    void open(const std::filesystem::path& file) override { state_.desktop().open(file); }
    void reveal(const std::filesystem::path& file) override { state_.desktop().reveal(file); }

private:
    AppState& state_;
};

}  // namespace fildor
