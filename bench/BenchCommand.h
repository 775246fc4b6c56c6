#pragma once
// Subcommands of fildor-bench register themselves; each prints one JSON object per line.

#include <functional>
#include <string>
#include <vector>

namespace fildor::bench {

using Command = std::function<int(const std::vector<std::string>& args)>;

struct CommandInfo {
    std::string usage;
    Command run;
};

// Registers a subcommand at start-up: `static const bool registered = registerCommand(...)`.
bool registerCommand(const std::string& name, const std::string& usage, Command run);

}  // namespace fildor::bench
