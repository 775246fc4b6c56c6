// The built program started where no database can be opened: neither in its data folder (a file
// stands where the folder belongs) nor as the fallback (the runtime folder and the temporary
// folder take none). It must not crash: a dialog says why, and after the person closes it the
// program ends with a failure status.

#include "endtoend/Person.h"
#include "support/QtEventLoop.h"

namespace fildor::endtoend {
namespace {

using namespace std::chrono_literals;

class StartWithoutDatabase : public PersonAtTheDesktop {};

TEST_F(StartWithoutDatabase, ADialogSaysWhyAndTheProgramEndsWithAFailureStatus) {
    picturePrefix = "no-database-";
    FildorHome home;
    testing::writeFile(home.dataFolder(), "kein Ordner\n");
    testing::writeFile(home.home() / "runtime/Fildor", "kein Ordner\n");
    QProcessEnvironment environment = home.environment();
    // A folder in which nothing can be made, not even by root.
    environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/proc"));

    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.start(QStringLiteral(FILDOR_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(10000));
    std::vector<XWindow> dialogs;
    ASSERT_TRUE(testing::processEventsUntil(
        [&] {
            dialogs = visibleWindows(program.processId(), QStringLiteral("Fildor"));
            return !dialogs.empty() || program.state() == QProcess::NotRunning;
        },
        30s));
    ASSERT_EQ(program.state(), QProcess::Running)
        << "ended without a dialog: " << program.readAllStandardError().toStdString();
    picture("dialog");

    // The person reads it and confirms.
    ASSERT_TRUE(xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), dialogs.front().id}));
    ASSERT_TRUE(pressKeys(QStringLiteral("Return")));
    ASSERT_TRUE(program.waitForFinished(10000)) << "the dialog did not close";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    const std::string said = program.readAllStandardError().toStdString();
    EXPECT_EQ(said.find("Abbruch"), std::string::npos) << said;
}

}  // namespace
}  // namespace fildor::endtoend
