#include "support/WithoutFileOverride.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace fildor::testing {
namespace {

constexpr const char* kMarker = "FILDOR_TEST_WITHOUT_FILE_OVERRIDE";
constexpr unsigned kDropped[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
// The copy's exit status when it could not drop them.
constexpr int kCannotDrop = 126;

bool capabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool holds(unsigned capability) {
    __user_cap_data_struct data[2]{};
    return capabilities(data) && (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

}  // namespace

bool withoutFileOverride() {
    if (const char* ran = std::getenv(kMarker)) {
        for (unsigned capability : kDropped)
            EXPECT_FALSE(holds(capability)) << "the copy still overrides file modes";
        // Tells the waiting process that the test was found and run here.
        std::ofstream(ran) << "1";
        return true;
    }
    if (!holds(CAP_DAC_OVERRIDE) && !holds(CAP_DAC_READ_SEARCH)) return true;

    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    // Everything the copy needs is made before fork(): after it, this process's other threads are
    // gone in the child, and only system calls are safe there.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    std::string ranPattern = (std::filesystem::temp_directory_path() / "fildor-copy-ran-XXXXXX").string();
    const int ranFile = ::mkstemp(ranPattern.data());
    if (ranFile < 0) {
        ADD_FAILURE() << "no file for the copy to report in";
        return false;
    }
    ::close(ranFile);
    environment.push_back(std::string(kMarker) + "=" + ranPattern);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string name = "fildor-test-without-file-override";
    std::string filterArgument = filter;
    char* argv[] = {name.data(), filterArgument.data(), nullptr};

    const pid_t child = ::fork();
    if (child == 0) {
        // The bounding set limits what the copy gets at exec; the inheritable set is emptied of
        // them too, so that nothing brings them back.
        for (unsigned capability : kDropped)
            if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) ::_exit(kCannotDrop);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0) ::_exit(kCannotDrop);
        for (unsigned capability : kDropped) {
            const unsigned bit = 1u << (capability % 32);
            data[capability / 32].inheritable &= ~bit;
            data[capability / 32].effective &= ~bit;
            data[capability / 32].permitted &= ~bit;
        }
        if (::syscall(SYS_capset, &header, data) != 0) ::_exit(kCannotDrop);
        ::execve(self.c_str(), argv, envp.data());
        ::_exit(127);
    }
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotDrop) {
        // A container without CAP_SETPCAP: nothing here can do without the override.
        [] { GTEST_SKIP() << "the capabilities to override file modes cannot be dropped here"; }();
        std::filesystem::remove(ranPattern);
        return false;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the test failed without the right to override file modes (status " << status << ")";
    EXPECT_EQ(std::ifstream(ranPattern).get(), '1') << "the copy did not run " << filter;
    std::error_code ignored;
    std::filesystem::remove(ranPattern, ignored);
    return false;
}

}  // namespace fildor::testing
