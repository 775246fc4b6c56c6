#pragma once
// A person's home for the built program: a temporary HOME with its XDG folders, settings written
// as after the first-run setup (scan folder, root folders, the rules engine), a tree of folders
// with earlier filings and their history in the program's database, and the program started as a
// process in that home.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/TemporaryFolder.h"

namespace fildor::endtoend {

struct EarlierFiling {
    std::string folder;  // below the root
    std::string name;    // file name there
    std::string firma;
    std::string typ;
};

class FildorHome {
public:
    // `root` is the folder the filings go below (it may lie on another file system than the home);
    // without one it is the folder "Ablage" in the home.
    explicit FildorHome(std::optional<std::filesystem::path> root = std::nullopt);
    ~FildorHome();

    const std::filesystem::path& home() const { return home_.path(); }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path scanFolder() const { return home_ / "Dokumente/Scans"; }
    std::filesystem::path dataFolder() const { return home_ / "data/Fildor"; }
    std::filesystem::path database() const { return dataFolder() / "fildor.sqlite"; }
    std::filesystem::path settingsFile() const { return home_ / "config/Fildor/settings.json"; }

    // Writes the settings of a finished first-run setup and the earlier filings: their files in
    // the tree and their history in the database.
    void prepare(const std::vector<std::string>& folders, const std::vector<EarlierFiling>& filings);

    // Starts build/fildor in this home on the test's display and bus.
    std::unique_ptr<QProcess> start() const;
    QProcessEnvironment environment() const;

private:
    testing::TemporaryFolder home_;
    std::filesystem::path root_;
};

// SHA-256 of a file's content, hex; empty when it cannot be read.
std::string sha256(const std::filesystem::path& file);
// Every regular file below `folder` by content hash: how many times each occurs and where.
std::multimap<std::string, std::filesystem::path> filesByHash(const std::filesystem::path& folder);
// Entries below `folder` whose name starts with a dot (hidden temporaries and the like).
std::vector<std::filesystem::path> hiddenEntries(const std::filesystem::path& folder);
// Regular files directly in `folder` (not hidden).
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder);

// `PRAGMA integrity_check` on a database file, opened read-only: "ok" when intact.
std::string integrityCheck(const std::filesystem::path& database);

// The folder the program's pipeline proposes first for `document` with this home's database and
// root: fildor-bench's "analyze" on the rules engine over a copy of the database.
std::string firstProposedFolder(const FildorHome& home, const std::filesystem::path& document);

}  // namespace fildor::endtoend
