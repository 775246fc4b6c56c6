#include "core/DatabaseFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/SystemReason.h"

namespace fildor {
namespace {

namespace fs = std::filesystem;

// Set when a file is created; SQLite gives its journal and write-ahead log the same mode.
void createPrivateFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

std::string stamp(Date now) {
    using namespace std::chrono;
    const auto day = floor<days>(now);
    const year_month_day ymd(day);
    const hh_mm_ss time(floor<seconds>(now - day));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02u%02u-%02lld%02lld%02lld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    return buffer;
}

// A free name beside `file`: "<stem>-beschaedigt-<time><ext>", numbered when taken.
fs::path setAsideName(const fs::path& file, Date now) {
    const std::string base = file.stem().string() + "-beschaedigt-" + stamp(now);
    const std::string extension = file.extension().string();
    fs::path candidate = file.parent_path() / (base + extension);
    std::error_code error;
    for (int number = 2; fs::exists(candidate, error) || fs::exists(candidate.string() + "-wal", error); ++number) {
        candidate = file.parent_path() / (base + "-" + std::to_string(number) + extension);
    }
    return candidate;
}

AppError setAsideError(const fs::path& file, int code) {
    return AppError(sqlite::kErrorDomain, SQLITE_CANTOPEN,
                    "Die beschädigte Datenbank „" + file.string() + "“ konnte nicht beiseitegelegt werden (" +
                        systemReason(code) + ").");
}

// Renames the file together with its log and journal, which belong to it: left behind, a journal
// would be played into the new file. The index of the log is rebuilt by SQLite and is removed.
fs::path setAside(const fs::path& file, Date now) {
    const fs::path target = setAsideName(file, now);
    if (::rename(file.c_str(), target.c_str()) != 0) throw setAsideError(file, errno);
    for (const char* suffix : {"-wal", "-journal"}) {
        const std::string from = file.string() + suffix;
        if (::access(from.c_str(), F_OK) != 0) continue;
        if (::rename(from.c_str(), (target.string() + suffix).c_str()) != 0) throw setAsideError(from, errno);
    }
    ::unlink((file.string() + "-shm").c_str());
    return target;
}

}  // namespace

std::unique_ptr<sqlite::Database> DatabaseFile::open(const fs::path& file) {
    createPrivateFile(file);
    return std::make_unique<sqlite::Database>(file.string());
}

namespace {

// Whether this process may write `path`, judged by its effective user and capabilities.
bool writable(const fs::path& path) { return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }

}  // namespace

std::vector<fs::path> DatabaseFile::makeCompanionsWritable(const fs::path& file) {
    std::vector<fs::path> readOnly;
    struct stat database {};
    if (::stat(file.c_str(), &database) != 0 || !writable(file)) return readOnly;
    for (const char* suffix : {"-wal", "-shm"}) {
        const fs::path companion = file.string() + suffix;
        struct stat info {};
        if (::lstat(companion.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || writable(companion)) continue;
        // Another user's file is not ours to change: it is named to the person instead.
        if (info.st_uid == ::geteuid() && ::chmod(companion.c_str(), database.st_mode & 0777) == 0 &&
            writable(companion)) {
            continue;
        }
        readOnly.push_back(companion);
    }
    return readOnly;
}

bool DatabaseFile::isDamageCode(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool DatabaseFile::isDamaged(sqlite::Database& database) {
    try {
        // Reads every page once (but not the indexes' agreement with their tables): linear time.
        sqlite::Statement check(database, "PRAGMA quick_check(1)");
        return !check.step() || check.text("quick_check") != "ok";
    } catch (const AppError& error) {
        if (isDamageCode(error.code())) return true;
        throw;
    }
}

fs::path DatabaseFile::startAnew(std::unique_ptr<sqlite::Database>& database, const fs::path& file, Date now) {
    database.reset();
    const fs::path keptAs = setAside(file, now);
    database = open(file);
    return keptAs;
}

void DatabaseFile::useWriteAheadLog(sqlite::Database& database) {
    sqlite3_busy_timeout(database.handle(), 0);
    sqlite3_exec(database.handle(), "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_busy_timeout(database.handle(), sqlite::kBusyTimeoutMs);
}

}  // namespace fildor
