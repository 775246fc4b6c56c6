#pragma once
// Desktop actions for tests: records which files were opened and which revealed.

#include <filesystem>
#include <vector>

#include "app/DesktopActions.h"

namespace fildor::testing {

class RecordingDesktopActions final : public DesktopActions {
public:
    std::vector<std::filesystem::path> opened;
    std::vector<std::filesystem::path> revealed;

    void open(const std::filesystem::path& file) override { opened.push_back(file); }
    void reveal(const std::filesystem::path& file) override { revealed.push_back(file); }
};

}  // namespace fildor::testing
