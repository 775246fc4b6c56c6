/*
 * Gives a test a private directory and short ways to fill it, with paths built relative to it and
 * parents created on demand. Paths handed out go stale once the object is gone.
 */
#pragma once
// A fresh folder below the system's temporary directory, removed with everything in it at the end.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fildor::testing {

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "fildor-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        // A test may have taken away its own rights to the folder; without write and search
        // permission its entries could not be deleted. This restores path_ itself, not folders
        // below it.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // An absolute argument replaces path_ altogether: "a/b" lands inside the folder, "/a/b" does
    // not.
    std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }

    // Creates the folder `relative` with its parents.
    std::filesystem::path makeFolder(std::string_view relative) const {
        auto folder = path_ / relative;
        std::filesystem::create_directories(folder);
        return folder;
    }
    // Writes a file (parents created) and optionally sets its modification time.
    std::filesystem::path writeFile(std::string_view relative, std::string_view content = "x") const {
        auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        // The unnamed stream closes at the end of this statement, so the content is written out
        // before the path is returned.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

private:
    std::filesystem::path path_;
};

// ScratchFolder.h defines this function and writeFile too, so one source file can include just one
// of the two headers, and the bodies must stay identical.
inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

}  // namespace fildor::testing
