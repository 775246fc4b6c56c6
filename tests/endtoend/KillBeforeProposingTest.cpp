// A stack of letters lands in the scan folder right after the start, and the program is killed
// before it proposed them all. At the next start every one of them is proposed; a letter that lay
// in the scan folder before the first start of all stays where it is, unproposed.

#include "endtoend/Person.h"
#include "support/QtEventLoop.h"

namespace fildor::endtoend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kLetters = 10;

class KillBeforeProposing : public PersonAtTheDesktop {};

TEST_F(KillBeforeProposing, TheLettersThatCameAreProposedAtTheNextStart) {
    picturePrefix = "kill-before-proposing-";
    FildorHome home;
    home.prepare(treeFolders(), earlierFilings());
    fs::create_directories(home.scanFolder());
    writeLetter(home.scanFolder() / "Liegt schon da.pdf", kTelekom, 1);
    const fs::path stack = home.home() / "Stapel";
    fs::create_directories(stack);
    for (std::size_t n = 1; n <= kLetters; ++n)
        writeLetter(stack / ("Brief " + std::to_string(n) + ".pdf"), n % 2 ? kStadtwerke : kTelekom,
                    static_cast<int>(n) + 1);

    auto program = startProgram(home);
    ASSERT_EQ(program->state(), QProcess::Running);
    testing::processEventsUntil([] { return false; }, 1s);
    for (std::size_t n = 1; n <= kLetters; ++n) {
        const std::string name = "Brief " + std::to_string(n) + ".pdf";
        fs::rename(stack / name, home.scanFolder() / name);
    }
    // Killed while the letters settle, before any card: the cards of the killed run are gone.
    testing::processEventsUntil([] { return false; }, 300ms);
    kill(*program);
    // Notifications the program sent before it died are still on their way to the recorder.
    testing::processEventsUntil([] { return false; }, 1s);
    const std::size_t proposedBefore = notifications->freshCount("Vorschlag bereit");
    std::cout << "[ KILLED   ] after " << proposedBefore << " \"Vorschlag bereit\"\n";

    auto again = startProgram(home);
    ASSERT_EQ(again->state(), QProcess::Running);
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return notifications->freshCount("Vorschlag bereit") >= proposedBefore + kLetters; }, 60s))
        << "only " << notifications->freshCount("Vorschlag bereit") - proposedBefore
        << " of the letters proposed at the next start";
    // Time for one more, which must not come: the letter that was there before the first start.
    testing::processEventsUntil([] { return false; }, 3s);
    EXPECT_EQ(notifications->freshCount("Vorschlag bereit"), proposedBefore + kLetters);
    for (const auto& call : notifications->withSummary("Vorschlag bereit"))
        EXPECT_FALSE(call.body.contains(QStringLiteral("Liegt schon da"))) << call.body.toStdString();
    ASSERT_TRUE(openPanelWithShortcut(*again));
    picture("restarted");

    again->terminate();
    ASSERT_TRUE(again->waitForFinished(10000)) << "SIGTERM did not end the program";
    EXPECT_EQ(again->exitCode(), 0);
    for (const auto& path : pictures) std::cout << "[ PICTURE  ] " << path << "\n";
}

}  // namespace
}  // namespace fildor::endtoend
