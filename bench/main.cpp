// fildor-bench: developer tool for benchmarks and evaluations. Prints one JSON object per line.
#include <iostream>
#include <map>

#include "BenchCommand.h"
#include "core/QuietCrashes.h"

namespace fildor::bench {

static std::map<std::string, CommandInfo>& commands() {
    static std::map<std::string, CommandInfo> table;
    return table;
}

bool registerCommand(const std::string& name, const std::string& usage, Command run) {
    commands()[name] = {usage, std::move(run)};
    return true;
}

}  // namespace fildor::bench

int main(int argc, char** argv) {
    fildor::quietCrashes();
    using namespace fildor::bench;
    if (argc < 2 || !commands().count(argv[1])) {
        std::cerr << "usage: fildor-bench COMMAND [ARGS]\n";
        for (const auto& [name, info] : commands()) std::cerr << "  " << info.usage << "\n";
        return 2;
    }
    const std::vector<std::string> args(argv + 2, argv + argc);
    return commands()[argv[1]].run(args);
}
