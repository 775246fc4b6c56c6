#include "core/KeptWritesFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <system_error>

#include "core/AtomicFile.h"

namespace fildor {
namespace {

constexpr std::string_view kFormat = "fildor-kept-writes";

// The first line of a file written now. Its number tells this file from any other with the same
// writes, so that how far a file was made (KeptWritesReplay) never fits another one.
std::string header() {
    std::random_device random;
    const std::uint64_t number = (std::uint64_t{random()} << 32) ^ random();
    char id[17];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(number));
    return nlohmann::json{{"format", kFormat}, {"version", 1}, {"id", id}}.dump() + "\n";
}

// Whether `line` is a file's first line, of this version or the earlier one (without its number).
bool isHeader(std::string_view line) {
    if (line.find(kFormat) == std::string_view::npos) return false;
    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    return parsed.is_object() && parsed.contains("format") && parsed["format"] == kFormat;
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + folder.string());
    const int synced = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (synced != 0) throw std::system_error(error, std::generic_category(), "fsync " + folder.string());
}

}  // namespace

std::filesystem::path KeptWritesFile::beside(const std::filesystem::path& database) {
    return database.parent_path() / (database.stem().string() + "-kept-writes.jsonl");
}

bool KeptWritesFile::exists() const {
    std::error_code error;
    return std::filesystem::exists(file_, error);
}

std::string KeptWritesFile::text() const {
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        std::error_code error;
        if (!std::filesystem::exists(file_, error) && !error) return {};
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "read " + file_.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw std::system_error(EIO, std::generic_category(), "read " + file_.string());
    return std::move(text).str();
}

void KeptWritesFile::append(const std::vector<StoreWrite>& writes) {
    if (writes.empty()) return;
    std::string text = this->text();
    if (text.empty()) text = header();
    // A file cut short within its last line: the next write begins on a line of its own.
    if (text.back() != '\n') text += '\n';
    for (const StoreWrite& write : writes) {
        text += write.toLine();
        text += '\n';
    }
    writeFileAtomically(file_, text);
}

KeptWritesFile::Replayed KeptWritesFile::replay(std::string_view text, std::size_t from,
                                                const std::function<bool(const StoreWrite&)>& write) {
    Replayed replayed;
    std::size_t at = std::min(from, text.size());
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        if (!line.empty() && !isHeader(line)) {
            const std::optional<StoreWrite> kept = StoreWrite::fromLine(line);
            if (!kept) {
                ++replayed.unreadable;
            } else if (write(*kept)) {
                ++replayed.written;
            } else {
                replayed.refused = true;
                break;
            }
        }
        at = std::min(end + 1, text.size());
    }
    // Refused at its first write: nothing of the text was gone through.
    const bool none = replayed.refused && replayed.written == 0 && replayed.unreadable == 0;
    replayed.end = none ? from : at;
    return replayed;
}

bool KeptWritesFile::keepOnlyAfter(std::string_view text, std::size_t end) {
    if (end < text.size()) {
        writeFileAtomically(file_, header() + std::string(text.substr(end)));
        return false;
    }
    std::error_code error;
    std::filesystem::remove(file_, error);
    if (error) throw std::system_error(error, "remove " + file_.string());
    // A removal lost to a power cut would bring the writes back after they were made.
    syncFolder(file_.parent_path());
    return true;
}

}  // namespace fildor
