#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "platform/QtAudioSource.h"

namespace fildor {
namespace {

using namespace std::chrono_literals;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "fildor_audio_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Run with PULSE_SERVER pointing nowhere: the machine has no input device at all.
TEST(QtAudioSource, WithoutInputDeviceStartFailsAtOnce) {
    application();
    QtAudioSource source;
    bool tapped = false;
    EXPECT_FALSE(source.start([&](const std::int16_t*, std::size_t) { tapped = true; }));
    EXPECT_FALSE(source.isRunning());
    QCoreApplication::processEvents();
    EXPECT_FALSE(tapped);
    source.stop();
}

// Run inside with-virtual-microphone: what is written to the FIFO comes back through Qt unchanged.
TEST(QtAudioSource, CapturesTheMicrophoneSampleForSample) {
    const char* fifo = std::getenv("FILDOR_TEST_MICROPHONE");
    if (!fifo) GTEST_SKIP() << "no virtual microphone (PulseAudio missing)";
    application();

    // Half a second of a pattern without silence in it, so that it can be found in the capture.
    std::vector<std::int16_t> pattern(8000);
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::int16_t>(1000 + (i * 37) % 20000);

    std::mutex mutex;
    std::vector<std::int16_t> captured;
    QtAudioSource source;
    ASSERT_TRUE(source.start([&](const std::int16_t* samples, std::size_t count) {
        std::lock_guard lock(mutex);
        captured.insert(captured.end(), samples, samples + count);
    }));
    EXPECT_TRUE(source.isRunning());

    std::thread speaker([&] {
        std::ofstream out(fifo, std::ios::binary);
        out.write(reinterpret_cast<const char*>(pattern.data()), static_cast<std::streamsize>(pattern.size() * 2));
    });
    const auto contains = [&] {
        std::lock_guard lock(mutex);
        return std::search(captured.begin(), captured.end(), pattern.begin(), pattern.end()) != captured.end();
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!contains() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    speaker.join();
    source.stop();
    EXPECT_FALSE(source.isRunning());
    EXPECT_TRUE(contains());
}

}  // namespace
}  // namespace fildor
