#pragma once
// Where the program's helper processes (fildor-whisper, fildor-scan) are: beside the program in a
// build folder, or in the installation's own libexec folder, which keeps them off the PATH.

#include <filesystem>
#include <string_view>

namespace fildor::HelperProgram {

// `name` beside `program`, else in the installation's helper folder seen from `program`'s folder;
// the first that is an executable file. When neither is, the one beside `program`, so that the
// failure to start it names a path that makes sense.
std::filesystem::path locate(std::string_view name, const std::filesystem::path& program);

// The same for the running program.
std::filesystem::path locate(std::string_view name);

// The installation's helper folder relative to the program's folder ("../libexec/fildor").
std::filesystem::path installedFolderFromProgram();

}  // namespace fildor::HelperProgram
