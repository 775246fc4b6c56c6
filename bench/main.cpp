// fildor-bench: developer tool for benchmarks and evaluations. Prints one JSON object per line.
#include <iostream>
#include <map>

#include "BenchCommand.h"
#include "BenchOutput.h"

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
    using namespace fildor::bench;
    if (argc < 2 || !commands().count(argv[1])) {
        std::cerr << "usage: fildor-bench COMMAND [ARGS]\n";
        for (const auto& [name, info] : commands()) std::cerr << "  " << info.usage << "\n";
        return 2;
    }
    const std::string name = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    // Whatever a command did not handle itself (a store that cannot be opened, a bad argument)
    // ends it with one error line, never with an abort.
    try {
        return commands()[name].run(args);
    } catch (const UsageError& error) {
        printLine({{"bench", name}, {"error", error.what()}});
        std::cerr << "usage: fildor-bench " << commands()[name].usage << "\n";
        return 2;
    } catch (const std::exception& error) {
        printLine({{"bench", name}, {"error", error.what()}});
        return 1;
    }
}
