// Recipients and mail from the review card, notification responses, and the fallback database.

#include <sys/stat.h>

#include <QSignalSpy>

#include "app/StoreLaunch.h"
#include "state/StateFixture.h"

namespace fildor::testing {
namespace {

using RecipientsTest = StateFixture;

// Turns the callback of `recipient` into a return value. The outer optional tells whether the
// callback ran, the inner one holds its answer, so "no address found" ends the wait just as an
// address does. If the wait runs out, the expectation fails and the result is also nullopt.
std::optional<std::string> resolve(AppState& state, const std::string& query, const InboxItem& item) {
    std::optional<std::optional<std::string>> result;
    state.recipient(query, item, [&](std::optional<std::string> address) { result = address; });
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
    return result ? *result : std::nullopt;
}

TEST_F(RecipientsTest, ResolvingARecipient) {
    make();
    contacts.byName["Anna"] = {"anna@example.org", "anna.privat@example.org"};
    InboxItem item = InboxItem::forFile("/x/a.pdf");
    item.emails = {"rechnung@stadtwerke.example", "Service@Telekom.example"};
    // Typed text that forms an address once its spaces are dropped wins over the item's own
    // addresses.
    EXPECT_EQ(resolve(*state, "max @ example. org", item), "max@example.org");
    // The match ignores case and finds part of an address, which comes back in its original
    // spelling.
    EXPECT_EQ(resolve(*state, "telekom", item), "Service@Telekom.example");
    EXPECT_EQ(contacts.lookups, 0) << "the item's own addresses come first";
    // Of the two addresses stored for Anna, the first is taken.
    EXPECT_EQ(resolve(*state, "Anna", item), "anna@example.org");
    // A name found nowhere falls back to the item's first address; an item without addresses
    // yields nullopt.
    EXPECT_EQ(resolve(*state, "Niemand", item), "rechnung@stadtwerke.example");
    EXPECT_EQ(resolve(*state, "Niemand", InboxItem::forFile("/x/b.pdf")), std::nullopt);
}

TEST_F(RecipientsTest, MailLearnsTheRecipientForTheCompany) {
    make();
    InboxItem item = InboxItem::forFile("/x/Rechnung.pdf");
    item.fields.firma = "Stadtwerke Beispiel";
    state->sendMail(std::string("a@b.example"), "Rechnung", item);
    // Neither a mail without a recipient nor one for an item without a company may add to what is
    // learned for "Stadtwerke Beispiel".
    state->sendMail(std::nullopt, "Rechnung", item);
    InboxItem anonymous = InboxItem::forFile("/x/c.pdf");
    state->sendMail(std::string("c@d.example"), "Brief", anonymous);
    ASSERT_EQ(mail.messages.size(), 3u);
    EXPECT_EQ(mail.messages[0].attachments, std::vector<std::filesystem::path>{"/x/Rechnung.pdf"});
    EXPECT_FALSE(mail.messages[1].to);
    // The mails can be checked at once, but the learned recipient is polled for until the store
    // returns it.
    EXPECT_TRUE(waitUntil([&] { return !store->recipients("Stadtwerke Beispiel").empty(); }));
    EXPECT_EQ(store->recipients("Stadtwerke Beispiel"), std::vector<std::string>{"a@b.example"});
}

TEST_F(RecipientsTest, NotificationResponses) {
    make();
    state->start();
    drainScanWatch();
    ASSERT_TRUE(notifier.handler);
    QSignalSpy panel(state.get(), &AppState::panelRequested);
    notifier.handler({"default", std::filesystem::path("/x/a.pdf"), true});
    notifier.handler({"mail", std::filesystem::path("/x/Brief.pdf"), false});
    notifier.handler({"finder", std::filesystem::path("/x/b.pdf"), false});
    notifier.handler({"open", std::filesystem::path("/x/c.pdf"), false});
    notifier.handler({"default", std::nullopt, false});
    // The two "default" responses differ in path and flag, and together they raise one signal.
    EXPECT_EQ(panel.count(), 1);
    ASSERT_EQ(mail.messages.size(), 1u);
    // The subject is the file name without its extension: "Brief.pdf" gives "Brief".
    EXPECT_EQ(mail.messages[0].subject, "Brief");
    EXPECT_FALSE(mail.messages[0].to);
    EXPECT_EQ(desktop.calls, (std::vector<std::string>{"reveal /x/b.pdf", "open /x/c.pdf"}));
}

TEST_F(RecipientsTest, BestFolderWithoutProfilesIsAbsent) {
    make();
    std::optional<std::optional<std::filesystem::path>> result;
    state->bestFolder("Versicherung", [&](std::optional<std::filesystem::path> found) { result = found; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    // The callback did run, but with an empty inner optional.
    EXPECT_FALSE(*result);
}

// Sets or, given a null value, unsets a variable of the whole process for one scope, and puts the
// earlier state back at its end, even when an assertion leaves the test early.
class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const char* value) : name_(name) {
        // Copied before the change, since `setenv` may invalidate the pointer `getenv` returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvironmentVariable() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* name_;
    // Empty means the variable was not set before, which differs from set to an empty string.
    std::optional<std::string> old_;
};

// Reads the entry itself without following a link. If `lstat` fails, the zeroed struct yields 0,
// so a missing folder cannot pass a comparison with 0700.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 0777;
}

TEST(StoreLaunch, FallsBackToAPrivateFolderInTheRuntimeDirectory) {
    TemporaryFolder temp;
    const auto runtime = temp.makeFolder("run");
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    EnvironmentVariable variable("XDG_RUNTIME_DIR", runtime.c_str());
    // A folder cannot be opened as a database file even by root, whom file permissions would not
    // stop.
    const auto blocked = temp.makeFolder("daten/fildor.sqlite");  // a folder where the file should be

    auto opened = StoreLaunch::open(blocked);
    EXPECT_TRUE(opened.fallback);
    EXPECT_EQ(opened.path, runtime / "Fildor/fildor-fallback.sqlite");
    EXPECT_EQ(modeOf(runtime / "Fildor"), 0700u);
    // Written and read back to show that the fallback store works, not merely that it was opened.
    opened.store->recordRecipient("Firma", "a@b.example");
    EXPECT_EQ(opened.store->recipients("Firma").size(), 1u);

    // The runtime directory is still set here, so only the usable path decides against the
    // fallback.
    auto primary = StoreLaunch::open(temp / "gut.sqlite");
    EXPECT_FALSE(primary.fallback);
}

TEST(StoreLaunch, WithoutARuntimeDirectoryAFreshPrivateFolder) {
    EnvironmentVariable variable("XDG_RUNTIME_DIR", nullptr);
    const auto first = StoreLaunch::fallbackFolder();
    const auto second = StoreLaunch::fallbackFolder();
    EXPECT_NE(first, second);
    EXPECT_EQ(modeOf(first), 0700u);
    EXPECT_NE(first, std::filesystem::temp_directory_path());
    // These folders lie outside any `TemporaryFolder`, so the test has to remove them itself.
    std::filesystem::remove_all(first);
    std::filesystem::remove_all(second);
}

TEST(StoreLaunch, ARuntimeFolderThatIsALinkIsNotUsed) {
    TemporaryFolder temp;
    const auto runtime = temp.makeFolder("run");
    const auto elsewhere = temp.makeFolder("fremd");
    // The link has the very name the fallback would use and leads to an existing folder, so it is
    // not refused for dangling.
    std::filesystem::create_directory_symlink(elsewhere, runtime / "Fildor");
    EnvironmentVariable variable("XDG_RUNTIME_DIR", runtime.c_str());
    const auto folder = StoreLaunch::fallbackFolder();
    EXPECT_NE(folder, runtime / "Fildor");
    EXPECT_EQ(modeOf(folder), 0700u);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace fildor::testing
