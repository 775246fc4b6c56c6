#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include <llama.h>

namespace fildor {
namespace {

// This program links llama.cpp, whose ggml would attach gdb and print a backtrace when an
// exception escapes. The child runs through main() again (as every program of ours does) and
// sends its standard output to standard error, where a debugger's output would show.
TEST(QuietCrashes, AnUncaughtExceptionEndsTheProcessWithOneLineAndNoDebugger) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_NE(llama_max_devices(), 0u);  // ggml is really loaded into this process
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            std::thread([] { throw std::runtime_error("Text eines Briefes"); }).join();
        },
        ::testing::KilledBySignal(SIGABRT), "^Abbruch: nicht abgefangene Ausnahme \\(std::runtime_error\\)\n$");
}

}  // namespace
}  // namespace fildor
