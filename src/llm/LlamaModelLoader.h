#pragma once
// Loads the chosen local model: its GGUF file from the hub cache or the model hub, then into
// llama.cpp. Progress runs over the download up to 0.9 and over the load from there to 1.

#include "ai/HubDownloader.h"
#include "ai/LocalModelLoader.h"
#include "llm/LlamaChatModel.h"

namespace fildor {

class LlamaModelLoader final : public LocalModelLoader {
public:
    explicit LlamaModelLoader(HubDownloader downloader = HubDownloader(), LlamaChatModel::Options options = {});

    std::shared_ptr<LocalChatModel> load(const LocalModelChoice::Pick& pick, const Progress& progress,
                                         std::stop_token stop) override;

private:
    HubDownloader downloader_;
    LlamaChatModel::Options options_;
};

}  // namespace fildor
