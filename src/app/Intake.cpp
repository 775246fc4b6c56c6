#include "app/Intake.h"

#include "app/AppState.h"
#include "app/Inbox.h"

namespace fildor {

Intake::Intake(AppState& state, Inbox& inbox, Pipeline& pipeline, Notifier& notifier, Background& background,
               Thumbnail thumbnail)
    : state_(state), inbox_(inbox), pipeline_(pipeline), notifier_(notifier), background_(background),
      thumbnail_(std::move(thumbnail)) {}

void Intake::start(const QUuid& id, const std::filesystem::path& url, PipelineConfig config) {
    Background& background = background_;
    Pipeline& pipeline = pipeline_;
    Thumbnail thumbnail = thumbnail_;
    auto run = background_.intake([this, id, url, config = std::move(config), &background, &pipeline,
                                   thumbnail](std::stop_token stop) {
        QImage picture = thumbnail ? thumbnail(url) : QImage();
        background.post([this, id, picture] {
            if (cancelled(id)) return;
            inbox_.mutate(id, [&](InboxItem& item) { item.thumbnail = picture; });
        });
        if (stop.stop_requested()) return;
        pipeline.process(
            url, config,
            [this, id, &background](const PipelineUpdate& update) {
                background.post([this, id, update] { report(id, update); });
            },
            stop);
    });
    jobs_[id] = Job{std::move(run), false};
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
