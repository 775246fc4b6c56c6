#pragma once
// What the desktop does with a file on request: open it with its default application, or show it
// selected in the file manager.

#include <filesystem>

namespace fildor {

class DesktopActions {
public:
    virtual ~DesktopActions() = default;

    virtual void open(const std::filesystem::path& file) = 0;
    // Shows the file selected in the file manager, else opens its folder.
    virtual void reveal(const std::filesystem::path& file) = 0;
};

}  // namespace fildor
