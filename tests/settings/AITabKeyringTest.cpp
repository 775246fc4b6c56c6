// The key field with the real Secret Service: a throwaway keyring on a private bus, set up by
// tests/keyring/with-secret-service. Outside it these tests skip, so that they never touch the
// keyring of the person running them.
#include <QLabel>
#include <QLineEdit>

#include "SettingsFixture.h"
#include "platform/LibsecretStore.h"
#include "ui/settings/AITab.h"
#include "ui/settings/ApiKeyField.h"

namespace fildor::testing {
namespace {

bool secretServiceRuns() {
    const char* value = std::getenv("FILDOR_TEST_SECRET_SERVICE");
    return value && std::string(value) == "yes";
}

// Counts what reaches the keyring.
class CountingStore final : public SecretStore {
public:
    explicit CountingStore(SecretStore& inner) : inner_(inner) {}
    std::string get(const std::string& account) override { return inner_.get(account); }
    bool set(const std::string& account, const std::string& secret) override {
        ++writes;
        return inner_.set(account, secret);
    }
    int writes = 0;

private:
    SecretStore& inner_;
};

class AITabKeyring : public SettingsFixture {};

TEST_F(AITabKeyring, ABurstOfTypingReachesTheKeyringOnce) {
    if (!secretServiceRuns()) GTEST_SKIP() << "needs tests/keyring/with-secret-service";
    LibsecretStore keyring;
    keyring.set(AppSettings::kApiKeyAccount, "");
    CountingStore counting(keyring);
    makeSettings(&counting);
    openWindow(3);
    QLineEdit* edit = window->aiTab()->keyField()->edit();
    edit->setFocus();
    QTest::keyClicks(edit, "sk-proj-Burst0123456789abcdef");
    ASSERT_TRUE(waitUntil([&] { return counting.writes == 1; }));
    QTest::qWait(400);  // more than twice the field's pause: nothing further is written
    EXPECT_EQ(counting.writes, 1);
    EXPECT_FALSE(window->aiTab()->keyField()->notStoredLabel()->isVisible());

    // Read back by a new store, as the next start does.
    EXPECT_EQ(LibsecretStore().get(AppSettings::kApiKeyAccount), "sk-proj-Burst0123456789abcdef");
    window.reset();
    AppSettings again(settingsFile(), keyring, (folder / "home").string());
    EXPECT_EQ(again.apiKey(), "sk-proj-Burst0123456789abcdef");
    keyring.set(AppSettings::kApiKeyAccount, "");
}

TEST_F(AITabKeyring, WithoutASecretServiceTheKeyIsSaidNotToBeStored) {
    if (std::getenv("FILDOR_TEST_SECRET_SERVICE") == nullptr || secretServiceRuns()) {
        GTEST_SKIP() << "needs tests/keyring/with-secret-service --no-service";
    }
    LibsecretStore keyring;
    makeSettings(&keyring);
    openWindow(3);
    QLineEdit* edit = window->aiTab()->keyField()->edit();
    edit->setFocus();
    QTest::keyClicks(edit, "sk-nowhere");
    window->aiTab()->keyField()->commit();
    EXPECT_TRUE(window->aiTab()->keyField()->notStoredLabel()->isVisible());
    EXPECT_EQ(settings->apiKey(), "sk-nowhere");
}

}  // namespace
}  // namespace fildor::testing
