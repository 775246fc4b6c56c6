#include "llm/LlamaModelLoader.h"

#include "core/AppError.h"

namespace fildor {
namespace {
constexpr double kDownloadShare = 0.9;
}

LlamaModelLoader::LlamaModelLoader(HubDownloader downloader, LlamaChatModel::Options options)
    : downloader_(std::move(downloader)), options_(options) {}

std::shared_ptr<LocalChatModel> LlamaModelLoader::load(const LocalModelChoice::Pick& pick, const Progress& progress,
                                                       std::stop_token stop) {
    double reported = 0;
    const auto report = [&](double fraction) {
        if (fraction <= reported || !progress) return;
        reported = fraction;
        progress(fraction);
    };
    const auto fetch = [&] {
        return downloader_.fetch(pick.id, "main", pick.file, [&](double fraction) { report(fraction * kDownloadShare); },
                                 stop);
    };
    const auto load = [&](const std::filesystem::path& file) {
        return LlamaChatModel::load(
            file, options_, [&](double fraction) { report(kDownloadShare + fraction * (1 - kDownloadShare)); }, stop);
    };
    const bool wasCached = downloader_.cached(pick.id, "main", pick.file).has_value();
    const auto file = fetch();
    if (!wasCached) return load(file);  // just downloaded and verified: a failure is not damage
    try {
        return load(file);
    } catch (const AppError& failure) {
        if (failure.isCancelled()) throw;
        // A cached file that does not load may have been cut short or damaged on disk. Once, and only
        // when the hub's listing shows it differs, it is set aside and fetched again.
        bool setAside = false;
        try {
            setAside = downloader_.setAsideIfDamaged(pick.id, "main", pick.file, stop);
        } catch (const AppError& check) {
            if (check.isCancelled()) throw;
        }
        if (!setAside) throw;
    }
    auto model = load(fetch());
    downloader_.dropSetAside(pick.id, "main", pick.file);
    return model;
}

}  // namespace fildor
