#include "llm/LlamaModelLoader.h"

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
    const auto file = downloader_.fetch(
        pick.id, "main", pick.file, [&](double fraction) { report(fraction * kDownloadShare); }, stop);
    return LlamaChatModel::load(
        file, options_, [&](double fraction) { report(kDownloadShare + fraction * (1 - kDownloadShare)); }, stop);
}

}  // namespace fildor
