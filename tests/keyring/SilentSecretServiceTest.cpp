// A Secret Service that owns its name on the bus and never gives the key: a hung daemon (every call
// waits for D-Bus's time-out of 25 s), a locked keyring whose unlock prompt nobody answers, one that
// leaves the bus during the read. Run on a private bus with no keyring
// (tests/keyring/with-secret-service --no-service); the test starts the stand-in.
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

// A keyring that does not give the key, whatever the way: the settings say after the program's own
// answer time (or at once, when it went away) that it has not answered; the key stays unknown, not
// "no key", so API-mode items keep waiting and the rules are not proposed.
TEST_F(SilentSecretService, AKeyringThatHangsPromptsForeverOrLeavesIsSaidNotToAnswer) {
    using Way = testing::SilentSecretService::Way;
    struct Case {
        const char* name;
        Way way;
    };
    const Case cases[] = {
        {"drops every call", Way::dropsCalls},
        {"unlock prompt never answered", Way::promptsForever},
        {"leaves the bus while its prompt is shown", Way::leavesWhenPrompted},
        {"leaves the bus at the first call", Way::leavesWhenCalled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        silent.reset();
        silent = std::make_unique<testing::SilentSecretService>(FILDOR_SILENT_SECRET_SERVICE, c.way);
        ASSERT_TRUE(silent->ready());
        const auto started = std::chrono::steady_clock::now();
        AppSettings settings(folder / "settings.json", store, "/home/anna", postToMainThread);
        int unanswered = 0, loaded = 0;
        settings.observe([&](Setting setting) {
            unanswered += setting == Setting::apiKeyUnanswered;
            loaded += setting == Setting::apiKeyLoaded;
        });
        ASSERT_TRUE(testing::processEventsUntil([&] { return settings.apiKeyUnanswered(); },
                                                AppSettings::kKeyAnswerTime + 5s));
        EXPECT_LT(std::chrono::steady_clock::now() - started, AppSettings::kKeyAnswerTime + 2s);
        // Nothing changes while the keyring keeps silent.
        testing::processEventsUntil([] { return false; }, 500ms);
        EXPECT_TRUE(settings.apiKeyUnanswered());
        EXPECT_TRUE(settings.apiKeyBeingRead());
        EXPECT_EQ(settings.apiKey(), "");
        EXPECT_EQ(unanswered, 1);
        EXPECT_EQ(loaded, 0);
    }
    // Gone during the read, the keyring is told apart from one without the key by the store too,
    // at once.
    for (const Way way : {Way::leavesWhenPrompted, Way::leavesWhenCalled}) {
        silent.reset();
        silent = std::make_unique<testing::SilentSecretService>(FILDOR_SILENT_SECRET_SERVICE, way);
        ASSERT_TRUE(silent->ready());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(store.lookup(AppSettings::kApiKeyAccount)().answered);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    }
}

// A keyring that does not answer is told apart from a keyring without a key. Once a keyring
// answers, one that holds no key reads as no key, and reading again gets the key it holds.
TEST_F(SilentSecretService, AnUnansweredReadIsToldApartFromNoKeyAndReadingAgainGetsTheKey) {
    auto settings = std::make_unique<AppSettings>(folder / "settings.json", store, "/home/anna", postToMainThread);
    ASSERT_TRUE(testing::processEventsUntil([&] { return settings->apiKeyUnanswered(); },
                                            AppSettings::kKeyAnswerTime + 5s));
    EXPECT_TRUE(settings->apiKeyBeingRead());
    EXPECT_EQ(settings->apiKey(), "");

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
    AppSettings fresh(folder / "fresh.json", store, "/home/anna", postToMainThread);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !fresh.apiKeyBeingRead(); }, 20s));
    EXPECT_FALSE(fresh.apiKeyUnanswered());
    EXPECT_EQ(fresh.apiKey(), "");

    ASSERT_TRUE(patient.set(AppSettings::kApiKeyAccount, "sk-stored-123"));
    // Asked again as the panel does each time it opens; the read the stand-in held may still be ending.
    ASSERT_TRUE(testing::processEventsUntil(
        [&] {
            settings->readApiKeyAgain();
            return !settings->apiKeyBeingRead();
        },
        20s));
    EXPECT_FALSE(settings->apiKeyUnanswered());
    EXPECT_EQ(settings->apiKey(), "sk-stored-123");
}

}  // namespace
}  // namespace fildor
