#include <gtest/gtest.h>
#include <sane/sane.h>

#include <QColor>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/ScanImport.h"
#include "core/AppError.h"
#include "platform/SaneHelperScanner.h"
#include "platform/SaneScanner.h"
#include "support/FakeClock.h"
#include "support/QtEventLoop.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TemporaryFolder;

// One private SANE configuration folder that offers only the "test" backend; the helper, a new
// process for every call, reads it and the test backend's settings each time.
const TemporaryFolder& saneConfig() {
    static const TemporaryFolder folder;  // removed when the program ends
    static const bool prepared = [] {
        testing::writeFile(folder / "dll.conf", "test\n");
        setenv("SANE_CONFIG_DIR", folder.path().c_str(), 1);
        return true;
    }();
    (void)prepared;
    return folder;
}

// The backends SANE loads; "test" is the one the tests use.
void offerBackends(const std::string& list) { testing::writeFile(saneConfig() / "dll.conf", list); }

// Also offers the "test" backend again, after a test that took it away.
void configureTestBackend(const std::string& extra = "") {
    offerBackends("test\n");
    testing::writeFile(saneConfig() / "test.conf",
                       "number_of_devices 1\n"
                       "test-picture \"Color pattern\"\n"
                       "br_x 40.0\nbr_y 50.0\n" + extra);
}

bool hasColour(const QImage& image) {
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() != c.green() || c.green() != c.blue()) return true;
        }
    return false;
}

TEST(SaneScanner, ListsTheLocalTestDevice) {
    configureTestBackend();
    SaneHelperScanner scanner(FILDOR_SCAN_HELPER);
    const auto devices = scanner.devices({});
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "test:0");
    EXPECT_EQ(devices[0].label, "Noname frontend-tester");
}

struct FrameCase {
    const char* name;
    const char* settings;
};

TEST(SaneScanner, ScansOnePageInColourAt300DpiWhateverTheFramesLookLike) {
    const FrameCase cases[] = {
        {"one RGB frame", ""},
        {"three single-colour frames", "three-pass true\n"},
        {"small reads", "read-limit true\nread-limit-size 1000\n"},
    };
    configureTestBackend();
    QImage reference = SaneHelperScanner(FILDOR_SCAN_HELPER).scanPage("test:0", {});
    ASSERT_FALSE(reference.isNull());
    // 40 mm × 50 mm at 300 dpi.
    EXPECT_NEAR(reference.width(), 472, 2);
    EXPECT_NEAR(reference.height(), 590, 2);
    EXPECT_TRUE(hasColour(reference));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configureTestBackend(c.settings);
        const QImage page = SaneHelperScanner(FILDOR_SCAN_HELPER).scanPage("test:0", {});
        ASSERT_EQ(page.size(), reference.size());
        EXPECT_EQ(page.convertToFormat(QImage::Format_RGB888), reference.convertToFormat(QImage::Format_RGB888));
    }
}

TEST(SaneScanner, SixteenBitSamplesAreReadInTheHostsByteOrder) {
    // The test device draws smooth gradients at 16 bits: a wrong byte order would make a sawtooth.
    configureTestBackend("depth 16\n");
    const QImage page = SaneHelperScanner(FILDOR_SCAN_HELPER).scanPage("test:0", {});
    ASSERT_FALSE(page.isNull());
    int previous = -1, rises = 0;
    for (int x = 10; x < 250; ++x) {
        const int red = page.pixelColor(x, 100).red();
        EXPECT_GE(red, previous) << "at x = " << x;
        rises += red > previous;
        previous = red;
    }
    EXPECT_GT(rises, 100);
}

TEST(SaneScanner, AHandScannerWithoutKnownHeightStillGivesAPage) {
    configureTestBackend("hand-scanner true\n");
    const QImage page = SaneHelperScanner(FILDOR_SCAN_HELPER).scanPage("test:0", {});
    ASSERT_FALSE(page.isNull());
    EXPECT_GT(page.height(), 0);
    EXPECT_TRUE(hasColour(page));
}

TEST(SaneScanner, AStopDuringTheReadEndsTheScanAsCancelled) {
    configureTestBackend("read-limit true\nread-limit-size 1000\nread-delay true\nread-delay-duration 200000\n");
    SaneHelperScanner scanner(FILDOR_SCAN_HELPER);
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    try {
        scanner.scanPage("test:0", stop.get_token());
        FAIL() << "the scan ran to its end";
    } catch (const AppError& e) {
        EXPECT_TRUE(e.isCancelled()) << e.description();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// A device's error status becomes a German message. (The "test" backend can report a jammed
// page, but cancelling its reader thread after such an error sometimes deadlocks inside the
// backend, so the statuses are checked here directly and the real device only for a failed open.)
TEST(SaneScanner, DeviceErrorsArriveAsGermanMessages) {
    const std::vector<std::pair<SANE_Status, const char*>> cases{
        {SANE_STATUS_JAMMED, "Im Scanner klemmt das Papier."},
        {SANE_STATUS_NO_DOCS, "Im Scanner liegt kein Blatt."},
        {SANE_STATUS_COVER_OPEN, "Der Deckel des Scanners ist offen."},
        {SANE_STATUS_IO_ERROR, "Die Verbindung zum Scanner ist gestört."},
        {SANE_STATUS_INVAL, "Der Scanner meldet einen Fehler."},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(SaneScanner::failure(status).description(), text);

    configureTestBackend();
    SaneHelperScanner scanner(FILDOR_SCAN_HELPER);
    try {
        scanner.scanPage("nichtda:0", {});
        FAIL();
    } catch (const AppError& e) {
        EXPECT_EQ(e.description(), "Der Scanner ließ sich nicht öffnen.");
    }
}

// A helper that misbehaves: the scanner tells it in German and never waits on it for good.
TEST(SaneHelperScanner, AHelperThatFailsLiesOrHangsIsEndedAndTold) {
    TemporaryFolder folder;
    auto script = [&](const std::string& name, const std::string& body) {
        const fs::path file = folder / name;
        testing::writeFile(file, "#!/bin/sh\n" + body);
        fs::permissions(file, fs::perms::owner_all);
        return file;
    };
    struct Case {
        const char* name;
        fs::path helper;
        const char* told;
    };
    const Case cases[] = {
        {"missing", folder / "fehlt", "Die Scanner-Unterstützung ließ sich nicht starten."},
        {"told error", script("error", "printf 'error 9\\tIm Scanner klemmt das Papier.\\n'; exit 1\n"),
         "Im Scanner klemmt das Papier."},
        {"short page", script("short", "printf 'page 10 10\\nabc'\n"),
         "Der Scanner hat die Seite nicht vollständig geliefert."},
        {"crashed", script("crash", "kill -SEGV $$\n"), "Der Scanner hat die Seite nicht vollständig geliefert."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            SaneHelperScanner(c.helper).scanPage("test:0", {});
            ADD_FAILURE() << "no error";
        } catch (const AppError& e) {
            EXPECT_EQ(e.description(), c.told);
        }
    }

    // One that ignores the stop is killed after the grace time.
    const fs::path stubborn = script("stubborn", "trap '' TERM\nsleep 30 & wait $!\nsleep 30\n");
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    try {
        SaneHelperScanner(stubborn, 300ms).scanPage("test:0", stop.get_token());
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_TRUE(e.isCancelled()) << e.description();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// Whether the process `pid` (not a child of ours) is gone or a zombie within a few seconds: once
// orphaned, whoever adopts it reaps it in its own time.
bool endsSoon(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
        const std::string stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A device lookup can take many seconds (network backends). When the import goes away (the
// program ends), the lookup is ended, not waited for: its helper gets SIGTERM, and SIGKILL soon
// after when it does not end, and is reaped, not left behind.
TEST(ScanImportEnd, ASlowLookupIsEndedNotWaitedFor) {
    testing::coreApplication();
    struct Case {
        const char* name;
        const char* body;  // writes its process id to "pid", then takes 12 s to answer
    };
    const Case cases[] = {
        {"ends at SIGTERM", "echo $$ > \"$(dirname \"$0\")/pid\"\nexec sleep 12\n"},
        {"ignores SIGTERM", "echo $$ > \"$(dirname \"$0\")/pid\"\ntrap '' TERM\nexec sleep 12\n"},
        // A backend's own process: it keeps the helper's output open and outlives the helper.
        {"started a child", "sleep 12 &\necho $! > \"$(dirname \"$0\")/child\"\n"
                            "echo $$ > \"$(dirname \"$0\")/pid\"\nwait\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const fs::path helper = folder / "fildor-scan";
        testing::writeFile(helper, std::string("#!/bin/sh\n") + c.body);
        fs::permissions(helper, fs::perms::owner_all);
        ImportWriter writer(folder / "Import");
        auto import = std::make_unique<ScanImport>(std::make_shared<SaneHelperScanner>(helper), writer);
        import->discover();
        pid_t pid = 0;
        ASSERT_TRUE(testing::processEventsUntil(
            [&] {
                const std::string text = fs::exists(folder / "pid") ? testing::readFile(folder / "pid") : "";
                if (text.empty() || text.back() != '\n') return false;
                pid = static_cast<pid_t>(std::stol(text));
                return true;
            },
            10s))
            << "the helper never started";
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, 0), 0) << "the helper should still be looking";

        const auto started = std::chrono::steady_clock::now();
        import.reset();
        // Far below the helper's 12 s; the end itself takes well under a second.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        errno = 0;
        EXPECT_EQ(::kill(pid, 0), -1) << "the helper was left running";
        EXPECT_EQ(errno, ESRCH) << "the helper was not reaped";
        if (fs::exists(folder / "child")) {
            EXPECT_TRUE(endsSoon(static_cast<pid_t>(std::stol(testing::readFile(folder / "child")))))
                << "what the helper started was left running";
        }
    }
}

// A helper that ends normally but leaves a process of its own behind: that one ends with the run.
TEST(SaneHelperScanner, WhatAHelperLeftRunningEndsWithTheRun) {
    TemporaryFolder folder;
    const fs::path helper = folder / "fildor-scan";
    testing::writeFile(helper, "#!/bin/sh\nsleep 30 >/dev/null 2>&1 &\necho $! > \"$(dirname \"$0\")/child\"\n"
                               "printf 'device test:0\\tTestscanner\\n'\n");
    fs::permissions(helper, fs::perms::owner_all);
    const auto found = SaneHelperScanner(helper).devices({});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().name, "test:0");
    EXPECT_TRUE(endsSoon(static_cast<pid_t>(std::stol(testing::readFile(folder / "child")))))
        << "the helper's child outlived it";
}

// A backend's own process may keep the helper's output open long after the helper ended. The real
// helper with the test backend, and beside it a process that holds its output for 40 s: the devices
// it listed and the page it delivered count once it has ended, without waiting for the output's end.
TEST(SaneHelperScanner, WhatTheHelperDeliveredCountsWhileAProcessItLeftHoldsItsOutput) {
    configureTestBackend();
    TemporaryFolder folder;
    const fs::path helper = folder / "fildor-scan";
    testing::writeFile(helper, "#!/bin/sh\nsleep 40 &\necho $! > \"$(dirname \"$0\")/child\"\n"
                               "exec '" FILDOR_SCAN_HELPER "' \"$@\"\n");
    fs::permissions(helper, fs::perms::owner_all);
    SaneHelperScanner scanner(helper);
    const auto started = std::chrono::steady_clock::now();

    const auto devices = scanner.devices({});
    ASSERT_EQ(devices.size(), 1u) << "the listed device was thrown away";
    EXPECT_EQ(devices[0].name, "test:0");
    EXPECT_TRUE(endsSoon(static_cast<pid_t>(std::stol(testing::readFile(folder / "child")))));

    // Larger than the pipe holds: the helper ends only once most of the page has been read.
    const QImage page = scanner.scanPage("test:0", {});
    EXPECT_NEAR(page.width(), 472, 2);
    EXPECT_NEAR(page.height(), 590, 2);
    EXPECT_TRUE(hasColour(page));
    EXPECT_TRUE(endsSoon(static_cast<pid_t>(std::stol(testing::readFile(folder / "child")))));
    // Far below the 40 s the held output would have been waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

// Counts the device lookups that reach the scanner.
class CountingScanner final : public Scanner {
public:
    explicit CountingScanner(std::shared_ptr<Scanner> inner) : inner_(std::move(inner)) {}
    std::vector<ScannerDevice> devices(std::stop_token stop) override {
        ++lookups;
        return inner_->devices(stop);
    }
    QImage scanPage(const std::string& deviceName, std::stop_token stop) override {
        return inner_->scanPage(deviceName, stop);
    }
    std::atomic<int> lookups{0};

private:
    std::shared_ptr<Scanner> inner_;
};

// The scan import runs the scanner off the main thread and stores the page through the writer.
class ScanImportTest : public ::testing::Test {
protected:
    ScanImportTest() {
        testing::coreApplication();
        writer.setOnImport([this](const fs::path& file) { imported.push_back(file); });
        QObject::connect(&import, &ScanImport::failed, [this](const QString& m) { failures.push_back(m); });
        QObject::connect(&import, &ScanImport::scanningChanged, [this](bool on) { changes.push_back(on); });
    }
    bool waitForScanEnd() {
        return testing::processEventsUntil([this] { return !import.isScanning(); }, 10s);
    }

    TemporaryFolder tmp;
    ImportWriter writer{tmp / "Import"};
    testing::FakeClock clock;
    std::shared_ptr<CountingScanner> scanner =
        std::make_shared<CountingScanner>(std::make_shared<SaneHelperScanner>(FILDOR_SCAN_HELPER));
    ScanImport import{scanner, writer, clock};
    std::vector<fs::path> imported;
    std::vector<QString> failures;
    std::vector<bool> changes;
};

TEST_F(ScanImportTest, FindsTheDevicesInTheBackgroundAtMostOnceInTenSeconds) {
    configureTestBackend();
    int announced = 0;
    QObject::connect(&import, &ScanImport::devicesChanged, [&] { ++announced; });
    import.discover();
    import.discover();
    ASSERT_TRUE(testing::processEventsUntil([&] { return import.isDiscovered(); }, 10s));
    EXPECT_EQ(announced, 1);
    ASSERT_EQ(import.devices().size(), 1u);
    EXPECT_EQ(import.devices()[0].name, "test:0");

    clock.advance(9s);
    import.discover();
    EXPECT_EQ(scanner->lookups, 1);
    // The same device again: nothing to announce.
    clock.advance(1s);
    import.discover();
    EXPECT_TRUE(import.isDiscovering());
    ASSERT_TRUE(testing::processEventsUntil([&] { return !import.isDiscovering(); }, 10s));
    EXPECT_EQ(scanner->lookups, 2);
    EXPECT_EQ(announced, 1);
}

TEST_F(ScanImportTest, AScannerSwitchedOnAfterTheFirstLookAppearsAtTheNextOne) {
    configureTestBackend();
    offerBackends("");
    int announced = 0;
    QObject::connect(&import, &ScanImport::devicesChanged, [&] { ++announced; });
    import.discover();
    ASSERT_TRUE(testing::processEventsUntil([&] { return import.isDiscovered(); }, 10s));
    EXPECT_TRUE(import.devices().empty());
    EXPECT_EQ(announced, 0);

    // The scanner is switched on: SANE now offers the test device.
    offerBackends("test\n");
    import.discover();  // too soon after the first look
    EXPECT_EQ(scanner->lookups, 1);
    clock.advance(ScanImport::kLookupInterval);
    import.discover();
    ASSERT_TRUE(testing::processEventsUntil([&] { return announced == 1; }, 10s));
    ASSERT_EQ(import.devices().size(), 1u);
    EXPECT_EQ(import.devices()[0].name, "test:0");

    // Switched off again: it goes from the list.
    offerBackends("");
    clock.advance(ScanImport::kLookupInterval);
    import.discover();
    ASSERT_TRUE(testing::processEventsUntil([&] { return announced == 2; }, 10s));
    EXPECT_TRUE(import.devices().empty());
}

TEST_F(ScanImportTest, NoLookupWhileAPageIsBeingScanned) {
    configureTestBackend("read-limit true\nread-limit-size 1000\nread-delay true\nread-delay-duration 200000\n");
    import.scan("test:0");
    import.discover();
    EXPECT_FALSE(import.isDiscovering());
    import.cancel();
    ASSERT_TRUE(waitForScanEnd());
    import.discover();
    EXPECT_TRUE(import.isDiscovering());
    ASSERT_TRUE(testing::processEventsUntil([&] { return import.isDiscovered(); }, 10s));
    EXPECT_EQ(scanner->lookups, 1);
}

TEST_F(ScanImportTest, AScannedPageLandsInTheImportFolderAsJpegAndIsHandedOn) {
    configureTestBackend();
    const auto mainThread = std::this_thread::get_id();
    std::thread::id handedOn;
    writer.setOnImport([&](const fs::path& file) {
        imported.push_back(file);
        handedOn = std::this_thread::get_id();
    });
    import.scan("test:0");
    EXPECT_TRUE(import.isScanning());
    ASSERT_TRUE(waitForScanEnd());
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(handedOn, mainThread);
    EXPECT_EQ(imported[0].extension(), ".jpg");
    EXPECT_EQ(imported[0].filename().string().rfind("Scan ", 0), 0u);
    const QImage stored(QString::fromStdString(imported[0].string()));
    EXPECT_NEAR(stored.width(), 472, 2);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST_F(ScanImportTest, ACancelledScanStoresNothingAndReportsNothing) {
    configureTestBackend("read-limit true\nread-limit-size 1000\nread-delay true\nread-delay-duration 200000\n");
    import.scan("test:0");
    testing::processEventsUntil([] { return false; }, 200ms);
    import.cancel();
    ASSERT_TRUE(waitForScanEnd());
    EXPECT_TRUE(imported.empty());
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(fs::exists(tmp / "Import") && !fs::is_empty(tmp / "Import"));
}

TEST_F(ScanImportTest, AFailedScanIsReportedInGerman) {
    configureTestBackend();
    import.scan("nichtda:0");
    ASSERT_TRUE(waitForScanEnd());
    EXPECT_TRUE(imported.empty());
    EXPECT_EQ(failures, std::vector<QString>{QStringLiteral("Der Scanner ließ sich nicht öffnen.")});
}

}  // namespace
}  // namespace fildor
