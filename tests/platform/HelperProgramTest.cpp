// The helpers are found beside the program in a build folder and in the libexec folder of an
// installation.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/HelperProgram.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

namespace fs = std::filesystem;

void executable(const fs::path& file, bool runnable = true) {
    fs::create_directories(file.parent_path());
    testing::writeFile(file, "#!/bin/sh\n");
    fs::permissions(file, runnable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

TEST(HelperProgram, BesideTheProgramElseInTheInstallationsHelperFolder) {
    EXPECT_EQ(HelperProgram::installedFolderFromProgram(), fs::path("../libexec/fildor"));

    struct Case {
        const char* name;
        bool beside;            // a runnable helper beside the program
        bool besideRunnable;
        bool installed;         // one in <prefix>/libexec/fildor
        const char* expected;   // relative to the prefix
    };
    const Case cases[] = {
        {"build folder", true, true, false, "bin/fildor-scan"},
        {"installation", false, false, true, "libexec/fildor/fildor-scan"},
        {"both: the one beside wins", true, true, true, "bin/fildor-scan"},
        {"beside but not runnable", true, false, true, "libexec/fildor/fildor-scan"},
        {"none: the path beside, for the error", false, false, false, "bin/fildor-scan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TemporaryFolder prefix;
        const fs::path program = prefix / "bin/fildor";
        executable(program);
        if (c.beside) executable(prefix / "bin/fildor-scan", c.besideRunnable);
        if (c.installed) executable(prefix / "libexec/fildor/fildor-scan");
        EXPECT_EQ(HelperProgram::locate("fildor-scan", program), prefix / c.expected);
    }
}

}  // namespace
}  // namespace fildor
