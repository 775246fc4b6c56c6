// The developer tool run as a process, as a developer runs it: odd names, bad arguments and
// stores that cannot be opened end in an error line, and its commands agree with each other.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/ChildProcess.h"
#include "support/PdfFixture.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

using nlohmann::json;
using testing::TemporaryFolder;
using testing::writeFile;

struct BenchRun {
    int exitCode = -1;  // -1 when it did not exit normally (an abort)
    // Standard output, one JSON value for each line.
    std::vector<json> lines;
};

// Runs the tool to its end and collects its output. The output is read before the wait: a child
// that fills the pipe while nobody reads would block, and waiting for it first would hang both.
BenchRun bench(const std::vector<std::string>& args) {
    std::vector<std::string> command{FILDOR_BENCH};
    command.insert(command.end(), args.begin(), args.end());
    // Its input is closed right after the start, so a command that reads it meets the end of the
    // file instead of waiting.
    const ChildProcess child = startChild(command);
    ::close(child.input);
    std::string output;
    char block[4096];
    ssize_t n;
    while ((n = ::read(child.output, block, sizeof block)) > 0) output.append(block, static_cast<std::size_t>(n));
    ::close(child.output);
    int status = 0;
    // waitpid can be interrupted by a signal before the child has ended; only that case is tried
    // again.
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    BenchRun run;
    // A child killed by a signal, as by abort, has no exit code. -1 keeps it apart from the codes
    // 0, 1 and 2 that the tests expect.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::size_t start = 0;
    // Takes only text closed by a newline: for "{}\n[]\n" the ends are 2 and 5 and the starts 0
    // and 3. A line that is not JSON makes parse throw, which fails the test.
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        run.lines.push_back(json::parse(output.substr(start, end - start)));
    }
    return run;
}

// Holds exactly one character beyond ASCII, the umlaut in "Wasserzähler"; the text_chars check
// below counts on that. "Garten" in the subject is what points to the folder of that name.
const std::string kLetter =
    "Stadtwerke Beispiel GmbH\nRechnung\nDatum: 14.03.2025\nBetreff: Wasserzähler Ablesung Garten\n";

TEST(FildorBench, NamesThatAreNotUtf8ArePrintedNotFatal) {
    TemporaryFolder folder;
    const auto root = folder.makeFolder("Ablage");
    // The byte E4 on its own is not valid UTF-8. nlohmann::json throws by default when it dumps
    // such a string, so names need repair before printing; U+FFFD takes the place of the byte.
    folder.makeFolder("Ablage/Alt\xE4gliches");
    const auto letter = folder.writeFile("Brief \xE4.txt", kLetter);

    const BenchRun rank = bench({"rank", "--roots", root.string(), letter.string()});
    EXPECT_EQ(rank.exitCode, 0);
    ASSERT_EQ(rank.lines.size(), 2u);
    EXPECT_NE(rank.lines[1]["file"].get<std::string>().find("Brief \uFFFD.txt"), std::string::npos);

    // This PDF is not created first: extract still exits with 0 and prints one line with the
    // repaired path.
    const BenchRun extract = bench({"extract", (folder / "Scan \xE4.pdf").string()});
    EXPECT_EQ(extract.exitCode, 0);
    ASSERT_EQ(extract.lines.size(), 1u);
    EXPECT_NE(extract.lines[0]["path"].get<std::string>().find("Scan \uFFFD.pdf"), std::string::npos);
}

TEST(FildorBench, StoreThatCannotBeOpenedIsAnErrorLine) {
    TemporaryFolder folder;
    // A regular file in the middle of the path means the folder for the database cannot be made,
    // whatever rights the user running the test has.
    writeFile(folder / "blocker", "a file where a folder should be");
    const auto letter = folder.writeFile("brief.txt", kLetter);
    const std::string db = (folder / "blocker" / "fildor.sqlite").string();
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"rank", "--roots", folder.path().string(), "--db", db, letter.string()},
             {"index", "--db", db, letter.string()},
             {"search", "--db", db, "Rechnung"},
             {"record", "--db", db, "--firma", "A", "--typ", "B", "--folder", folder.path().string()}}) {
        const BenchRun run = bench(args);
        // 1 is a failure while working; wrong arguments end with 2, as the next test checks.
        EXPECT_EQ(run.exitCode, 1) << args.front();
        ASSERT_FALSE(run.lines.empty()) << args.front();
        // Looks at the last line only, since a command may print results before it fails.
        EXPECT_TRUE(run.lines.back().contains("error")) << run.lines.back().dump();
    }
}

TEST(FildorBench, BadNumbersAreUsageErrors) {
    TemporaryFolder folder;
    const auto letter = folder.writeFile("brief.txt", kLetter);
    // Each row is command, option, bad value, in that order; the checks below rely on those
    // positions. Covered are words, a number with trailing letters, a half-valid page range, a
    // value beyond 32 bits (99999999999 against 2147483647), and negative or zero counts.
    for (const auto& args : std::vector<std::vector<std::string>>{{"rules", "--iterations", "zehn"},
                                                                  {"rules", "--iterations", "99999999999"},
                                                                  {"extract", "--repeat", "3x", letter.string()},
                                                                  {"extract", "--pages", "1-b", letter.string()},
                                                                  {"bench-scan", "--iterations", "-1"},
                                                                  {"bench-search", "--common", "viel"},
                                                                  {"folders-churn", "--seconds", "zwei"},
                                                                  {"share-listing", "--files", "tausend"},
                                                                  {"share-listing", "--rounds", "0"},
                                                                  {"starts", "--side-by-side", "0"}}) {
        const BenchRun run = bench(args);
        EXPECT_EQ(run.exitCode, 2) << args[0] << " " << args[2];
        // Exactly one line: the arguments are refused before any work prints something.
        ASSERT_EQ(run.lines.size(), 1u) << args[0] << " " << args[2];
        EXPECT_EQ(run.lines[0]["bench"], args[0]);
        // The message has to name the option, so that the user sees which of several was wrong.
        EXPECT_NE(run.lines[0]["error"].get<std::string>().find(args[1]), std::string::npos);
    }
}

TEST(FildorBench, ExtractAndAnalyzePrintTheSameDate) {
    TemporaryFolder folder;
    const auto pdf = folder / "brief.pdf";
    testing::writePdf(pdf, {testing::textPage({"Stadtwerke Beispiel GmbH", "Rechnung", "Datum: 14.03.2025"})});

    const BenchRun extract = bench({"extract", pdf.string()});
    ASSERT_EQ(extract.lines.size(), 1u);
    // The German 14.03.2025 is printed in ISO order, year first.
    EXPECT_EQ(extract.lines[0]["fields"]["datum"], "2025-03-14");

    const BenchRun analyze = bench({"analyze", "--engine", "rules", pdf.string()});
    ASSERT_FALSE(analyze.lines.empty());
    // analyze prints a line for each stage; the fields are in the last one.
    EXPECT_EQ(analyze.lines.back()["fields"]["datum"], "2025-03-14");
}

TEST(FildorBench, AnalyzeReadsTextFilesAndTakesOnlyFoldersAsRoots) {
    TemporaryFolder folder;
    const auto root = folder.makeFolder("Ablage");
    folder.makeFolder("Ablage/Auto");
    folder.makeFolder("Ablage/Garten");
    const auto letter = folder.writeFile("brief.txt", kLetter);

    // The letter follows --roots directly, behind the root folder. As it is a file, it has to be
    // taken as the document and not as another root.
    const BenchRun run = bench({"analyze", "--engine", "rules", "--roots", root.string(), letter.string()});
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 3u) << "reading, analyzing, ready";
    EXPECT_EQ(run.lines[1]["text_chars"], kLetter.size() - 1) << "one umlaut, two bytes";
    EXPECT_EQ(run.lines[2]["fields"]["datum"], "2025-03-14");
    ASSERT_FALSE(run.lines[2]["folders"].empty());
    // "Auto" sorts before "Garten", so the first place must come from the letter's subject and not
    // from the order of names.
    EXPECT_EQ(run.lines[2]["folders"][0]["path"], (root / "Garten").string());
}

TEST(FildorBench, RankUsesTheDocumentTextAsThePipelineDoes) {
    TemporaryFolder folder;
    const auto root = folder.makeFolder("Ablage");
    folder.makeFolder("Ablage/Bank");
    folder.makeFolder("Ablage/Kfz");
    folder.makeFolder("Ablage/Versicherung");
    // Only the text names the folder: "kfz" is in no field and no keyword the rules find.
    const auto note = folder.writeFile(
        "notiz.txt",
        "Stadtwerke Beispiel GmbH\nRechnung\nDie Rechnung betrifft das kfz und den Strom. Rechnung Strom Beispiel.\n");

    const BenchRun run = bench({"rank", "--roots", root.string(), note.string()});
    ASSERT_EQ(run.lines.size(), 2u);
    ASSERT_FALSE(run.lines[1]["folders"].empty());
    EXPECT_EQ(run.lines[1]["folders"][0]["path"], (root / "Kfz").string());
    // "Bank" sorts before "Kfz", and a score above zero shows that a match put the folder first.
    EXPECT_GT(run.lines[1]["folders"][0]["score"].get<double>(), 0.0);
}

// The program's windows with a few documents arriving: the command runs to the end and prints
// every figure it promises, with the panel shown during the intake and with it hidden.
TEST(FildorBench, UiIntakePrintsItsFigures) {
    for (const std::string panel : {"shown", "hidden"}) {
        const BenchRun run = bench({"ui-intake", "--docs", "3", "--panel", panel});
        EXPECT_EQ(run.exitCode, 0) << panel;
        ASSERT_EQ(run.lines.size(), 1u) << panel;
        const json& line = run.lines[0];
        EXPECT_EQ(line["bench"], "ui-intake");
        EXPECT_EQ(line["docs"], 3);
        EXPECT_EQ(line["panel"], panel);
        // Checked along with the dumped line, so a run that gave up half way shows how far it
        // came.
        EXPECT_EQ(line["complete"], true) << line.dump();
        for (const char* field : {"first_ready_ms", "all_ready_ms", "peak_rss_mb", "rss_after_mb"})
            EXPECT_GT(line[field].get<double>(), 0.0) << field << " " << line.dump();
        EXPECT_GT(line["threads_peak"].get<int>(), 1) << line.dump();
        EXPECT_GT(line["open_files_peak"].get<int>(), 2) << line.dump();
        // With a hidden panel there is nothing to measure, so its longest show time has to be
        // null; a 0 would read like a very fast one.
        if (panel == "shown") {
            EXPECT_GE(line["panel_shows"].get<int>(), 1) << line.dump();
            EXPECT_GT(line["panel_show_ms_max"].get<double>(), 0.0) << line.dump();
        } else {
            EXPECT_EQ(line["panel_shows"], 0);
            EXPECT_TRUE(line["panel_show_ms_max"].is_null());
        }
        // Only the presence of the scroll figures is required, not a value.
        EXPECT_TRUE(line.contains("scroll_step_ms_median") && line.contains("scroll_step_ms_max")) << line.dump();
    }
}

// A listing round of a share with its files: every figure it promises, and the file added before
// the last round found.
TEST(FildorBench, ShareListingPrintsItsFigures) {
    // On a local folder given the FUSE type, and (where FUSE mounts can be made) on a real mount
    // that passes no inode numbers.
    std::vector<std::vector<std::string>> runs{{"share-listing", "--files", "30", "--rounds", "3"}};
    // Both the device and the mount helper are needed for the second run; elsewhere only the local
    // folder is tested.
    if (std::filesystem::exists("/dev/fuse") && std::system("command -v fusermount3 >/dev/null 2>&1") == 0)
        runs.push_back({"share-listing", "--files", "30", "--rounds", "3", "--mount", "plain"});
    for (const auto& args : runs) {
        const BenchRun run = bench(args);
        ASSERT_EQ(run.lines.size(), 1u);
        const json& line = run.lines[0];
        // A machine that has /dev/fuse but allows no mount (a container without the right).
        if (args.size() > 5 && line.contains("error") &&
            line["error"].get<std::string>().find("could not be made") != std::string::npos)
            continue;
        // Stands after the skip above, because a machine that refuses the mount is no failure of
        // the tool.
        EXPECT_EQ(run.exitCode, 0) << line.dump();
        EXPECT_EQ(line["bench"], "share-listing");
        EXPECT_EQ(line["files"], 30);
        EXPECT_EQ(line["rounds"], 3);
        // The plain run has five arguments, the one with --mount has seven, so the size tells them
        // apart.
        EXPECT_EQ(line["mount"], args.size() > 5 ? "plain" : "none");
        // Zero is allowed here, unlike in the intake figures: a round over 30 files may be too
        // short to measure.
        for (const char* field : {"mark_ms", "list_ms_median", "list_ms_max", "round_ms_median", "round_ms_max",
                                  "main_thread_ms_median", "main_thread_ms_max"})
            EXPECT_GE(line[field].get<double>(), 0.0) << field << " " << line.dump();
        EXPECT_EQ(line["found_new"], true) << line.dump();
    }
}

// Two starts of the program with letters arriving: both end cleanly, and the line says so.
TEST(FildorBench, StartsCountsTheStartsThatEndedCleanly) {
    const BenchRun run = bench({"starts", "--runs", "2", "--side-by-side", "2", "--letters", "3", "--at-work-ms", "500"});
    ASSERT_EQ(run.lines.size(), 1u);
    const json& line = run.lines[0];
    EXPECT_EQ(line["bench"], "starts");
    // Two runs were asked for, so two clean ones leave none for the other two counts.
    EXPECT_EQ(line["clean"], 2) << line.dump();
    EXPECT_EQ(line["died"], 0) << line.dump();
    EXPECT_EQ(line["ended_otherwise"], 0) << line.dump();
    EXPECT_EQ(run.exitCode, 0);
}

TEST(FildorBench, UiIntakeRejectsUnknownArguments) {
    // Zero documents is a number but leaves nothing to measure, and "halb" is neither of the two
    // panel settings.
    for (const auto& args : std::vector<std::vector<std::string>>{{"ui-intake", "--docs", "0"},
                                                                  {"ui-intake", "--panel", "halb"}}) {
        const BenchRun run = bench(args);
        EXPECT_EQ(run.exitCode, 2) << args[2];
        ASSERT_EQ(run.lines.size(), 1u) << args[2];
        EXPECT_TRUE(run.lines[0].contains("error"));
    }
}

}  // namespace
}  // namespace fildor
