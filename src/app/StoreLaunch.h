#pragma once
// Opening the database at launch: the user's own database, else a fallback that works for this run.
// The fallback never lies in the shared temporary folder, where another local user could create
// or read it first: it lives in the user's runtime folder ($XDG_RUNTIME_DIR/Fildor), else in a
// fresh private folder (mkdtemp, mode 0700).

#include <filesystem>
#include <memory>
#include <optional>

#include "core/Clock.h"
#include "core/Store.h"

namespace fildor::StoreLaunch {

struct Opened {
    std::unique_ptr<Store> store;
    std::filesystem::path path;
    bool fallback = false;
};

// "$XDG_RUNTIME_DIR/Fildor" when that variable names an absolute folder and "Fildor" in it is (or
// can be made) a real folder of this user with mode 0700; otherwise a new folder made by mkdtemp
// below the temporary directory. Throws AppError when neither can be made.
std::filesystem::path fallbackFolder();

// `primary` (absent: the default database); when it cannot be opened, "fildor-fallback.sqlite" in
// `fallback` (absent: fallbackFolder()). Throws AppError when that fails too, saying why for both.
Opened open(std::optional<std::filesystem::path> primary = std::nullopt,
            std::optional<std::filesystem::path> fallback = std::nullopt, const Clock& clock = Clock::system());

}  // namespace fildor::StoreLaunch
