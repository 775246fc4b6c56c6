/*
 * Builds a throwaway home directory on disk and the environment that leads a started program into
 * it. The settings and the environment both derive from the same folder, so makeProgramHome comes
 * first and its result goes into programEnvironment. Nothing here deletes the folder; that is left
 * to the caller.
 */
#include "ProgramHome.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/TemporaryFolder.h"

namespace fildor::bench {

namespace fs = std::filesystem;

ProgramHome makeProgramHome(const std::string& purpose) {
    std::string pattern = "/tmp/fildor-bench-" + purpose + "-XXXXXX";
    // mkdtemp replaces the X characters in place, so afterwards the pattern holds the real folder
    // name and can serve as the home's path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    ProgramHome home{pattern};
    for (const char* folder : {"config/Fildor", "data", "cache", "runtime", "Dokumente/Scans", "Ablage/Strom"})
        fs::create_directories(home.folder / folder);
    // The XDG runtime directory must be accessible to its owner alone, whatever the umask gave it
    // on creation.
    fs::permissions(home.folder / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const nlohmann::json settings{{"onboarded", true},
                                  {"mode", "Lokal"},
                                  {"localEngine", "rules"},
                                  {"scanFolder", home.scans().string()},
                                  {"watch", true},
                                  {"roots", nlohmann::json::array({(home.folder / "Ablage").string()})}};
    testing::writeFile(home.folder / "config/Fildor/settings.json", settings.dump(2));
    return home;
}

QProcessEnvironment programEnvironment(const QProcessEnvironment& base, const ProgramHome& home) {
    // Works on a copy: the inserts replace variables of the same name, while the rest of the
    // caller's environment, such as its display and session bus, passes through.
    QProcessEnvironment environment = base;
    const auto q = [](const fs::path& path) { return QString::fromStdString(path.string()); };
    environment.insert(QStringLiteral("HOME"), q(home.folder));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), q(home.folder / "config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), q(home.folder / "data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), q(home.folder / "cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), q(home.folder / "runtime"));
    // A model download would fail at once instead of going out.
    environment.insert(QStringLiteral("HF_ENDPOINT"), QStringLiteral("http://127.0.0.1:9"));
    return environment;
}

}  // namespace fildor::bench
