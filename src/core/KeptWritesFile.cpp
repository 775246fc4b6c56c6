#include "core/KeptWritesFile.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "core/AtomicFile.h"

namespace fildor {
namespace {

constexpr std::string_view kHeader = R"({"format":"fildor-kept-writes","version":1})";

// The file's text; empty when there is none.
std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::error_code error;
        if (!std::filesystem::exists(file, error) && !error) return {};
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "read " + file.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), "read " + file.string());
    return std::move(text).str();
}

}  // namespace

std::filesystem::path KeptWritesFile::beside(const std::filesystem::path& database) {
    return database.parent_path() / (database.stem().string() + "-kept-writes.jsonl");
}

bool KeptWritesFile::exists() const {
    std::error_code error;
    return std::filesystem::exists(file_, error);
}

void KeptWritesFile::append(const std::vector<StoreWrite>& writes) {
    if (writes.empty()) return;
    std::string text = readAll(file_);
    if (text.empty()) {
        text = kHeader;
        text += '\n';
    }
    for (const StoreWrite& write : writes) {
        text += write.toLine();
        text += '\n';
    }
    writeFileAtomically(file_, text);
}

KeptWritesFile::Replayed KeptWritesFile::replay(const std::function<bool(const StoreWrite&)>& write) {
    const std::string text = readAll(file_);
    Replayed replayed;
    std::size_t at = 0;
    bool refused = false;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line(text.data() + at, end - at);
        if (!line.empty() && line != kHeader) {
            const std::optional<StoreWrite> kept = StoreWrite::fromLine(line);
            if (!kept) {
                ++replayed.unreadable;
            } else if (write(*kept)) {
                ++replayed.written;
            } else {
                refused = true;
                break;
            }
        }
        at = end + 1;
    }
    if (!refused) {
        std::error_code error;
        std::filesystem::remove(file_, error);
        if (error) throw std::system_error(error, "remove " + file_.string());
        replayed.emptied = true;
    } else if (replayed.written > 0 || replayed.unreadable > 0) {
        writeFileAtomically(file_, std::string(kHeader) + "\n" + text.substr(at));
    }
    return replayed;
}

}  // namespace fildor
