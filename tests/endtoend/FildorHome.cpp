/*
 * Sets up a throwaway home, starts the built program in it and inspects what is left on disk. The
 * constructor makes the folders, prepare() fills in the history and settings, and start() launches
 * the process with an environment that points at the same paths, so prepare() has to come before
 * start(). The free functions work on paths: they hash and list files, check a database and ask
 * the bench tool for a ranking.
 */
#include "endtoend/FildorHome.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcessEnvironment>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <stdexcept>
#include <sys/stat.h>

#include "core/Store.h"

namespace fildor::endtoend {

namespace fs = std::filesystem;

namespace {

QString q(const fs::path& path) { return QString::fromStdString(path.string()); }

}  // namespace

// home_ is declared before root_ and so is built first, which the default root relies on; keep
// that order in the class.
FildorHome::FildorHome(std::optional<fs::path> root) : root_(root ? *root : home_ / "Ablage") {
    fs::create_directories(root_);
    for (const char* folder : {"config", "data", "runtime", "Dokumente/Scans"}) home_.makeFolder(folder);
    // The XDG rules want the runtime folder open to its owner alone, so replace drops the rights
    // of group and others.
    fs::permissions(home_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
}

FildorHome::~FildorHome() = default;

void FildorHome::prepare(const std::vector<std::string>& folders, const std::vector<EarlierFiling>& filings) {
    for (const auto& folder : folders) fs::create_directories(root_ / folder);
    // The earlier filings: files in the tree, and what the program learned from filing them.
    fs::create_directories(dataFolder());
    {
        // The store lives only in this block, so it is destroyed before prepare() returns and the
        // program opens the same file.
        Store store(database());
        for (const auto& filing : filings) {
            const fs::path file = root_ / filing.folder / filing.name;
            // The name inside the text gives files with different names different hashes, which
            // keeps them apart in filesByHash().
            testing::writeFile(file, "%PDF-1.4\n% frühere Ablage " + filing.name + "\n");
            // The folder is recorded as a full path below the root, the names without their
            // extension: "Rechnung.pdf" goes in as "Rechnung".
            store.recordFiling(filing.firma, filing.typ, (root_ / filing.folder).string(), fs::path(filing.name).stem().string(),
                               fs::path(filing.name).stem().string());
        }
    }
    // As the first-run setup leaves them: root folders, scan folder watched, local analysis on
    // the rules engine (no model to fetch), the setup done.
    const nlohmann::json settings{{"onboarded", true},
                                  {"mode", "Lokal"},
                                  {"localEngine", "rules"},
                                  {"scanFolder", scanFolder().string()},
                                  {"watch", true},
                                  {"roots", nlohmann::json::array({root_.string()})}};
    testing::writeFile(settingsFile(), settings.dump(2));
}

QProcessEnvironment FildorHome::environment() const {
    // Starting from the test's own environment passes on the display and the session bus; only the
    // entries below differ.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), q(home_.path()));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), q(home_ / "config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), q(home_ / "data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), q(home_ / "cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), q(home_ / "runtime"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The panel's texts in the program's own language, whatever the machine's locale.
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // With xcb set above, this keeps the program off a Wayland session the tests could not drive
    // with xdotool.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

// The caller owns the process, and destroying the QProcess kills a program that still runs.
// Success means only that the process was launched; callers wait for its windows or notifications
// themselves.
std::unique_ptr<QProcess> FildorHome::start() const {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    // The program's output appears among the test's own, so nothing can be read from the returned
    // process.
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->start(QStringLiteral(FILDOR_PROGRAM), {});
    if (!process->waitForStarted(10000)) throw std::runtime_error("build/fildor did not start");
    return process;
}

std::string sha256(const fs::path& file) {
    QFile in(q(file));
    if (!in.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&in)) return {};
    return hash.result().toHex().toStdString();
}

std::multimap<std::string, fs::path> filesByHash(const fs::path& folder) {
    std::multimap<std::string, fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Files with equal content stay separate entries, so count(hash) shows a duplicate as 2.
        // Unreadable files gather under the empty key.
        if (entry.is_regular_file()) found.emplace(sha256(entry.path()), entry.path());
    }
    return found;
}

std::vector<fs::path> hiddenEntries(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Only an entry's own name counts: for ".tmp/a.pdf" the folder is listed, the file in it
        // is not.
        if (entry.path().filename().string().starts_with('.')) found.push_back(entry.path());
    }
    return found;
}

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && !entry.path().filename().string().starts_with('.')) found.push_back(entry.path());
    }
    return found;
}

std::string integrityCheck(const fs::path& database) {
    sqlite3* db = nullptr;
    // Read-only also means that a missing file is reported as an error and not created as an empty
    // database that would pass.
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const std::string error = db ? sqlite3_errmsg(db) : "cannot open";
        // SQLite can hand out a handle even when opening fails, and it must still be closed;
        // closing null does nothing.
        sqlite3_close(db);
        return error;
    }
    std::string result;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
        // An intact database yields the single row "ok"; otherwise each problem is a row, joined
        // here by newlines.
        while (sqlite3_step(statement) == SQLITE_ROW) {
            if (!result.empty()) result += "\n";
            result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
    } else {
        result = sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}

std::string firstProposedFolder(const FildorHome& home, const fs::path& document) {
    testing::TemporaryFolder scratch;
    const fs::path copy = scratch / "fildor.sqlite";
    // The bench works on a copy, so its run cannot change the history the program will start with.
    // The copy goes away with the scratch folder on return.
    fs::copy_file(home.database(), copy);
    QProcess bench;
    // Keeps error output apart from the standard output parsed below.
    bench.setProcessChannelMode(QProcess::SeparateChannels);
    bench.start(QStringLiteral(FILDOR_BENCH), {QStringLiteral("analyze"), QStringLiteral("--roots"), q(home.root()),
                                               QStringLiteral("--db"), q(copy), QStringLiteral("--engine"),
                                               QStringLiteral("rules"), q(document)});
    if (!bench.waitForFinished(60000) || bench.exitCode() != 0) return {};
    std::string first;
    for (const QByteArray& line : bench.readAllStandardOutput().split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        // With exceptions off, a line that is not JSON becomes a discarded value, fails
        // is_object() and is skipped.
        const auto report = nlohmann::json::parse(line.toStdString(), nullptr, false);
        if (report.is_object() && report.contains("folders") && !report["folders"].empty()) {
            // Index 0 is the top of the ranking. If several lines carry folders, the last one
            // wins; with none the result stays empty, as after a failed run.
            first = report["folders"][0].value("path", "");
        }
    }
    return first;
}

}  // namespace fildor::endtoend
