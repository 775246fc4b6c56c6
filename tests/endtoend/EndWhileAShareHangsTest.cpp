// The scan folder lies on a share whose server goes away while a look at a new letter is under way,
// and the program is asked to end (SIGTERM). It ends at once all the same: what it learned before
// is in its database, the scan folder's record is written, the database is closed and its name on
// the bus is free for the next start. The thread caught in the share is left behind; the kernel
// reaps the process only once the share answers (a request a FUSE server has taken is waited for
// even by a process that has ended), and then with the normal exit status.

#include <csignal>
#include <fstream>
#include <sstream>

#include "core/Store.h"
#include "endtoend/Person.h"
#include "support/FuseMount.h"
#include "support/QtEventLoop.h"

namespace fildor::endtoend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether the process's main thread has ended (the process is then a zombie until every thread has
// ended and it is reaped) or the process is gone.
bool mainThreadEnded(qint64 pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream content;
    content << file.rdbuf();
    const std::string stat = content.str();
    const auto name = stat.rfind(')');
    if (!file || name == std::string::npos || name + 2 >= stat.size()) return true;
    const char state = stat[name + 2];
    return state == 'Z' || state == 'X';
}

// A letter as a scanner on another computer saves it on the share: written under a hidden name,
// then renamed.
void scanOnTheServer(const fs::path& folder, const std::string& name, const std::string& sender, int number) {
    writeLetter(folder / ".scan.tmp", sender, number);
    fs::rename(folder / ".scan.tmp", folder / name);
}

class EndWhileAShareHangs : public PersonAtTheDesktop {};

TEST_F(EndWhileAShareHangs, SigtermEndsTheProgramWhileALookHangsInTheShare) {
    if (const auto missing = testing::FuseMount::missing(FILDOR_PLAIN_FUSE)) GTEST_SKIP() << *missing;
    picturePrefix = "end-while-a-share-hangs-";
    FildorHome home;
    home.prepare(treeFolders(), earlierFilings());
    // The scan folder "Dokumente/Scans" lies on the share; the server's side of it is "Server".
    const fs::path server = home.home() / "Server";
    const fs::path serverGone = home.home() / "server-gone";
    testing::FuseMount share(server, home.home() / "Dokumente", FILDOR_PLAIN_FUSE, {serverGone.string()});
    ASSERT_TRUE(share.mounted()) << "the share could not be mounted";
    std::unique_ptr<QProcess> program;
    // However the test ends: the mount is detached, the share answers again and its calls end.
    struct Cleanup {
        testing::FuseMount& share;
        fs::path serverGone;
        std::unique_ptr<QProcess>& program;
        ~Cleanup() {
            share.unmountLazily();
            std::error_code ignored;
            fs::remove(serverGone, ignored);
            if (program && program->state() != QProcess::NotRunning) {
                ::kill(static_cast<pid_t>(program->processId()), SIGKILL);
                program->waitForFinished(20000);
            }
        }
    } cleanup{share, serverGone, program};
    const fs::path scans = server / "Scans";
    fs::create_directories(scans);

    program = startProgram(home);
    ASSERT_EQ(program->state(), QProcess::Running);
    const qint64 pid = program->processId();

    // A letter from the share is proposed and filed: what was learned must be kept.
    scanOnTheServer(scans, "Brief 1.pdf", kStadtwerke, 1);
    ASSERT_TRUE(testing::processEventsUntil([&] { return notifications->freshCount("Vorschlag bereit") == 1; }, 60s))
        << "the letter on the share was never proposed";
    ASSERT_TRUE(openPanelWithShortcut(*program));
    picture("proposed");
    // Where no writer can be seen (a share), a letter moves only after it stood still a minute since
    // it came: pressed again meanwhile, the card being filed takes no second filing.
    const auto filed = [&] { return notifications->freshCount("Abgelegt") == 1; };
    for (int attempt = 0; attempt < 3 && !filed(); ++attempt) {
        ASSERT_TRUE(pressKeys(QStringLiteral("ctrl+1")) && pressKeys(QStringLiteral("Return")));
        testing::processEventsUntil(filed, 3s);
    }
    testing::processEventsUntil(filed, 120s);
    ASSERT_TRUE(filed()) << "the person could not file the letter";
    ASSERT_FALSE(fs::exists(scans / "Brief 1.pdf"));

    // The server goes away; a new letter comes, and the program's look at the share hangs.
    testing::writeFile(serverGone, "");
    scanOnTheServer(scans, "Brief 2.pdf", kTelekom, 2);
    ASSERT_TRUE(testing::processEventsUntil([&] { return fs::exists(serverGone.string() + ".caught"); }, 60s))
        << "no call of the program into the share was caught";
    // Written anew at the end.
    const fs::path record = home.dataFolder() / "scan-folder.json";
    fs::remove(record);

    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
    // A limit for a hang, not for speed: the figure is printed.
    const bool mainEnded = testing::processEventsUntil([&] { return mainThreadEnded(pid); }, 15s);
    const bool nameFree = mainEnded && testing::processEventsUntil([&] { return !busNameTaken(); }, 15s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    ASSERT_TRUE(mainEnded) << "the program did not end while the share hangs";
    ASSERT_TRUE(nameFree) << "the program ended, but its name on the bus stays taken while the share hangs: a new "
                             "start cannot show its panel";
    std::cout << "[ ENDED    ] " << took.count() << " ms after SIGTERM while the share hangs\n";
    EXPECT_TRUE(fs::exists(serverGone)) << "the share answered before the end";

    // What must be kept is on disk, the database closed and whole.
    EXPECT_TRUE(fs::exists(record)) << "the end wrote no record of the scan folder";
    EXPECT_EQ(integrityCheck(home.database()), "ok");
    {
        Store store(home.database());
        EXPECT_EQ(store.history().size(), earlierFilings().size() + 1) << "the filing before the end was not learned";
    }

    // The share answers at last: the call left behind returns, and the kernel reaps the process.
    fs::remove(serverGone);
    ASSERT_TRUE(program->waitForFinished(30000)) << "the process was not reaped once the share answered";
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
    EXPECT_TRUE(share.unmount());
    for (const auto& path : pictures) std::cout << "[ PICTURE  ] " << path << "\n";
}

}  // namespace
}  // namespace fildor::endtoend
