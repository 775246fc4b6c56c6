#pragma once
// A temporary home for the program itself (build/fildor): settings as after the first-run setup,
// with the rules engine, a scan folder and one root, and the environment that points the program
// at them.

#include <filesystem>
#include <string>

#include <QProcessEnvironment>

namespace fildor::bench {

struct ProgramHome {
    std::filesystem::path folder;
    std::filesystem::path scans() const { return folder / "Dokumente/Scans"; }
    std::filesystem::path database() const { return folder / "data/Fildor/fildor.sqlite"; }
};

// Made below /tmp, named after `purpose`.
ProgramHome makeProgramHome(const std::string& purpose);

// `base` with the home's XDG folders, and with model downloads refused at once.
QProcessEnvironment programEnvironment(const QProcessEnvironment& base, const ProgramHome& home);

}  // namespace fildor::bench
