// These tests talk to a real Secret Service: a throwaway GNOME keyring on a private session bus,
// set up by tests/keyring/with-secret-service. Outside it they skip, so that they never touch the
// keyring of the person running them.
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/AppSettings.h"
#include "platform/LibsecretStore.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

using testing::readFile;
using testing::TemporaryFolder;

// An unset variable gives a null pointer and matches neither "yes" nor "no", so both fixtures
// skip. The std::string compares the text; comparing the two pointers would not.
bool environmentIs(const char* value) {
    const char* actual = std::getenv("FILDOR_TEST_SECRET_SERVICE");
    return actual && std::string(actual) == value;
}

// How another program (secret-tool, a password manager) sees our items: by the two attributes
// alone, whatever schema stored them.
const SecretSchema* anySchema() {
    // Static, because the returned pointer is used after this function ends. The null name closes
    // the attribute list.
    static const SecretSchema schema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// Counts every match, so a second item stored beside the first shows up as 2. A failed search
// gives -1, which no expected count equals.
int itemsFor(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    // The attributes are passed as name and value pairs, and libsecret reads on until the closing
    // nullptr.
    GList* items = secret_password_search_sync(anySchema(), SECRET_SEARCH_ALL, nullptr, &error, "service",
                                               service.c_str(), "account", account.c_str(), nullptr);
    if (error) {
        ADD_FAILURE() << "search failed: " << error->message;
        g_error_free(error);
        return -1;
    }
    const int count = static_cast<int>(g_list_length(items));
    // The caller owns both the list and its items, so each item is released along with the list,
    // after the counting.
    g_list_free_full(items, g_object_unref);
    return count;
}

// Returns "" for a missing item and for a failed lookup alike; itemsFor tells the two apart.
std::string lookupByAttributes(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(anySchema(), nullptr, &error, "service", service.c_str(), "account",
                                                account.c_str(), nullptr);
    if (error) g_error_free(error);
    // Copied before the buffer goes back to libsecret, which wipes it as it frees it.
    std::string text = secret ? secret : "";
    if (secret) secret_password_free(secret);
    return text;
}

class SecretServiceKey : public ::testing::Test {
protected:
    void SetUp() override {
        if (!environmentIs("yes")) GTEST_SKIP() << "needs tests/keyring/with-secret-service";
    }
    // Each test gets a new store, but the items stay in the keyring from one test to the next. The
    // tests here therefore end with this store's "openai" removed, since two of them begin by
    // expecting it to be empty.
    LibsecretStore store;
};

TEST_F(SecretServiceKey, StoresReplacesAndRemovesOneItem) {
    EXPECT_EQ(store.get("openai"), "");
    EXPECT_TRUE(store.set("openai", "sk-first"));
    EXPECT_TRUE(store.set("openai", "sk-second"));
    EXPECT_EQ(store.get("openai"), "sk-second");
    EXPECT_EQ(itemsFor("de.korvanteum.fildor", "openai"), 1);
    EXPECT_EQ(lookupByAttributes("de.korvanteum.fildor", "openai"), "sk-second");

    EXPECT_TRUE(store.set("openai", ""));
    EXPECT_EQ(store.get("openai"), "");
    // get() returns "" for an item with an empty secret too; only the count of 0 shows that the
    // item itself is gone.
    EXPECT_EQ(itemsFor("de.korvanteum.fildor", "openai"), 0);
    EXPECT_TRUE(store.set("openai", "")) << "removing what is not there is no failure";
}

TEST_F(SecretServiceKey, AccountsAndServicesAreKeptApart) {
    // Same keyring and same account name "openai", but another service name, so only the service
    // attribute separates the two items.
    LibsecretStore other("org.example.other");
    ASSERT_TRUE(store.set("openai", "sk-fildor"));
    ASSERT_TRUE(store.set("backup", "sk-backup"));
    ASSERT_TRUE(other.set("openai", "sk-other"));
    // Characters that take two, three and four bytes in UTF-8, to show that the secret comes back
    // byte for byte.
    const std::string unicode = "sk-\u00e4\u00f6\u00fc-\u20ac-\xF0\x9F\x94\x91";
    ASSERT_TRUE(store.set("unicode", unicode));

    EXPECT_EQ(store.get("openai"), "sk-fildor");
    EXPECT_EQ(store.get("backup"), "sk-backup");
    EXPECT_EQ(other.get("openai"), "sk-other");
    EXPECT_EQ(store.get("unicode"), unicode);

    ASSERT_TRUE(store.set("openai", ""));
    EXPECT_EQ(store.get("backup"), "sk-backup");
    EXPECT_EQ(other.get("openai"), "sk-other");
}

TEST_F(SecretServiceKey, SettingsKeepTheKeyInTheKeyringOnly) {
    TemporaryFolder folder;
    const auto file = folder / "settings.json";
    {
        // The block ends this object before the next one is built, so the second can get the key
        // only from the keyring or the file.
        AppSettings settings(file, store, "/home/anna");
        EXPECT_EQ(settings.apiKey(), "");
        settings.setApiKey("sk-proj-1");
        settings.setApiKey("sk-proj-2");
        settings.setMode(AIMode::api);
        EXPECT_FALSE(settings.apiKeyNotStored());
    }
    EXPECT_EQ(itemsFor("de.korvanteum.fildor", "openai"), 1);
    // Searches for the start shared by both keys, so neither the replaced nor the current one may
    // be in the file.
    EXPECT_EQ(readFile(file).find("sk-proj"), std::string::npos);
    {
        AppSettings settings(file, store, "/home/anna");
        EXPECT_EQ(settings.apiKey(), "sk-proj-2");
        settings.setApiKey("");
    }
    EXPECT_EQ(itemsFor("de.korvanteum.fildor", "openai"), 0);
    // A third object reads anew, which shows that the removal reached the keyring and not just the
    // memory of the second.
    EXPECT_EQ(AppSettings(file, store, "/home/anna").apiKey(), "");
}

// Run on a bus where nothing answers for the Secret Service.
class SecretServiceAbsent : public ::testing::Test {
protected:
    void SetUp() override {
        if (!environmentIs("no")) GTEST_SKIP() << "needs tests/keyring/with-secret-service --no-service";
    }
    LibsecretStore store;
};

TEST_F(SecretServiceAbsent, ReadsEmptyAndRefusesChangesQuickly) {
    // One clock covers all three calls, so the read, the change and the removal together must stay
    // below the limit.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(store.get("openai"), "");
    EXPECT_FALSE(store.set("openai", "sk-lost"));
    // With a keyring, removing a missing item succeeds; here nobody can confirm the removal, so it
    // counts as refused.
    EXPECT_FALSE(store.set("openai", ""));
    // Failing must not wait for a D-Bus time-out (25 s) on every keystroke.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(SecretServiceAbsent, SettingsKeepTheTypedKeyForThisRunAndSaySo) {
    TemporaryFolder folder;
    const auto file = folder / "settings.json";
    AppSettings settings(file, store, "/home/anna");
    settings.setApiKey("sk-typed");
    EXPECT_EQ(settings.apiKey(), "sk-typed");
    EXPECT_TRUE(settings.apiKeyNotStored());
    settings.setMode(AIMode::api);
    EXPECT_EQ(readFile(file).find("sk-typed"), std::string::npos) << "no clear-text fallback";
    // A second object on the same file finds no key, so the typed one lived only in the memory of
    // the first.
    EXPECT_EQ(AppSettings(file, store, "/home/anna").apiKey(), "");
}

}  // namespace
}  // namespace fildor
