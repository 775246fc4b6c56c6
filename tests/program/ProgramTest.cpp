// The real program as processes on a private session bus, with its folders in a temporary home.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>

#include "support/QtEventLoop.h"
#include "support/SilentSecretService.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

using namespace std::chrono_literals;

class ProgramTest : public ::testing::Test {
protected:
    testing::TemporaryFolder home;

    void SetUp() override { testing::coreApplication(); }

    std::unique_ptr<QProcess> start(QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((home / "config").string()));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((home / "data").string()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(channels);
        process->start(QStringLiteral(FILDOR_PROGRAM), {});
        EXPECT_TRUE(process->waitForStarted(5000));
        return process;
    }

    // The process has its own handler for the signal (read from /proc: SigCgt).
    static bool catches(const QProcess& process, int signal) {
        std::ifstream status("/proc/" + std::to_string(process.processId()) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
        }
        return false;
    }

    static bool nameTaken() {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("de.korvanteum.fildor"));
    }
};

TEST_F(ProgramTest, ASecondStartLeavesOneInstanceAndSigtermEndsItCleanly) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    ASSERT_FALSE(nameTaken());
    auto first = start();
    ASSERT_TRUE(testing::processEventsUntil([] { return nameTaken(); }, 20s)) << "the first start never took its name";

    auto second = start();
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_TRUE(nameTaken());

    // SIGTERM ends the program through its event loop, as "Beenden" does.
    first->terminate();
    ASSERT_TRUE(first->waitForFinished(10000));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_TRUE(testing::processEventsUntil([] { return !nameTaken(); }, 5s));
    // The database and the settings were made in the private home.
    EXPECT_TRUE(std::filesystem::exists(home / "data" / "Fildor" / "fildor.sqlite"));
    EXPECT_TRUE(std::filesystem::exists(home / "config" / "Fildor" / "settings.json"));

    // The lock went with it: the next start is the instance again.
    auto third = start();
    EXPECT_TRUE(testing::processEventsUntil([] { return nameTaken(); }, 20s));
    third->terminate();
    EXPECT_TRUE(third->waitForFinished(10000));
}

// A first instance that is stopped (SIGSTOP) holds the name but cannot answer: a second start says
// so and ends with a failure status. A start that is sent SIGTERM while it waits for that answer
// already ends through its own handler, not by the signal.
TEST_F(ProgramTest, ASecondStartWhileTheFirstIsStoppedSaysTheRunningOneDoesNotAnswer) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    auto first = start();
    ASSERT_TRUE(testing::processEventsUntil([] { return nameTaken(); }, 20s)) << "the first start never took its name";
    ASSERT_EQ(::kill(static_cast<pid_t>(first->processId()), SIGSTOP), 0);

    auto second = start(QProcess::SeparateChannels);
    ASSERT_TRUE(second->waitForFinished(15000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 1);
    const std::string said = QString::fromUtf8(second->readAllStandardError()).toStdString();
    EXPECT_NE(said.find("Fildor läuft bereits, antwortet aber nicht."), std::string::npos) << said;
    EXPECT_EQ(said.find("anderen Sitzung"), std::string::npos) << said;

    auto third = start(QProcess::SeparateChannels);
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return catches(*third, SIGTERM) || third->state() == QProcess::NotRunning; }, 10s));
    ASSERT_EQ(third->state(), QProcess::Running) << "the start ended before it handled SIGTERM";
    third->terminate();
    ASSERT_TRUE(third->waitForFinished(15000));
    EXPECT_EQ(third->exitStatus(), QProcess::NormalExit);

    ::kill(static_cast<pid_t>(first->processId()), SIGCONT);
    first->terminate();
    ASSERT_TRUE(first->waitForFinished(10000));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
}

// A keyring that never answers (one waiting for its unlock prompt, a hung daemon) holds up neither
// the start nor the end: the program is built and watches its scan folder (which the watch makes)
// long before the key's lookup would time out after 25 s, and SIGTERM ends it at once.
TEST_F(ProgramTest, AKeyringThatNeverAnswersHoldsUpNeitherTheStartNorTheEnd) {
    testing::SilentSecretService keyring(FILDOR_SILENT_SECRET_SERVICE);
    ASSERT_TRUE(keyring.ready()) << "the stand-in did not take the Secret Service's name";
    auto program = start();
    const auto scans = home / "Documents" / "Scans";
    EXPECT_TRUE(testing::processEventsUntil([&] { return std::filesystem::exists(scans); }, 15s))
        << "the start waited for the keyring";

    const auto ending = std::chrono::steady_clock::now();
    program->terminate();
    ASSERT_TRUE(program->waitForFinished(15000));
    EXPECT_LT(std::chrono::steady_clock::now() - ending, 5s);
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
}

}  // namespace
}  // namespace fildor
