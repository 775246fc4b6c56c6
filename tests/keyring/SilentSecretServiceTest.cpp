// A Secret Service that owns its name on the bus and never answers (a locked keyring waiting for its
// unlock prompt, a hung daemon): every call waits for D-Bus's time-out of 25 s. Run on a private bus
// with no keyring (tests/keyring/with-secret-service --no-service); the test starts the stand-in.
// glib and libsecret come first: Qt's keyword macros (signals, slots) clash with glib headers.
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>

#include "app/AppSettings.h"
#include "core/ChildProcess.h"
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

// A real GNOME keyring, unlocked with a throwaway password, taking the Secret Service's name on the
// test's private bus (its HOME is the wrapper's temporary one); stopped when this goes away.
class KeyringDaemon {
public:
    KeyringDaemon() {
        child_ = startChild({"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"});
        writeToChild(child_.input, "throwaway-password");
        ::close(child_.input);
    }
    ~KeyringDaemon() {
        ::kill(child_.pid, SIGTERM);
        ::waitpid(child_.pid, nullptr, 0);
        ::close(child_.output);
    }
    KeyringDaemon(const KeyringDaemon&) = delete;
    KeyringDaemon& operator=(const KeyringDaemon&) = delete;

private:
    ChildProcess child_;
};

class SilentSecretService : public ::testing::Test {
protected:
    void SetUp() override {
        const char* service = std::getenv("FILDOR_TEST_SECRET_SERVICE");
        if (!service || std::string(service) != "no")
            GTEST_SKIP() << "needs tests/keyring/with-secret-service --no-service";
        testing::coreApplication();
        // libsecret keeps one connection to the service per process, which an earlier repetition
        // may have made to a keyring that is gone: the writes here start without it.
        secret_service_disconnect();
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

// A read that the keyring does not answer in time is given up and said to be unanswered, not taken
// for a keyring without a key: the key stays unknown (being read). Once a keyring answers, one that
// holds no key reads as no key, and reading again gets the key it holds.
TEST_F(SilentSecretService, AnUnansweredReadIsToldApartFromNoKeyAndReadingAgainGetsTheKey) {
    // Real reads wait as long as D-Bus does: twice 25 s with this stand-in. The answer time cuts it
    // short, yet leaves a busy keyring below time enough.
    LibsecretStore impatient(LibsecretStore::kDefaultService, 3s);
    auto settings = std::make_unique<AppSettings>(folder / "settings.json", impatient, "/home/anna", postToMainThread);
    int unanswered = 0;
    settings->observe([&](Setting setting) { unanswered += setting == Setting::apiKeyUnanswered; });
    ASSERT_TRUE(testing::processEventsUntil([&] { return settings->apiKeyUnanswered(); }, 30s));
    EXPECT_TRUE(settings->apiKeyBeingRead());
    EXPECT_EQ(settings->apiKey(), "");
    EXPECT_EQ(unanswered, 1);
    EXPECT_FALSE(impatient.lookup(AppSettings::kApiKeyAccount)().answered);

    // The stand-in gives way to a real keyring, which holds no key yet.
    silent.reset();
    KeyringDaemon keyring;
    LibsecretStore patient;
    ASSERT_TRUE(testing::processEventsUntil([&] { return patient.set("probe", "x"); }, 20s))
        << "the keyring did not come up";
    // Its files outlive it: a key an earlier repetition stored goes first.
    ASSERT_TRUE(patient.set(AppSettings::kApiKeyAccount, ""));
    const SecretLookup none = patient.lookup(AppSettings::kApiKeyAccount)();
    EXPECT_TRUE(none.answered);
    EXPECT_EQ(none.secret, "");
    AppSettings fresh(folder / "fresh.json", impatient, "/home/anna", postToMainThread);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !fresh.apiKeyBeingRead(); }, 20s));
    EXPECT_FALSE(fresh.apiKeyUnanswered());
    EXPECT_EQ(fresh.apiKey(), "");

    ASSERT_TRUE(patient.set(AppSettings::kApiKeyAccount, "sk-stored-123"));
    settings->readApiKeyAgain();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !settings->apiKeyBeingRead(); }, 20s));
    EXPECT_FALSE(settings->apiKeyUnanswered());
    EXPECT_EQ(settings->apiKey(), "sk-stored-123");
}

}  // namespace
}  // namespace fildor
