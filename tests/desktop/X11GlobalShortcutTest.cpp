/*
 * Presses real keys through xdotool on an X display and counts what X11GlobalShortcut reports. A
 * test registers a combination, sends keys, then runs the event loop, through which the press and
 * toggle handlers are called. Waiting for the expected count is mostly followed by a short
 * settle(), so that a surplus toggle would be noticed.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <thread>

#include "platform/X11GlobalShortcut.h"
#include "support/QtEventLoop.h"

namespace fildor {
namespace {

using namespace std::chrono_literals;
using Result = GlobalShortcut::Result;

// Blocks until xdotool has exited, without running the event loop; the events are handled in the
// wait that follows. ASSERT_EQ needs a void function and leaves only this helper, so the calling
// test goes on after a failure.
void xdotool(const QStringList& arguments) { ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0); }

// Lets the event loop run; the shortcut's events arrive through it.
void settle(std::chrono::milliseconds time) { testing::processEventsUntil([] { return false; }, time); }

class X11GlobalShortcutTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(shortcut.isConnected());
        shortcut.setHandler([this] {
            ++toggles;
            // Once false it stays false, so a single call on a wrong thread is enough to fail the
            // test.
            mainThread = mainThread && std::this_thread::get_id() == testThread;
        });
    }
    X11GlobalShortcut shortcut;
    int toggles = 0;
    bool mainThread = true;
    std::thread::id testThread = std::this_thread::get_id();
};

TEST_F(X11GlobalShortcutTest, APressOfCtrlAltAToggledOnceOnTheMainThread) {
    ASSERT_EQ(shortcut.setSequence("Ctrl+Alt+A"), Result::Registered);
    EXPECT_EQ(shortcut.sequence(), "Ctrl+Alt+A");
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+a")});
    ASSERT_TRUE(testing::processEventsUntil([&] { return toggles == 1; }, 3s));
    settle(200ms);
    EXPECT_EQ(toggles, 1);
    EXPECT_TRUE(mainThread);
}

TEST_F(X11GlobalShortcutTest, HoldingTheKeysReportsThePressOnceAndTogglesOnceOnRelease) {
    int presses = 0;
    shortcut.setPressHandler([&] { ++presses; });
    ASSERT_EQ(shortcut.setSequence("Ctrl+Alt+A"), Result::Registered);
    xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+alt+a")});
    EXPECT_TRUE(testing::processEventsUntil([&] { return presses == 1; }, 3s));
    // X reports a repeating key as pairs of release and press. The counts below show that these
    // neither add presses nor pass for the real release.
    settle(2000ms);  // long enough for the key to repeat many times
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(toggles, 0);
    xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl+alt+a")});
    ASSERT_TRUE(testing::processEventsUntil([&] { return toggles >= 1; }, 3s));
    settle(200ms);
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(presses, 1);
}

TEST_F(X11GlobalShortcutTest, WorksWithCapsLockAndNumLockOn) {
    ASSERT_EQ(shortcut.setSequence("Ctrl+Alt+A"), Result::Registered);
    for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
        SCOPED_TRACE(lock);
        // Locks count as modifiers in X, and a key grab matches only its exact modifier state, so
        // Ctrl+Alt alone would miss the key while a lock is on.
        xdotool({QStringLiteral("key"), QString::fromLatin1(lock)});
        toggles = 0;
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+a")});
        EXPECT_TRUE(testing::processEventsUntil([&] { return toggles == 1; }, 3s));
        // The lock state belongs to the X server and would outlast this test, so a second press
        // switches it off again.
        xdotool({QStringLiteral("key"), QString::fromLatin1(lock)});
    }
}

TEST_F(X11GlobalShortcutTest, OtherKeysAndAReleasedCombinationDoNothing) {
    ASSERT_EQ(shortcut.setSequence("Ctrl+Alt+A"), Result::Registered);
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+b")});
    xdotool({QStringLiteral("key"), QStringLiteral("alt+a")});
    settle(300ms);
    EXPECT_EQ(toggles, 0);
    // An empty text releases the combination and counts as success, not as Invalid.
    ASSERT_EQ(shortcut.setSequence(""), Result::Registered);
    EXPECT_EQ(shortcut.sequence(), "");
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+a")});
    settle(300ms);
    EXPECT_EQ(toggles, 0);
}

TEST_F(X11GlobalShortcutTest, ACombinationHeldByAnotherProgramIsReportedTaken) {
    ASSERT_EQ(shortcut.setSequence("Ctrl+Alt+A"), Result::Registered);
    X11GlobalShortcut other;  // a second connection: another X client
    EXPECT_EQ(other.setSequence("Ctrl+Alt+A"), Result::Taken);
    // A refused combination leaves the sequence empty, and the object can still register another
    // one.
    EXPECT_EQ(other.sequence(), "");
    EXPECT_EQ(other.setSequence("Ctrl+Alt+S"), Result::Registered);
    shortcut.setSequence("");
    EXPECT_EQ(other.setSequence("Ctrl+Alt+A"), Result::Registered);
}

TEST(X11GlobalShortcut, RefusesWhatCannotBeAGlobalCombination) {
    X11GlobalShortcut shortcut;
    // In turn: a letter without modifiers, two combinations in one text, modifiers without a key,
    // and an unknown key name. F9 below shows that a function key may stand alone.
    for (const char* text : {"A", "Ctrl+Alt+A, Ctrl+B", "Ctrl+", "Ctrl+Alt+Nonsense"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(shortcut.setSequence(text), Result::Invalid);
    }
    EXPECT_EQ(shortcut.setSequence("F9"), Result::Registered);
    // Names a display that cannot be reached, which is reported apart from a bad combination.
    EXPECT_EQ(X11GlobalShortcut(":9999").setSequence("Ctrl+Alt+A"), Result::Unsupported);
}

}  // namespace
}  // namespace fildor
