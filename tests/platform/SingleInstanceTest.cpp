/*
 * Checks claim() on one session bus and a lock file, with rivals in three forms: probe processes,
 * a second object in this process, and a bare flock. The probe prints the role it got, and the
 * winner then counts how often it was asked to show its panel, so the tests judge other processes
 * by their standard output. The bus name and the lock are varied separately to show which of the
 * two leads to which role.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QProcess>
#include <algorithm>
#include <memory>
#include <vector>

#include "platform/SingleInstance.h"
#include "support/QtEventLoop.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

using testing::TemporaryFolder;

// Tests run side by side on one session bus: each takes a name of its own.
QString busName(const char* test) {
    // The same test string gives the same name within one process, which lets two claims meet. The
    // "p" is needed because an element of a D-Bus name must not begin with a digit, as a bare
    // process id would.
    return QStringLiteral("de.korvanteum.fildor.test.%1.p%2").arg(QLatin1String(test)).arg(::getpid());
}

TEST(SingleInstance, OfStartsRacingForTheNameOneRunsAndTheOthersAskItToShowThePanel) {
    testing::coreApplication();
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "needs a session bus (dbus-run-session)";
    TemporaryFolder tmp;
    const QString lock = QString::fromStdString((tmp / "Fildor/fildor.lock").string());
    constexpr int kStarts = 4;
    std::vector<std::unique_ptr<QProcess>> starts;
    for (int i = 0; i < kStarts; ++i) {
        auto process = std::make_unique<QProcess>();
        // Each start is told to expect 3 asks, since whichever wins should hear from the other
        // three. The winner stops waiting after 10 s at the latest, inside the 15 s allowed below.
        process->start(QStringLiteral(FILDOR_SINGLE_INSTANCE_PROBE), {lock, QString::number(kStarts - 1), busName("race")});
        starts.push_back(std::move(process));
    }
    int primaries = 0, asked = 0;
    QString primaryOutput;
    for (auto& process : starts) {
        ASSERT_TRUE(process->waitForFinished(15000));
        const QString output = QString::fromUtf8(process->readAllStandardOutput());
        if (output.startsWith(QStringLiteral("primary"))) {
            ++primaries;
            primaryOutput = output;
        } else if (output.startsWith(QStringLiteral("asked"))) {
            ++asked;
        }
    }
    EXPECT_EQ(primaries, 1);
    EXPECT_EQ(asked, kStarts - 1);
    EXPECT_EQ(primaryOutput, QStringLiteral("primary\nshown %1\n").arg(kStarts - 1));
}

TEST(SingleInstance, TheNameIsFreeAgainWhenTheInstanceEnds) {
    testing::coreApplication();
    TemporaryFolder tmp;
    {
        // This object ends with the block, so its name and lock are given up before the second
        // claim is made.
        SingleInstance first(QDBusConnection::sessionBus(), tmp / "fildor.lock", busName("again"));
        ASSERT_EQ(first.claim(), SingleInstance::Role::Primary);
    }
    SingleInstance again(QDBusConnection::sessionBus(), tmp / "fildor.lock", busName("again"));
    EXPECT_EQ(again.claim(), SingleInstance::Role::Primary);
}

TEST(SingleInstance, AStoppedInstanceOnThisBusIsToldApartFromOneInAnotherSession) {
    testing::coreApplication();
    TemporaryFolder tmp;
    QProcess running;
    running.start(QStringLiteral(FILDOR_SINGLE_INSTANCE_PROBE),
                  {QString::fromStdString((tmp / "first.lock").string()), QStringLiteral("1"), busName("stopped")});
    // The probe flushes "primary" only after its claim succeeded, so once this line can be read
    // the name is held and the process may be stopped.
    ASSERT_TRUE(running.waitForReadyRead(15000));
    ASSERT_EQ(running.readLine(), "primary\n");
    ASSERT_EQ(::kill(static_cast<pid_t>(running.processId()), SIGSTOP), 0);
    {
        // With a lock file of its own, this claim can learn of the stopped process only through
        // the shared bus name.
        SingleInstance second(QDBusConnection::sessionBus(), tmp / "second.lock", busName("stopped"));
        EXPECT_EQ(second.claim(), SingleInstance::Role::NotAnswering);
    }
    ::kill(static_cast<pid_t>(running.processId()), SIGCONT);
    // A stopped process does not act on SIGTERM until it is continued, so SIGCONT has to come
    // first.
    running.terminate();
    running.waitForFinished(5000);
}

TEST(SingleInstance, AnInstanceOfAnotherSessionHoldingTheLockKeepsThisOneFromRunning) {
    testing::coreApplication();
    TemporaryFolder tmp;
    const auto lock = tmp / "fildor.lock";
    // A flock belongs to the open file description, so this descriptor conflicts with another open
    // of the same file even within one process. It stays open until the claim below is done.
    const int other = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    {
        SingleInstance instance(QDBusConnection::sessionBus(), lock, busName("lock"));
        EXPECT_EQ(instance.claim(), SingleInstance::Role::RunningElsewhere);
    }
    ::close(other);
}

}  // namespace
}  // namespace fildor
