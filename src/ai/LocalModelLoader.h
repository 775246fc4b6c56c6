#pragma once
// Makes a chosen local model ready to answer: fetches its file (from the cache or the model hub)
// and loads it into the runtime.

#include <functional>
#include <memory>
#include <stop_token>

#include "ai/LocalChatModel.h"
#include "ai/LocalModelChoice.h"

namespace fildor {

class LocalModelLoader {
public:
    using Progress = std::function<void(double fraction)>;

    virtual ~LocalModelLoader() = default;

    // `progress` receives the overall fraction (download and load), never decreasing, from 0 to 1.
    // Throws AppError (German description) on failure, AppError::cancelled() once `stop` is requested.
    virtual std::shared_ptr<LocalChatModel> load(const LocalModelChoice::Pick& pick, const Progress& progress,
                                                 std::stop_token stop) = 0;
};

}  // namespace fildor
