#pragma once
// One job per inbox item: take the digest of its file, draw its preview, then run the pipeline over
// it. The job's reports reach
// the item on the main thread; a ready proposal is announced by a notification while no window of
// the program is active. Discarding an item cancels its job, and whatever the job still reports
// afterwards is dropped; confirming it does not (the move may fail, and the card then needs what
// the job found).

#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include <QImage>
#include <QUuid>

#include "app/Background.h"
#include "app/ContentDigest.h"
#include "app/Notifier.h"
#include "app/Pipeline.h"
#include "app/PipelineConfig.h"

namespace fildor {

class AppState;
class Inbox;

class Intake {
public:
    using Thumbnail = std::function<QImage(const std::filesystem::path&)>;
    // The digest of the file at `url`, as it was while it had `identity`; on the main thread, also
    // for an item discarded meanwhile (the digest tells of the file, not of the card).
    using Digested =
        std::function<void(const std::filesystem::path& url, const FileIdentity& identity, const ContentDigest& digest)>;

    Intake(AppState& state, Inbox& inbox, Pipeline& pipeline, Notifier& notifier, Background& background,
           Thumbnail thumbnail, Digested digested = {});

    void start(const QUuid& id, const std::filesystem::path& url, PipelineConfig config);
    // Stops the item's job; its later reports change nothing.
    void cancel(const QUuid& id);
    // Stops every job (the program ends), without waiting for them.
    void cancelAll();

private:
    struct Job {
        std::shared_ptr<RunPool::Run> run;
        bool cancelled = false;
    };

    // On the main thread: the digest read of the file at `url` while it had the item's identity.
    void digested(const QUuid& id, const std::filesystem::path& url, const ContentDigest::Read& read);
    void report(const QUuid& id, const PipelineUpdate& update);
    bool cancelled(const QUuid& id) const;

    AppState& state_;
    Inbox& inbox_;
    Pipeline& pipeline_;
    Notifier& notifier_;
    Background& background_;
    Thumbnail thumbnail_;
    Digested digested_;
    std::map<QUuid, Job> jobs_;
};

}  // namespace fildor
