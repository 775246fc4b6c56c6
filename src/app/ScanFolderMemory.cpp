#include "app/ScanFolderMemory.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/AtomicFile.h"
#include "core/RegularFile.h"
#include "core/SystemReason.h"

namespace fildor {

using nlohmann::json;

namespace {

// statfs's f_type of every FUSE file system (FUSE_SUPER_MAGIC).
constexpr unsigned long kFuseType = 0x65735546;
// A record of a hundred thousand files stays far below this.
constexpr std::size_t kMaxRecordBytes = 64u << 20;

const char* const kNotNoticed =
    " Scans, die kamen, während Fildor nicht lief, wurden darum nicht vorgeschlagen: Füge sie mit „+“ hinzu.";

std::string hex(const unsigned char* bytes, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xf];
    }
    return text;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hexadecimal digit");
}

std::string fromHex(const std::string& text) {
    if (text.size() % 2 != 0) throw std::invalid_argument("odd count of hexadecimal digits");
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2)
        bytes += static_cast<char>(hexDigit(text[i]) * 16 + hexDigit(text[i + 1]));
    return bytes;
}

// Whether JSON can hold `bytes` as text (valid UTF-8).
bool textual(const std::string& bytes) {
    try {
        (void)json(bytes).dump();
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}

// Puts `bytes` in `object` under `key` as text, or as hexadecimal bytes under `key`+"Bytes".
void putBytes(json& object, const std::string& key, const std::string& bytes) {
    if (textual(bytes)) {
        object[key] = bytes;
    } else {
        object[key + "Bytes"] = hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
}

std::string getBytes(const json& object, const std::string& key) {
    const auto asText = object.find(key);
    if (asText != object.end()) return asText->get<std::string>();
    return fromHex(object.at(key + "Bytes").get<std::string>());
}

std::string stamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
    return buffer;
}

// Renames whatever lies at `file` (a damaged file, a folder) to a free name beside it:
// "<stem>-beschaedigt-<time><extension>", numbered when taken. Never replaces anything.
std::filesystem::path setAside(const std::filesystem::path& file) {
    const std::string base = file.stem().string() + "-beschaedigt-" + stamp();
    const std::string extension = file.extension().string();
    for (int number = 1; number <= 1000; ++number) {
        const std::filesystem::path aside =
            file.parent_path() / (base + (number == 1 ? std::string() : "-" + std::to_string(number)) + extension);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        if (errno == EEXIST) continue;
        if (errno != EINVAL) throw std::system_error(errno, std::generic_category());
        // A file system without renames that never replace: look first, then rename.
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(aside, error))) continue;
        if (::rename(file.c_str(), aside.c_str()) != 0) throw std::system_error(errno, std::generic_category());
        return aside;
    }
    throw std::system_error(EEXIST, std::generic_category());
}

ScanFolderMemory::LeftAlone leftAloneIn(const json& record) {
    ScanFolderMemory::LeftAlone leftAlone;
    for (const json& entry : record.at("leftAlone")) {
        ScanFolderMemory::File file;
        file.inode = entry.at("inode").get<ino_t>();
        file.bornNs = entry.at("born").get<long long>();
        if (entry.contains("size")) file.size = entry.at("size").get<off_t>();
        if (entry.contains("modified")) file.modifiedNs = entry.at("modified").get<long long>();
        file.discarded = entry.value("discarded", false);
        if (entry.contains("digest")) {
            const std::string bytes = fromHex(entry.at("digest").get<std::string>());
            ContentDigest digest;
            if (bytes.size() != digest.bytes.size()) throw std::invalid_argument("digest of another length");
            std::copy(bytes.begin(), bytes.end(), digest.bytes.begin());
            file.digest = digest;
        }
        leftAlone[getBytes(entry, "name")] = file;
    }
    return leftAlone;
}

}  // namespace

ScanFolderMemory::File ScanFolderMemory::File::of(const FileIdentity& identity) {
    return File{identity.inode, identity.bornNs, identity.size, identity.modifiedNs, false, std::nullopt};
}

bool ScanFolderMemory::File::sameFile(const FileIdentity& now, bool renumbered) const {
    const bool sameBirth = bornNs == 0 || now.bornNs == 0 || bornNs == now.bornNs;
    // A record written before sizes were kept tells a file by its inode alone.
    if (renumbered && size && modifiedNs) return sameBirth;
    return inode == now.inode && sameBirth;
}

bool ScanFolderMemory::File::is(const FileIdentity& now, bool renumbered) const {
    if (!sameFile(now, renumbered)) return false;
    if (!size || !modifiedNs) return true;
    if (renumbered) return *size == now.size && *modifiedNs == now.modifiedNs;
    // Where no time of birth is kept, a new file may get the freed inode number of the old one at
    // once: a size of its own tells it apart (as during a run).
    if (bornNs == 0 && now.bornNs == 0) return *size == now.size;
    return true;
}

FileIdentity ScanFolderMemory::File::as(const FileIdentity& now) const {
    FileIdentity identity = now;
    if (size) identity.size = *size;
    if (modifiedNs) identity.modifiedNs = *modifiedNs;
    return identity;
}

bool ScanFolderMemory::renumbersInodes(unsigned long fileSystemType) { return fileSystemType == kFuseType; }

ScanFolderMemory::Recalled ScanFolderMemory::recall(const std::string& folder) const {
    Recalled recalled;
    if (file_.empty()) return recalled;
    const RegularFileRead read = readRegularFile(file_, kMaxRecordBytes);
    // The first start of all.
    if (read.outcome == RegularFileRead::Outcome::missing) return recalled;
    if (read.outcome == RegularFileRead::Outcome::read) {
        try {
            const json record = json::parse(read.content);
            if (getBytes(record, "folder") != folder) return recalled;
            if (record.contains("fileSystem")) recalled.fileSystemType = record.at("fileSystem").get<unsigned long>();
            recalled.leftAlone = leftAloneIn(record);
            return recalled;
        } catch (const std::exception&) {
            // Damaged: set aside below.
        }
    }
    // Cut short, not a record, unreadable, or a folder in its place: kept for whoever wants to
    // look at it, and a fresh record written at its place. The folder is taken as found, as at a
    // first start.
    const std::string named = "Die Datei „" + file_.string() + "“, in der sich Fildor die Dateien des Scan-Ordners merkt, ";
    try {
        const std::filesystem::path aside = setAside(file_);
        recalled.notice = named + "war beschädigt und wurde als „" + aside.filename().string() + "“ aufbewahrt." +
                          kNotNoticed;
    } catch (const std::system_error& error) {
        {
            const std::lock_guard lock(latest_->mutex);
            latest_->blocked = true;
        }
        recalled.notice = named + "ist beschädigt und ließ sich nicht beiseitelegen (" +
                          systemReason(error.code().value()) + ")." + kNotNoticed +
                          " Bis sie entfernt ist, merkt sich Fildor die Dateien des Scan-Ordners nicht.";
    }
    return recalled;
}

void ScanFolderMemory::hand(const std::string& folder, const LeftAlone& leftAlone,
                            std::optional<unsigned long> fileSystemType) const {
    if (file_.empty()) return;
    std::vector<const LeftAlone::value_type*> sorted;
    sorted.reserve(leftAlone.size());
    for (const auto& entry : leftAlone) sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    json entries = json::array();
    for (const auto* entry : sorted) {
        const File& file = entry->second;
        json item = json::object();
        putBytes(item, "name", entry->first);
        item["inode"] = file.inode;
        item["born"] = file.bornNs;
        if (file.size) item["size"] = *file.size;
        if (file.modifiedNs) item["modified"] = *file.modifiedNs;
        if (file.discarded) item["discarded"] = true;
        if (file.digest) item["digest"] = hex(file.digest->bytes.data(), file.digest->bytes.size());
        entries.push_back(std::move(item));
    }
    json record = json::object();
    putBytes(record, "folder", folder);
    if (fileSystemType) record["fileSystem"] = *fileSystemType;
    record["leftAlone"] = std::move(entries);
    std::string text = record.dump();
    const std::lock_guard lock(latest_->mutex);
    latest_->text = std::move(text);
    ++latest_->handed;
}

bool ScanFolderMemory::writeLatest(bool again) const {
    if (file_.empty()) return true;
    const std::lock_guard lock(latest_->mutex);
    if (latest_->blocked) return false;
    // Nothing handed over yet: there is no record of this run to write.
    if (latest_->handed == 0) return true;
    if (latest_->written == latest_->handed && !again) return true;
    try {
        writeFileAtomically(file_, latest_->text);
        latest_->written = latest_->handed;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace fildor
