// The installation: `cmake --install` into a temporary prefix puts the program, its helpers, the
// llama.cpp and whisper.cpp libraries, the desktop entry and the icon in place, and the installed
// program runs from there on the test display with a private bus and a temporary home.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/QtEventLoop.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Finished {
    int status = -1;
    std::string output;
};

Finished run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment =
                                                                  QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) return {-1, program.toStdString() + " does not start"};
    process.waitForFinished(180000);
    const bool ended = process.exitStatus() == QProcess::NormalExit && process.state() == QProcess::NotRunning;
    return {ended ? process.exitCode() : -1, process.readAll().toStdString()};
}

std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool nameTaken() {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("de.korvanteum.fildor"));
}

class Installation : public ::testing::Test {
protected:
    static testing::TemporaryFolder* stage;
    static fs::path prefix;

    // One installation for all tests: the step takes a few seconds.
    static void SetUpTestSuite() {
        testing::coreApplication();
        stage = new testing::TemporaryFolder;
        prefix = *stage / "prefix with space";
        const Finished install = run(QStringLiteral(FILDOR_CMAKE),
                                {QStringLiteral("--install"), QStringLiteral(FILDOR_BUILD_DIR), QStringLiteral("--prefix"),
                                 QString::fromStdString(prefix.string())});
        ASSERT_EQ(install.status, 0) << install.output;
    }
    static void TearDownTestSuite() {
        delete stage;
        stage = nullptr;
    }
};

testing::TemporaryFolder* Installation::stage = nullptr;
fs::path Installation::prefix;

TEST_F(Installation, PutsTheProgramItsHelpersTheEntryAndTheIconInPlace) {
    for (const char* program : {"bin/fildor", "libexec/fildor/fildor-whisper", "libexec/fildor/fildor-scan"}) {
        SCOPED_TRACE(program);
        EXPECT_TRUE(fs::is_regular_file(prefix / program));
        EXPECT_EQ(::access((prefix / program).c_str(), X_OK), 0);
    }
    // The helpers stay off the PATH.
    EXPECT_FALSE(fs::exists(prefix / "bin/fildor-whisper"));
    EXPECT_FALSE(fs::exists(prefix / "bin/fildor-scan"));

    const fs::path entry = prefix / "share/applications/de.korvanteum.fildor.desktop";
    ASSERT_TRUE(fs::is_regular_file(entry));
    const Finished validate = run(QStringLiteral("desktop-file-validate"), {QString::fromStdString(entry.string())});
    EXPECT_EQ(validate.status, 0) << validate.output;
    EXPECT_EQ(validate.output, "");
    const std::string text = read(entry);
    // The menu starts the installed program by its full path, quoted for the space in it.
    EXPECT_NE(text.find("\nExec=\"" + (prefix / "bin/fildor").string() + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nTryExec=" + (prefix / "bin/fildor").string() + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=de.korvanteum.fildor\n"), std::string::npos) << text;

    EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor/scalable/apps/de.korvanteum.fildor.svg"));
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const QString png = QString::fromStdString(
            (prefix / "share/icons/hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps" /
             "de.korvanteum.fildor.png")
                .string());
        const QImage icon(png);
        EXPECT_EQ(icon.size(), QSize(size, size));
    }
}

// The programs load their libraries from the installation, never from the build machine's cache.
TEST_F(Installation, TheProgramsFindTheirLibrariesInTheInstallation) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_LIBRARY_PATH"));
    const fs::path libraries = fs::canonical(prefix / "lib/fildor");
    for (const char* program : {"bin/fildor", "libexec/fildor/fildor-whisper", "libexec/fildor/fildor-scan"}) {
        SCOPED_TRACE(program);
        const Finished ldd = run(QStringLiteral("ldd"), {QString::fromStdString((prefix / program).string())}, environment);
        ASSERT_EQ(ldd.status, 0) << ldd.output;
        EXPECT_EQ(ldd.output.find("not found"), std::string::npos) << ldd.output;
        std::istringstream lines(ldd.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("libllama") == std::string::npos && line.find("libggml") == std::string::npos &&
                line.find("libwhisper") == std::string::npos)
                continue;
            const auto from = line.find("=> ");
            const auto to = line.rfind(" (");
            ASSERT_TRUE(from != std::string::npos && to != std::string::npos && to > from) << line;
            EXPECT_EQ(fs::canonical(line.substr(from + 3, to - from - 3)).parent_path(), libraries) << line;
        }
    }
    // The scanner helper runs from there: SANE's test backend through a private configuration.
    const testing::TemporaryFolder sane;
    testing::writeFile(sane / "dll.conf", "test\n");
    QProcessEnvironment saneEnvironment = environment;
    saneEnvironment.insert(QStringLiteral("SANE_CONFIG_DIR"), QString::fromStdString(sane.path().string()));
    const Finished devices = run(QString::fromStdString((prefix / "libexec/fildor/fildor-scan").string()),
                                 {QStringLiteral("devices")}, saneEnvironment);
    EXPECT_EQ(devices.status, 0) << devices.output;
    EXPECT_NE(devices.output.find("device test:0"), std::string::npos) << devices.output;

    const Finished whisper = run(QStringLiteral("ldd"),
                            {QString::fromStdString((prefix / "libexec/fildor/fildor-whisper").string())}, environment);
    EXPECT_NE(whisper.output.find("libwhisper"), std::string::npos) << whisper.output;
    const Finished program = run(QStringLiteral("ldd"), {QString::fromStdString((prefix / "bin/fildor").string())}, environment);
    EXPECT_NE(program.output.find("libllama"), std::string::npos) << program.output;
}

// Started from the installation under the test display, with a private bus and a temporary home:
// it takes its name on the bus, and SIGTERM ends it cleanly.
TEST_F(Installation, TheInstalledProgramRunsAndEndsOnSigterm) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    ASSERT_FALSE(nameTaken());
    const testing::TemporaryFolder home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((home / "config").string()));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((home / "data").string()));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), QString::fromStdString((home / "cache").string()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("LD_LIBRARY_PATH"));

    QProcess fildor;
    fildor.setProcessEnvironment(environment);
    fildor.setProcessChannelMode(QProcess::ForwardedChannels);
    fildor.start(QString::fromStdString((prefix / "bin/fildor").string()), {});
    ASSERT_TRUE(fildor.waitForStarted(5000));
    // Its database is opened after its signal handlers are in place: from then on SIGTERM ends it
    // through its event loop.
    const fs::path database = home / "data/Fildor/fildor.sqlite";
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return (nameTaken() && fs::exists(database)) || fildor.state() == QProcess::NotRunning; }, 30s));
    ASSERT_EQ(fildor.state(), QProcess::Running) << "the installed program ended at once";

    fildor.terminate();
    ASSERT_TRUE(fildor.waitForFinished(10000));
    EXPECT_EQ(fildor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(fildor.exitCode(), 0);
}

}  // namespace
}  // namespace fildor
