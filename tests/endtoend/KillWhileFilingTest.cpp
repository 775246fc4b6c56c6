// SIGKILL while a person files twenty documents one after another through the panel, at several
// moments of a move across file systems; then the program starts again. Every document must be
// exactly once either in the scan folder or below the root, whole, with nothing half-copied or
// hidden left in the target folders, and the database must open intact.

#include <sys/inotify.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "endtoend/KillSwitch.h"
#include "endtoend/Person.h"
#include "support/QtEventLoop.h"

namespace fildor::endtoend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kDocuments = 20;
constexpr std::size_t kLarge = 8u << 20;

// The root on another file system than the home when the machine has a writable one (shared
// memory), so that filing copies; else in the home.
class RootFolder {
public:
    explicit RootFolder(const fs::path& home) {
        struct stat shm {}, here {};
        if (::stat("/dev/shm", &shm) == 0 && ::access("/dev/shm", W_OK) == 0 && ::stat(home.c_str(), &here) == 0 &&
            shm.st_dev != here.st_dev) {
            std::string pattern = "/dev/shm/fildor-endtoend-XXXXXX";
            if (::mkdtemp(pattern.data())) path_ = fs::path(pattern) / "Ablage";
        }
    }
    ~RootFolder() {
        std::error_code ignored;
        if (path_) fs::remove_all(path_->parent_path(), ignored);
    }
    const std::optional<fs::path>& path() const { return path_; }

private:
    std::optional<fs::path> path_;
};

class KillWhileFiling : public PersonAtTheDesktop {
protected:
    enum class Moment { midCopy, atTheFinalName, afterTheNotification };

    void SetUp() override {
        PersonAtTheDesktop::SetUp();
        root_ = std::make_unique<RootFolder>(home_.path());
        home = std::make_unique<FildorHome>(root_->path());
        home->prepare(treeFolders(), earlierFilings());
        targets = {home->root() / "Wohnung/Strom", home->root() / "Telefon/Telekom"};
        for (const auto& file : filesByHash(home->root())) known.insert(file.first);
        // Twenty letters from two senders, every third one large.
        const fs::path stack = home->home() / "Stapel";
        fs::create_directories(stack);
        for (int n = 1; n <= kDocuments; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "Scan %02d.pdf", n);
            const bool large = n % 3 == 0;
            writeLetter(stack / name, n % 2 ? kStadtwerke : kTelekom, n, large ? kLarge : 0);
            documents[sha256(stack / name)] = name;
            if (large) largeNames.insert(name);
        }
        ASSERT_EQ(documents.size(), static_cast<std::size_t>(kDocuments)) << "two documents are alike";
    }

    // Files the card that has the focus: Ctrl+1 and Return, again while the card filed just before
    // still shows "Abgelegt"; true once one more document has left the scan folder.
    bool fileNext(QProcess& program) {
        const std::size_t filedBefore = notifications->freshCount("Abgelegt");
        for (int attempt = 0; attempt < 8 && program.state() == QProcess::Running; ++attempt) {
            if (!pressKeys(QStringLiteral("ctrl+1")) || !pressKeys(QStringLiteral("Return"))) return false;
            if (testing::processEventsUntil([&] { return notifications->freshCount("Abgelegt") > filedBefore; }, 2s)) {
                // More than one press: the focus rested on the card just filed while it still showed.
                std::cout << "[ FILED    ] with " << attempt + 1 << " press(es) of Ctrl+1 and Return\n";
                return true;
            }
        }
        return false;
    }

    // Every document exactly once, whole, in the scan folder or below the root; nothing else there.
    // Right after a kill the one document whose copy had its final name while its source was not
    // yet removed may be in both places; the next start finishes that move.
    void expectEveryDocumentOnce(const std::string& when, bool rightAfterTheKill = false) {
        SCOPED_TRACE(when);
        std::map<std::string, int> seen;
        for (const auto& [hash, path] : filesByHash(home->scanFolder())) {
            if (path.filename().string().starts_with('.')) continue;
            ++seen[hash];
            EXPECT_TRUE(documents.count(hash)) << "a file in the scan folder that is no document: " << path;
        }
        for (const auto& [hash, path] : filesByHash(home->root())) {
            ++seen[hash];
            EXPECT_TRUE(documents.count(hash) || known.count(hash)) << "a half-copied or strange file: " << path;
        }
        int twice = 0;
        for (const auto& [hash, name] : documents) {
            if (rightAfterTheKill && seen[hash] == 2 && twice++ == 0) continue;
            EXPECT_EQ(seen[hash], 1) << name << " is there " << seen[hash] << " times";
        }
        EXPECT_EQ(hiddenEntries(home->root()), std::vector<fs::path>{}) << "temporaries left in the target folders";
    }

    void run(Moment moment, int filedFirst, const std::string& prefix) {
        picturePrefix = prefix;
        auto program = startProgram(*home);
        ASSERT_EQ(program->state(), QProcess::Running);
        const pid_t pid = static_cast<pid_t>(program->processId());
        for (const auto& [hash, name] : documents) fs::rename(home->home() / "Stapel" / name, home->scanFolder() / name);
        ASSERT_TRUE(testing::processEventsUntil(
            [&] { return notifications->freshCount("Vorschlag bereit") == static_cast<std::size_t>(kDocuments); }, 90s))
            << "only " << notifications->freshCount("Vorschlag bereit") << " proposals ready";
        ASSERT_TRUE(openPanelWithShortcut(*program));
        picture("inbox-full");

        for (int n = 0; n < filedFirst; ++n) {
            ASSERT_TRUE(fileNext(*program)) << "the person could not file card " << n + 1
                                            << " with Ctrl+1 and Return alone";
        }
        EXPECT_EQ(filesIn(home->scanFolder()).size(), static_cast<std::size_t>(kDocuments - filedFirst));
        picture("before-the-kill");

        // The kill, at the chosen moment of one of the next filings.
        std::unique_ptr<KillSwitch> trigger;
        if (moment == Moment::midCopy) {
            // The first read of a large document: its copy has begun and has far to go.
            trigger = std::make_unique<KillSwitch>(pid, std::vector{home->scanFolder()}, IN_ACCESS,
                                                   [this](const KillSwitch::Event& event) {
                                                       return largeNames.count(event.name) > 0;
                                                   });
        } else if (moment == Moment::atTheFinalName) {
            // The copy took its final name; the document in the scan folder is still there.
            trigger = std::make_unique<KillSwitch>(pid, targets, IN_MOVED_TO | IN_CREATE,
                                                   [](const KillSwitch::Event& event) {
                                                       return !event.name.starts_with('.');
                                                   });
        }
        const std::size_t filedBefore = notifications->freshCount("Abgelegt");
        for (int n = filedFirst; n < kDocuments && program->state() == QProcess::Running; ++n) {
            if (trigger && trigger->fired()) break;
            const bool filed = fileNext(*program);
            if (moment == Moment::afterTheNotification && filed) {
                kill(*program);
                break;
            }
        }
        ASSERT_TRUE(program->state() == QProcess::NotRunning || program->waitForFinished(10000));
        EXPECT_EQ(program->exitStatus(), QProcess::CrashExit) << "the program was not killed";
        if (trigger) {
            ASSERT_TRUE(trigger->fired()) << "the moment never came";
            std::cout << "[ KILLED   ] at " << trigger->firedBy().name << " in " << trigger->firedBy().folder << "\n";
        }
        const std::size_t filed = notifications->freshCount("Abgelegt") - filedBefore + filedFirst;
        std::cout << "[ KILLED   ] after " << filed << " \"Abgelegt\"\n";
        picture("killed");
        expectEveryDocumentOnce("after the kill", true);

        // The next start: the database opens, nothing is left half-way, and the program takes in
        // new documents. Those still in the scan folder came during the killed run and were never
        // filed: their cards went with it, so they are proposed again.
        const std::vector<fs::path> waiting = filesIn(home->scanFolder());
        const std::size_t readyBefore = notifications->freshCount("Vorschlag bereit");
        auto again = startProgram(*home);
        ASSERT_EQ(again->state(), QProcess::Running);
        EXPECT_EQ(integrityCheck(home->database()), "ok");
        const fs::path late = home->scanFolder() / "Nachzügler.pdf";
        writeLetter(late, kTelekom, 99);
        documents[sha256(late)] = late.filename().string();
        const auto proposedAgain = [&] { return notifications->freshCount("Vorschlag bereit") - readyBefore; };
        ASSERT_TRUE(testing::processEventsUntil([&] { return proposedAgain() >= filesIn(home->scanFolder()).size(); },
                                                90s))
            << "only " << proposedAgain() << " of " << filesIn(home->scanFolder()).size() << " proposed again";
        testing::processEventsUntil([] { return false; }, 2s);
        EXPECT_EQ(proposedAgain(), filesIn(home->scanFolder()).size()) << "a document was proposed twice";
        ASSERT_TRUE(openPanelWithShortcut(*again));
        picture("restarted");
        expectEveryDocumentOnce("after the restart");
        // A document left in both places had its move finished at the start: its scan is gone.
        std::size_t finished = 0;
        for (const fs::path& path : waiting) finished += fs::exists(path) ? 0 : 1;
        EXPECT_LE(finished, 1u) << "scans went that no kill left half moved";
        EXPECT_EQ(filesIn(home->scanFolder()).size(), waiting.size() - finished + 1);

        again->terminate();
        ASSERT_TRUE(again->waitForFinished(10000)) << "SIGTERM did not end the program";
        EXPECT_EQ(again->exitCode(), 0);
        EXPECT_EQ(integrityCheck(home->database()), "ok");
        expectEveryDocumentOnce("after the end");
        for (const auto& path : pictures) std::cout << "[ PICTURE  ] " << path << "\n";
    }

    testing::TemporaryFolder home_;
    std::unique_ptr<RootFolder> root_;
    std::unique_ptr<FildorHome> home;
    std::vector<fs::path> targets;
    std::map<std::string, std::string> documents;  // hash → name
    std::set<std::string> largeNames;
    std::set<std::string> known;  // the earlier filings
};

TEST_F(KillWhileFiling, MidCopy) { run(Moment::midCopy, 3, "kill-copy-"); }
TEST_F(KillWhileFiling, AtTheFinalName) { run(Moment::atTheFinalName, 7, "kill-rename-"); }
TEST_F(KillWhileFiling, AfterTheNotification) { run(Moment::afterTheNotification, 11, "kill-filed-"); }

}  // namespace
}  // namespace fildor::endtoend
