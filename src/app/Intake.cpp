#include "app/Intake.h"

#include "app/AppState.h"
#include "app/Inbox.h"

namespace fildor {

Intake::Intake(AppState& state, Inbox& inbox, Pipeline& pipeline, Notifier& notifier, Background& background,
               Thumbnail thumbnail, Digested digested)
    : state_(state), inbox_(inbox), pipeline_(pipeline), notifier_(notifier), background_(background),
      thumbnail_(std::move(thumbnail)), digested_(std::move(digested)) {}

void Intake::start(const QUuid& id, const std::filesystem::path& url, PipelineConfig config) {
    Pipeline& pipeline = pipeline_;
    Thumbnail thumbnail = thumbnail_;
    const InboxItem* item = inbox_.find(id);
    std::optional<FileIdentity> identity = item ? item->identity : std::nullopt;
    // The job reads the file, which may lie on a share that stops answering: left behind at the end
    // in such a read, it touches nothing of the state once it returns (its stop was requested before
    // it was left behind), and it reaches the main thread only through its way back.
    auto run = background_.intake([this, id, url, identity, config = std::move(config), way = background_.wayBack(),
                                   &pipeline, thumbnail](std::stop_token stop) {
        // First, so that a confirmation soon after the proposal finds it: whether the file was
        // only touched since is told by its content, read here, off the main thread.
        if (identity) {
            const std::optional<ContentDigest::Read> read = ContentDigest::of(url, stop);
            if (stop.stop_requested()) return;
            // Another file, or the same one changed, since it was taken in: its bytes are not the
            // ones the item stands for.
            if (read && read->identity.sameContent(*identity))
                way.post([this, id, url, read = *read] { digested(id, url, read); });
        }
        if (stop.stop_requested()) return;
        QImage picture = thumbnail ? thumbnail(url) : QImage();
        if (stop.stop_requested()) return;
        way.post([this, id, picture] {
            if (cancelled(id)) return;
            inbox_.mutate(id, [&](InboxItem& item) { item.thumbnail = picture; });
        });
        pipeline.process(
            url, config,
            [this, id, way](const PipelineUpdate& update) { way.post([this, id, update] { report(id, update); }); },
            stop);
    });
    jobs_[id] = Job{std::move(run), false};
}

void Intake::digested(const QUuid& id, const std::filesystem::path& url, const ContentDigest::Read& read) {
    if (digested_) digested_(url, read.identity, read.digest);
    if (cancelled(id)) return;
    inbox_.mutate(id, [&](InboxItem& item) {
        if (item.identity && item.identity->sameContent(read.identity)) item.digest = read.digest;
    });
}

void Intake::cancel(const QUuid& id) {
    auto found = jobs_.find(id);
    if (found == jobs_.end()) return;
    found->second.cancelled = true;
    if (found->second.run) found->second.run->cancel();
}

void Intake::cancelAll() {
    for (auto& [id, job] : jobs_) {
        job.cancelled = true;
        if (job.run) job.run->cancel();
    }
}

bool Intake::cancelled(const QUuid& id) const {
    auto found = jobs_.find(id);
    return found != jobs_.end() && found->second.cancelled;
}

void Intake::report(const QUuid& id, const PipelineUpdate& update) {
    if (cancelled(id)) return;
    inbox_.apply(id, update);
    if (update.status.kind() != ItemStatus::Kind::ready || state_.applicationActive()) return;
    const InboxItem* item = inbox_.find(id);
    // Only an item that this report made ready: never one that is being filed or was filed.
    if (!item || item->status.kind() != ItemStatus::Kind::ready) return;
    notifier_.ready(item->name, item->url);
}

}  // namespace fildor
