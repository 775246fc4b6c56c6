// A Secret Service that owns its name on the bus and never answers (a locked keyring waiting for its
// unlock prompt, a hung daemon): every call waits for D-Bus's time-out of 25 s. Run on a private bus
// with no keyring (tests/keyring/with-secret-service --no-service); the test starts the stand-in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <QCoreApplication>
#include <QMetaObject>

#include "app/AppSettings.h"
#include "platform/LibsecretStore.h"
#include "support/QtEventLoop.h"
#include "support/SilentSecretService.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

using namespace std::chrono_literals;
using testing::TemporaryFolder;

void postToMainThread(std::function<void()> call) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

class SilentSecretService : public ::testing::Test {
protected:
    void SetUp() override {
        const char* service = std::getenv("FILDOR_TEST_SECRET_SERVICE");
        if (!service || std::string(service) != "no")
            GTEST_SKIP() << "needs tests/keyring/with-secret-service --no-service";
        testing::coreApplication();
        silent = std::make_unique<testing::SilentSecretService>(FILDOR_SILENT_SECRET_SERVICE);
        ASSERT_TRUE(silent->ready()) << "the stand-in did not take the Secret Service's name";
    }

    std::unique_ptr<testing::SilentSecretService> silent;
    LibsecretStore store;
    TemporaryFolder folder;
};

// The settings are there at once while the key's lookup hangs; they say the key is being read and
// hold no key; and they go away at once, without waiting for the lookup.
TEST_F(SilentSecretService, TheSettingsAreBuiltAtOnceAndGoAwayAtOnceWhileTheLookupHangs) {
    const auto started = std::chrono::steady_clock::now();
    auto settings = std::make_unique<AppSettings>(folder / "settings.json", store, "/home/anna", postToMainThread);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(settings->apiKeyBeingRead());
    EXPECT_EQ(settings->apiKey(), "");
    settings->setMode(AIMode::api);

    // Still being read a while later: the lookup really hangs.
    testing::processEventsUntil([] { return false; }, 1s);
    EXPECT_TRUE(settings->apiKeyBeingRead());

    const auto ending = std::chrono::steady_clock::now();
    settings.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - ending, 1s);
    // The lookup's late end (after this test) finds the settings gone and reports nowhere.
}

}  // namespace
}  // namespace fildor
