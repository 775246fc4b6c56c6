/*
 * Exercises the document store against real SQLite files in temporary folders, first its pure
 * formatting helpers, then reading and writing, then what happens when a file is opened in a bad
 * state. The fixture tests share one store on a fresh file with a clock they move by hand, so
 * order by time is exact. The opening tests build their own stores, since they must close, damage,
 * lock or re-mode the file between one store and the next. A second raw SQLite connection to the
 * same file counts rows behind the store's back and plants states for it to meet. Expected results
 * are checked through the store's reads, the raw row counts and the bytes and modes of the files
 * on disk.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/Store.h"
#include "support/FakeClock.h"
#include "support/TemporaryFolder.h"
#include "support/WithoutFileOverride.h"
#include "support/WritingProcess.h"

namespace fildor {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::TemporaryFolder;
using testing::WritingProcess;

// A whole second, so nothing is lost when times are cut to milliseconds. The names of set-aside
// files expected further down are spelled from this instant, so changing it means changing them
// too.
const auto kStart = std::chrono::system_clock::time_point(std::chrono::seconds(1'741'943'107));

// Raw access to the same file, for rows and damage the store itself never writes.
class RawDatabase {
public:
    // A failed open is not reported here; it shows at the first statement, which then does not
    // return SQLITE_OK.
    explicit RawDatabase(const std::filesystem::path& path) { sqlite3_open(path.c_str(), &db_); }
    ~RawDatabase() { sqlite3_close(db_); }
    // Returns void because the fatal gtest assertions need that. A failure ends this function and
    // marks the test failed, but the calling test runs on.
    void execute(const std::string& sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    }
    // Gives -1 when the table does not exist: the prepare fails, the statement stays null and the
    // step yields no row. A missing table therefore cannot pass for an empty one. The name is
    // pasted into the SQL because a table name cannot be bound as a parameter.
    long long count(const std::string& table) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, ("SELECT COUNT(*) FROM " + table).c_str(), -1, &statement, nullptr);
        long long result = -1;
        if (sqlite3_step(statement) == SQLITE_ROW) result = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return result;
    }

private:
    sqlite3* db_ = nullptr;
};

// Each test gets its own instance, hence an empty database and a clock back at the start time.
class StoreTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, not in the order written here. The folder
    // and the clock must stay declared before the store, so that they exist when it opens its file
    // and are still there when it is destroyed.
    StoreTest() : clock(kStart), store(tmp / "fildor.sqlite", clock) {}
    TemporaryFolder tmp;
    FakeClock clock;
    Store store;
};

// Keeps the order of the candidates, so comparing with a list checks the ranking as well as the
// matches.
std::vector<std::string> candidatePaths(const std::vector<DocCandidate>& candidates) {
    std::vector<std::string> out;
    for (const auto& c : candidates) out.push_back(c.path);
    return out;
}

TEST(StoreFormats, TimestampsAndEmbeddings) {
    const Date date = Date(std::chrono::sys_days(std::chrono::year(2025) / 3 / 14).time_since_epoch() + 9h + 5min +
                           7s + 250ms);
    EXPECT_EQ(Store::formatTimestamp(date), "2025-03-14 09:05:07.250");
    EXPECT_EQ(Store::parseTimestamp("2025-03-14 09:05:07.250"), date);
    // A day without a time is refused, not read as midnight.
    EXPECT_FALSE(Store::parseTimestamp("2025-03-14"));
    // The shape is right but the day does not exist; it must not roll over into March.
    EXPECT_FALSE(Store::parseTimestamp("2025-02-30 00:00:00.000"));
    // The zero time point is a valid date and is written as the epoch, not as an empty string.
    EXPECT_EQ(Store::formatTimestamp(Date{}), "1970-01-01 00:00:00.000");

    const std::vector<float> vector{1.5f, -2.0f, 0.0f};
    const auto blob = Store::encodeEmbedding(vector);
    // Three floats of four bytes each. The format has no length prefix, so the size of the blob
    // alone tells how many values it holds.
    EXPECT_EQ(blob.size(), 12u);
    EXPECT_EQ(blob[0], 0x00);
    EXPECT_EQ(blob[3], 0x3F);  // 1.5f = 0x3FC00000, little-endian
    EXPECT_EQ(Store::decodeEmbedding(blob), vector);
    // An empty blob is an empty vector, which is a different answer from the missing value given
    // for a malformed one.
    EXPECT_EQ(Store::decodeEmbedding({}), std::vector<float>{});
    // Thirteen bytes are not a whole number of floats, so the entire blob is refused instead of
    // its first three values being returned.
    auto odd = blob;
    odd.push_back(1);
    EXPECT_FALSE(Store::decodeEmbedding(odd));
    // Encoding does not check the values; the NaN is caught on decoding, and one bad value rejects
    // the whole vector.
    EXPECT_FALSE(Store::decodeEmbedding(Store::encodeEmbedding({1.0f, std::numeric_limits<float>::quiet_NaN()})));
}

TEST(StoreFormats, MatchExpressionQuotesEveryTerm) {
    // The star behind the closing quote makes each term match word beginnings, and OR lets a
    // document match with just one of them.
    EXPECT_EQ(Store::matchExpression({"endet", "mobilfunkvertrag"}), "\"endet\"* OR \"mobilfunkvertrag\"*");
    // A quote inside a term is doubled, as FTS5 strings require; left single it would end the
    // string early and turn the rest into query syntax.
    EXPECT_EQ(Store::matchExpression({"a\"b"}), "\"a\"\"b\"*");
    // Lowercasing has to cover the umlaut too, or the same company in another spelling would learn
    // under a second key. The bar stays even when the company is empty, so a type alone keeps a
    // key of its own.
    EXPECT_EQ(Store::learningKey("Müller GmbH", "Rechnung"), "müller gmbh|rechnung");
    EXPECT_EQ(Store::learningKey("", "Rechnung"), "|rechnung");
}

TEST_F(StoreTest, ReindexingReplacesTheDocumentAndItsFullTextRow) {
    store.index("1", "/D/Telekom.pdf", "Telekom Mobilfunkvertrag", "Telekom", "Vertrag", std::nullopt, std::nullopt);
    store.index("2", "/D/Strom.pdf", "Stadtwerke Strom Abschlag", "Stadtwerke", "Rechnung", std::nullopt, std::nullopt);
    store.index("3", "/D/Bescheid.pdf", "Finanzamt Bescheid", "Finanzamt", "Bescheid", std::nullopt, std::nullopt);
    // The same id with a new path. The text is unchanged, so a leftover full-text row would match
    // "strom" a second time, or show up in the raw count below as a fourth row.
    store.index("2", "/D/Strom neu.pdf", "Stadtwerke Strom Abschlag", "Stadtwerke", "Rechnung", std::nullopt,
                std::nullopt);
    const auto found = store.searchCandidates("strom");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, "/D/Strom neu.pdf");
    EXPECT_EQ(found[0].firma, "Stadtwerke");
    EXPECT_EQ(found[0].typ, "Rechnung");
    EXPECT_EQ(found[0].text, "Stadtwerke Strom Abschlag");
    RawDatabase raw(tmp / "fildor.sqlite");
    EXPECT_EQ(raw.count("dokumente"), 3);
    EXPECT_EQ(raw.count("dokumente_fts"), 3);
}

TEST_F(StoreTest, SearchMatchesWordBeginningsFoldsCaseAndDiacriticsAndCutsSnippets) {
    // The searched words stand 41 words into the text and 40 words before its end, so an excerpt
    // around them has to be cut on both sides.
    std::string longText = "Anfang";
    for (int i = 0; i < 40; ++i) longText += " Wort" + std::to_string(i);
    longText += " Mobilfunkvertrag Müller Ende";
    for (int i = 0; i < 40; ++i) longText += " Füll" + std::to_string(i);
    store.index("1", "/D/lang.pdf", longText, "", "", std::nullopt, std::nullopt);
    store.index("2", "/D/kurz.pdf", "Abschlag Strom", "", "", std::nullopt, std::nullopt);

    // The query differs in case and stops in the middle of the word; the next line leaves out the
    // umlaut dots. Both still reach the long document.
    EXPECT_EQ(candidatePaths(store.searchCandidates("MOBILFUNK")), std::vector<std::string>{"/D/lang.pdf"});
    EXPECT_EQ(candidatePaths(store.searchCandidates("muller")), std::vector<std::string>{"/D/lang.pdf"});
    EXPECT_EQ(candidatePaths(store.searchCandidates("Strom oder Müller")).size(), 2u);
    const auto hit = store.searchCandidates("mobilfunkvertrag");
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_NE(hit[0].snippet.find("Mobilfunkvertrag"), std::string::npos);
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the excerpt begins with the ellipsis that marks text cut off in front.
    EXPECT_EQ(hit[0].snippet.rfind(" … ", 0), 0u);
    EXPECT_LT(hit[0].snippet.size(), longText.size());
    // A limit of zero means no results, not an unlimited search.
    EXPECT_EQ(store.searchCandidates("strom", 0).size(), 0u);
}

TEST_F(StoreTest, QueriesOfStopWordsOrHostileTextNeverFail) {
    store.index("1", "/D/near.pdf", "near and or not Strom \"Zitat\"", "", "", std::nullopt, std::nullopt);
    // When nothing is left to look for after the stop words are taken out, the result is empty. An
    // empty match expression would be a syntax error in FTS5.
    EXPECT_TRUE(store.searchCandidates("wann ist es").empty());
    EXPECT_TRUE(store.searchCandidates("").empty());
    // Quotes, stars, brackets, carets, column filters and operators all mean something in FTS5
    // query syntax. Control bytes, SQL and invalid UTF-8 join them, because a query is whatever
    // the user types or pastes.
    const char* hostile[] = {"\"", "\"\"\"", "*", "strom*", "NEAR(strom zitat)", "strom AND", "OR OR",
                             "(strom", "strom)", "NOT", "^strom", "pfad:strom", "\x01\x02", "'; DROP TABLE dokumente; --",
                             "{pfad text}: strom", "strom + zitat", "ⅻⅻ", "\xff\xfe invalid utf8"};
    for (const char* query : hostile) EXPECT_NO_THROW(store.searchCandidates(query)) << query;
    // The operator is not executed but read as words, so the document is found by the words inside
    // the brackets. The SQL below is treated alike, and the search after it shows that the table
    // still stands.
    EXPECT_EQ(candidatePaths(store.searchCandidates("NEAR(strom zitat)")), std::vector<std::string>{"/D/near.pdf"});
    EXPECT_EQ(candidatePaths(store.searchCandidates("'; DROP TABLE strom; --")),
              std::vector<std::string>{"/D/near.pdf"});
    EXPECT_EQ(candidatePaths(store.searchCandidates("\"Zitat\" AND")), std::vector<std::string>{"/D/near.pdf"});
}

// A pasted query that repeats its words (a line copied a thousand times) asks for each word once:
// the full-text engine's work grows with the square of the terms it is given. What it finds, in
// which order and with which excerpt, is what the words given once find.
TEST_F(StoreTest, RepeatedTermsAreLookedForOnce) {
    // Terms are compared after lowercasing and without punctuation, and each keeps the place of
    // its first appearance: six words go in, three come out.
    EXPECT_EQ(Store::matchExpression(DocSearch::terms("Rechnung Strom rechnung RECHNUNG, Strom! Abschlag")),
              "\"rechnung\"* OR \"strom\"* OR \"abschlag\"*");

    store.index("1", "/D/Strom.pdf", "Stadtwerke Rechnung Strom Abschlag 127,56 Euro", "Stadtwerke", "Rechnung",
                std::nullopt, std::nullopt);
    store.index("2", "/D/Telefon.pdf", "Telekom Rechnung Mobilfunk Rechnungsnummer 55", "Telekom", "Rechnung",
                std::nullopt, std::nullopt);
    store.index("3", "/D/Gas.pdf", "Stadtwerke Abschlag Gas", "Stadtwerke", "Abschlag", std::nullopt, std::nullopt);
    store.index("4", "/D/Bescheid.pdf", "Finanzamt Bescheid", "Finanzamt", "Bescheid", std::nullopt, std::nullopt);
    // 4001 words that boil down to the same three terms, in the same order, as the short query
    // below.
    std::string pasted;
    for (int i = 0; i < 2000; ++i) pasted += "Rechnung Strom ";
    pasted += "Abschlag";
    const auto once = store.searchCandidates("Rechnung Strom Abschlag");
    const auto repeated = store.searchCandidates(pasted);
    // The fourth document shares no term with the query. Without this check two equally empty
    // results would satisfy the comparisons that follow, and a differing count would make the
    // indexing in the loop unsafe.
    ASSERT_EQ(candidatePaths(once).size(), 3u);
    ASSERT_EQ(candidatePaths(repeated), candidatePaths(once));
    for (std::size_t i = 0; i < once.size(); ++i) EXPECT_EQ(repeated[i].snippet, once[i].snippet) << once[i].path;
}

TEST_F(StoreTest, FilingIsLearnedAsHistoryRecipientAndEarlierName) {
    // One call feeds three kinds of later suggestion: the folder, the recipient's address and the
    // name given to the file.
    store.recordFiling("Telekom", "Rechnung", "/D/Telefon", "Vorschlag", "Telekom Rechnung März",
                       std::string("rechnung@telekom.example"));
    const auto history = store.history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].folder, "/D/Telefon");
    EXPECT_EQ(history[0].key, "telekom|rechnung");
    // Stored timestamps carry milliseconds, so the clock's finer type is cut down before
    // comparing.
    EXPECT_EQ(history[0].date, std::chrono::time_point_cast<std::chrono::milliseconds>(kStart));
    // The company is looked up through the lowercased form, so both spellings reach the same
    // entry.
    EXPECT_EQ(store.recipients("telekom"), std::vector<std::string>{"rechnung@telekom.example"});
    EXPECT_EQ(store.recipients("Telekom"), std::vector<std::string>{"rechnung@telekom.example"});
    EXPECT_EQ(store.previousNames("Telekom", 5), std::vector<std::string>{"Telekom Rechnung März"});
    EXPECT_EQ(store.previousNames("telekom", 5), std::vector<std::string>{"Telekom Rechnung März"});
}

TEST_F(StoreTest, FilingWithoutAddressWritesNoRecipient) {
    store.recordFiling("A", "B", "/x", "", "Name eins");
    // An address that is present but empty counts like one that was left out; otherwise a blank
    // recipient would be offered later.
    store.recordFiling("A", "B", "/x", "", "Name zwei", std::string());
    RawDatabase raw(tmp / "fildor.sqlite");
    EXPECT_EQ(raw.count("recipients"), 0);
    EXPECT_EQ(raw.count("history"), 2);
    EXPECT_EQ(raw.count("corrections"), 2);
}

TEST_F(StoreTest, EarlierNamesNewestFirstEvenWhenANameWasFiledTwice) {
    store.recordFiling("", "", "/x", "", "Rechnung A");
    // Moves the clock so that the three filings have clearly different times; with equal times
    // "newest first" would decide nothing.
    clock.advance(24h * 31);
    store.recordFiling("", "", "/x", "", "Rechnung B");
    clock.advance(24h * 31);
    store.recordFiling("", "", "/x", "", "Rechnung A");
    // The name filed twice appears once, at the place of its latest filing. Ranked by its first
    // filing it would come behind the other one.
    EXPECT_EQ(store.previousNames("Rechnung", 5), (std::vector<std::string>{"Rechnung A", "Rechnung B"}));
    EXPECT_EQ(store.previousNames("Rechnung", 1), std::vector<std::string>{"Rechnung A"});
    // One letter is too little to go by, and so is an empty beginning: both give nothing instead
    // of nearly every name.
    EXPECT_TRUE(store.previousNames("R", 5).empty());
    EXPECT_TRUE(store.previousNames("", 5).empty());
    // Both names come back although neither begins with a percent sign.
    EXPECT_EQ(store.previousNames("%ung", 5).size(), 2u);
    EXPECT_TRUE(store.previousNames("Brief", 5).empty());
}

TEST_F(StoreTest, RecipientsByUseThenRecency) {
    // Three uses, then two, then one each for the last pair, always a second apart. Use decides
    // first; only the two addresses used once need the time to settle their order.
    for (int i = 0; i < 3; ++i) {
        store.recordRecipient("Firma", "oft@example.org");
        clock.advance(1s);
    }
    for (int i = 0; i < 2; ++i) {
        store.recordRecipient("Firma", "neu@example.org");
        clock.advance(1s);
    }
    // Recorded under other spellings of the company, yet counted with it, since the key ignores
    // case.
    store.recordRecipient("FIRMA", "einmal-alt@example.org");
    clock.advance(1s);
    store.recordRecipient("firma", "einmal-neu@example.org");
    store.recordRecipient("andere", "fremd@example.org");
    // Three addresses are returned out of four: of the two used once, the older falls away. The
    // address of the other company is absent although it was recorded last.
    EXPECT_EQ(store.recipients("Firma"),
              (std::vector<std::string>{"oft@example.org", "neu@example.org", "einmal-neu@example.org"}));
    EXPECT_TRUE(store.recipients("niemand").empty());
}

TEST_F(StoreTest, HistoryIsNewestFirstAndBounded) {
    {
        // 2000 older filings written in one go, one second apart, the oldest first.
        RawDatabase raw(tmp / "fildor.sqlite");
        // Wrapped in one transaction, because a commit for every row would make 2000 inserts slow.
        std::string sql = "BEGIN;";
        for (int i = 0; i < 2000; ++i) {
            // Row i is dated i seconds after one hour before the start time. The last, row 1999,
            // lies 3600 - 1999 = 1601 seconds before it, so the filing made through the store is
            // the newest of all.
            const Date date = std::chrono::time_point_cast<std::chrono::milliseconds>(kStart - 1h + std::chrono::seconds(i));
            sql += "INSERT INTO history(key,folder,date) VALUES('f|t','/ordner/" + std::to_string(i) + "','" +
                   Store::formatTimestamp(date) + "');";
        }
        raw.execute(sql + "COMMIT;");
    }
    store.recordFiling("f", "t", "/ordner/neu", "", "n");
    const auto history = store.history();
    // There are 2001 filings and 2000 are returned. The one left out must be the oldest,
    // /ordner/0, which is why the list ends with /ordner/1.
    ASSERT_EQ(history.size(), 2000u);
    EXPECT_EQ(history.front().folder, "/ordner/neu");
    EXPECT_EQ(history[1].folder, "/ordner/1999");
    EXPECT_EQ(history.back().folder, "/ordner/1");
}

TEST_F(StoreTest, AFailingWriteLeavesEverythingAsItWas) {
    RawDatabase raw(tmp / "fildor.sqlite");
    // Takes away one of the tables a filing writes to, so that the call fails partway and not at
    // its start.
    raw.execute("DROP TABLE corrections");
    EXPECT_FALSE(store.recordFiling("Telekom", "Rechnung", "/D/Telefon", "", "Name", std::string("a@b.example")));
    EXPECT_FALSE(store.lastWriteRefused()) << "a write that cannot succeed is not one to make again";
    // The tables that could have been written are empty as well: the filing is one transaction and
    // is rolled back whole.
    EXPECT_EQ(raw.count("history"), 0);
    EXPECT_EQ(raw.count("recipients"), 0);
    EXPECT_TRUE(store.history().empty());
    EXPECT_TRUE(store.previousNames("Name", 5).empty());
}

TEST_F(StoreTest, EmbeddingsRoundTripAndBadOnesReadAsNone) {
    const std::vector<float> vector{0.25f, -0.5f, 1.0f};
    store.index("1", "/D/a.pdf", "Strom eins", "", "", std::nullopt, vector);
    store.index("2", "/D/b.pdf", "Strom zwei", "", "", std::nullopt, std::nullopt);
    store.index("3", "/D/c.pdf", "Strom drei", "", "", std::nullopt, vector);
    store.index("4", "/D/d.pdf", "Strom vier", "", "", std::nullopt, vector);
    RawDatabase raw(tmp / "fildor.sqlite");
    // Six bytes hold one and a half floats, so the length alone gives this blob away.
    raw.execute("UPDATE dokumente SET embedding = x'0000803F0000' WHERE fileid = '3'");
    // These bytes are sound, but they belong to another version of the embedding. Vectors of
    // different versions cannot be compared, so this one reads as missing.
    raw.execute("UPDATE dokumente SET embedding_version = 99 WHERE fileid = '4'");
    // Leaves company, type and embedding unset, as a row from elsewhere might. The text columns
    // must come back as empty strings.
    raw.execute("INSERT INTO dokumente(fileid,pfad,text) VALUES('5','/D/e.pdf','Strom fünf')");
    // The full-text row is added under the document's own rowid, which is what ties the two tables
    // together.
    raw.execute("INSERT INTO dokumente_fts(rowid,pfad,text) SELECT rowid,pfad,text FROM dokumente WHERE fileid='5'");
    std::map<std::string, DocCandidate> byPath;
    // Collected by path because the order of the five is of no interest here. Looking up a missing
    // path in a map would create an empty candidate that passes the checks for no embedding, so
    // the size is asserted first.
    for (auto& c : store.searchCandidates("strom")) byPath[c.path] = c;
    ASSERT_EQ(byPath.size(), 5u);
    EXPECT_EQ(byPath["/D/a.pdf"].embedding, vector);
    EXPECT_FALSE(byPath["/D/b.pdf"].embedding);
    EXPECT_FALSE(byPath["/D/c.pdf"].embedding);
    EXPECT_FALSE(byPath["/D/d.pdf"].embedding);
    EXPECT_FALSE(byPath["/D/e.pdf"].embedding);
    EXPECT_EQ(byPath["/D/e.pdf"].firma, "");
    EXPECT_EQ(byPath["/D/e.pdf"].typ, "");
}

TEST_F(StoreTest, UpdatePathKeepsTheOldFullTextRow) {
    store.index("1", "/D/Alt/Rechnung.pdf", "Strom", "", "", std::nullopt, std::nullopt);
    store.updatePath("1", "/D/Neu/Rechnung.pdf");
    EXPECT_EQ(candidatePaths(store.searchCandidates("strom")), std::vector<std::string>{"/D/Neu/Rechnung.pdf"});
    // The folder name "Alt" is gone from the document's path but still finds it: the move leaves
    // the full-text row as it was. The result nevertheless carries the new path.
    EXPECT_EQ(candidatePaths(store.searchCandidates("alt")), std::vector<std::string>{"/D/Neu/Rechnung.pdf"});
}

// A filed document waits in a note until its entry is written; the entry, a move and a drop act
// on the note, and notes outlive the store.
TEST_F(StoreTest, NotesOfDocumentsStillToBeIndexed) {
    // The last number needs a 64-bit integer column; passed through a double it would come back
    // rounded and the comparison below would fail.
    const PendingIndex strom{"1:11", "/D/Strom.pdf", "Stromrechnung März", "Stadtwerke", "Rechnung", "Strom",
                             Date(std::chrono::milliseconds(1'741'900'000'000)), 2875,
                             1'741'900'000'123'456'789};
    // The counterpart with nearly everything empty: no date, and the trailing fields left at their
    // defaults. It has to come back equal too.
    const PendingIndex telefon{"1:12", "/D/Telefon.pdf", "", "", "", "", std::nullopt};
    EXPECT_TRUE(store.unindexed().empty());
    ASSERT_TRUE(store.noteUnindexed(strom));
    // Notes are listed oldest first, so the two need different times.
    clock.advance(1s);
    ASSERT_TRUE(store.noteUnindexed(telefon));
    EXPECT_EQ(store.unindexed(), (std::vector<PendingIndex>{strom, telefon}));

    // Noted again (filed again before it was indexed): one note, the newer one.
    PendingIndex refiled = strom;
    refiled.path = "/D/Strom 2.pdf";
    ASSERT_TRUE(store.noteUnindexed(refiled));
    PendingIndex moved = telefon;
    moved.path = "/Scans/Telefon.pdf";
    ASSERT_TRUE(store.updatePath("1:12", moved.path));
    // Noting a document again moves it to the end of the list, while changing a path leaves the
    // note where it was. The clock has not moved since the second note, so this order must hold
    // for equal times as well.
    EXPECT_EQ(store.unindexed(), (std::vector<PendingIndex>{moved, refiled}));

    // Writing the entry removes the note of the same id. If the note stayed, the document would be
    // indexed again and again.
    ASSERT_TRUE(store.index("1:11", "/D/Strom 2.pdf", "Stromrechnung", "Stadtwerke", "Rechnung", std::nullopt,
                            std::nullopt));
    ASSERT_EQ(store.unindexed().size(), 1u);
    EXPECT_EQ(store.unindexed().front().fileID, "1:12");
    store.close();

    // A second store on the same file finds the remaining note, so it was in the database and not
    // just in memory.
    Store again(tmp / "fildor.sqlite", clock);
    ASSERT_EQ(again.unindexed().size(), 1u);
    EXPECT_TRUE(again.forgetUnindexed("1:12"));
    EXPECT_TRUE(again.unindexed().empty());
}

// Every write says whether it wrote: once the store is closed (threads still at work when the
// program ends) writes give false and reads nothing, and nothing throws.
TEST_F(StoreTest, AClosedStoreWritesNothingAndSaysSo) {
    const PendingIndex note{"1:11", "/D/Strom.pdf", "", "", "", "", std::nullopt};
    // These writes succeed first, so that the empty reads at the end can come only from the
    // closing and not from a database that never held anything.
    ASSERT_TRUE(store.recordFiling("Telekom", "Rechnung", "/D/Telefon", "", "Telekom Rechnung"));
    ASSERT_TRUE(store.recordRecipient("Telekom", "a@b.example"));
    ASSERT_TRUE(store.noteUnindexed(note));
    ASSERT_TRUE(store.index("1:11", "/D/Strom.pdf", "Strom", "", "", std::nullopt, std::nullopt));
    store.close();
    EXPECT_FALSE(store.recordFiling("Telekom", "Rechnung", "/D/Telefon", "", "Telekom Rechnung"));
    EXPECT_FALSE(store.recordRecipient("Telekom", "a@b.example"));
    EXPECT_FALSE(store.noteUnindexed(note));
    EXPECT_FALSE(store.index("1:11", "/D/Strom.pdf", "Strom", "", "", std::nullopt, std::nullopt));
    EXPECT_FALSE(store.updatePath("1:11", "/D/Strom 2.pdf"));
    EXPECT_FALSE(store.forgetUnindexed("1:11"));
    EXPECT_FALSE(store.lastWriteRefused()) << "a closed store never writes again";
    EXPECT_TRUE(store.history().empty());
    EXPECT_TRUE(store.searchCandidates("strom").empty());
    EXPECT_TRUE(store.unindexed().empty());
}

TEST_F(StoreTest, SearchFeedsTheFusedRankingAndTheAnswerContext) {
    const struct {
        const char* id;
        const char* path;
        const char* text;
    } documents[] = {
        {"1", "/D/2025-03-01 Telekom Mobilfunkvertrag.pdf",
         "Telekom Deutschland Mobilfunkvertrag Laufzeit 24 Monate endet am 30.06.2026"},
        {"2", "/D/2025-04-02 Stadtwerke Rechnung Strom.pdf", "Stadtwerke Rechnung Strom Abschlag 127,56 Euro"},
        {"3", "/D/2024-11-11 Finanzamt Bescheid.pdf", "Finanzamt Bescheid Einkommensteuer 2023 Erstattung"},
    };
    for (const auto& d : documents) store.index(d.id, d.path, d.text, "", "", std::nullopt, DocSearch::embed(d.text));
    const std::string question = "Wann endet mein Mobilfunkvertrag?";
    // The search fetches a generous 50 candidates, which the ranking then narrows to at most 8; it
    // can reorder only what the search has let through.
    const auto candidates = store.searchCandidates(question, 50);
    const auto hits = DocSearch::rank(question, candidates, 8);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].path, "/D/2025-03-01 Telekom Mobilfunkvertrag.pdf");
    const auto context = DocSearch::context(hits, candidates);
    // The context numbers its sources from 1 and titles them with the file name, without folder
    // and extension, followed by the text on a new line. The full path does not appear.
    EXPECT_EQ(context.rfind("[1] 2025-03-01 Telekom Mobilfunkvertrag\nTelekom Deutschland", 0), 0u);
}

TEST(StoreOpening, MigrationRunsOnceAndDataSurvivesReopening) {
    TemporaryFolder tmp;
    {
        Store store(tmp / "db.sqlite");
        store.recordFiling("a", "b", "/x", "", "Name");
    }
    Store again(tmp / "db.sqlite");
    EXPECT_EQ(again.history().size(), 1u);
    RawDatabase raw(tmp / "db.sqlite");
    // One row for each migration step. The count stays the same after the second opening because
    // steps already recorded are passed over.
    EXPECT_EQ(raw.count("fildor_migrations"), 4);
    struct stat info {};
    ASSERT_EQ(::stat((tmp / "db.sqlite").c_str(), &info), 0);
    // The database holds the text of private documents, so group and others get no access at all.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(StoreOpening, NoFolderFailsWithAGermanMessage) {
    TemporaryFolder tmp;
    try {
        Store store(tmp / "fehlt/db.sqlite");
        // Reached only when nothing was thrown. The failure returns from the test without
        // throwing, so the handler below cannot swallow it.
        FAIL() << "opened a database in a missing folder";
    } catch (const AppError& error) {
        EXPECT_EQ(error.domain(), "sqlite");
        EXPECT_NE(error.description().find("Datenbank"), std::string::npos);
    }
    // The failed opening must not have created the missing folder along the way.
    EXPECT_FALSE(std::filesystem::exists(tmp / "fehlt"));
}

// Reads in binary mode, because the bytes of a damaged database are compared one for one. A file
// that cannot be opened reads as an empty string.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each text is padded to over 1500 characters, so the count sets the size of the file: 400 letters
// come to more than 600,000 bytes. The ids start at 0 on every call, so a second call on the same
// database replaces letters instead of adding more.
void indexLetters(Store& store, int count) {
    for (int i = 0; i < count; ++i) {
        store.index(std::to_string(i), "/D/Strom " + std::to_string(i) + ".pdf",
                    "Stromrechnung Nummer " + std::to_string(i) + " " + std::string(1500, 'x'), "Stadtwerke",
                    "Rechnung", std::nullopt, std::vector<float>(64, 0.125f));
    }
}

TEST(StoreOpening, ADamagedFileIsKeptAsideAndANewOneStarted) {
    TemporaryFolder tmp;
    const auto file = tmp / "db.sqlite";
    FakeClock clock(kStart);  // 2025-03-14 09:05:07 UTC
    // The damage is done while no store has the file open; the expected name is that of the file
    // the damaged one is moved to.
    struct Case {
        const char* name;
        std::function<void()> damage;
        const char* keptAs;
    };
    const std::vector<Case> cases{
        {"pages overwritten",
         [&] {
             {
                 // The inner block closes the store before the bytes are changed. An open store
                 // could still write over the damage or keep part of the data in its log.
                 Store store(file, clock);
                 indexLetters(store, 30);
             }
             std::fstream bytes(file, std::ios::binary | std::ios::in | std::ios::out);
             const auto size = static_cast<std::streamoff>(std::filesystem::file_size(file));
             // Overwrites 256 bytes in every 512 across the middle half, leaving the file's header
             // intact. In a file of 80,000 bytes that means 79 strips, starting from offset
             // 20,000.
             for (std::streamoff at = size / 4; at < size * 3 / 4; at += 512) {
                 bytes.seekp(at);
                 bytes << std::string(256, '\xA5');
             }
         },
         "db-beschaedigt-20250314-090507.sqlite"},
        {"not a database", [&] { std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(4096, 'x'); },
         "db-beschaedigt-20250314-090507-2.sqlite"},
    };
    // Both cases use the same path, and the clock stands still between them. The second damaged
    // file would therefore get the name of the first, which must not be overwritten, hence the
    // "-2".
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        row.damage();
        // Taken before the store opens, since afterwards this path holds the new database.
        const std::string damaged = readAll(file);

        Store store(file, clock);
        ASSERT_TRUE(store.setAside());
        EXPECT_EQ(*store.setAside(), tmp / row.keptAs);
        // Byte for byte the same: the file is moved, not repaired or changed by the attempt to
        // open it.
        EXPECT_EQ(readAll(*store.setAside()), damaged);
        const auto notice = store.takeNotice();
        ASSERT_TRUE(notice);
        EXPECT_NE(notice->find(row.keptAs), std::string::npos) << *notice;
        EXPECT_NE(notice->find("beschädigt"), std::string::npos) << *notice;
        // The notice is handed out once, so the user is not told the same thing twice.
        EXPECT_FALSE(store.takeNotice());

        // The new database works and keeps what is written to it.
        indexLetters(store, 2);
        EXPECT_EQ(store.searchCandidates("stromrechnung").size(), 2u);
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    // Opens the healthy database left by the last round. Nothing may be set aside here, and the
    // two letters written in that round must still be found.
    Store sound(file, clock);
    EXPECT_FALSE(sound.setAside());
    EXPECT_FALSE(sound.takeNotice());
    EXPECT_EQ(sound.searchCandidates("stromrechnung").size(), 2u);
}

// The page-by-page check runs beside the start; what is asked of the store meanwhile waits for it:
// a write made at once lands in the new database, and the damaged file is kept as it was.
TEST(StoreOpening, WhatComesRightAfterOpeningWaitsForTheCheck) {
    TemporaryFolder tmp;
    const auto file = tmp / "db.sqlite";
    FakeClock clock(kStart);
    {
        Store store(file, clock);
        // A large file, so that the check has many pages to go through and the write further down
        // can really come while it is running.
        indexLetters(store, 400);
    }
    {
        std::fstream bytes(file, std::ios::binary | std::ios::in | std::ios::out);
        const auto size = static_cast<std::streamoff>(std::filesystem::file_size(file));
        // A single block in the middle, far from the header. The file opens normally, and the
        // damage shows only when that page is read.
        bytes.seekp(size / 2);
        bytes << std::string(4096, '\xA5');
    }
    const std::string damaged = readAll(file);

    Store store(file, clock);
    // Issued without waiting for the check. Had it gone into the damaged file, the set-aside copy
    // would differ from the bytes read above and the new history would be empty.
    store.recordFiling("Stadtwerke", "Rechnung", "/D/Strom", "", "Strom März");
    const auto keptAs = store.setAside();
    ASSERT_TRUE(keptAs);
    EXPECT_EQ(readAll(*keptAs), damaged);
    ASSERT_EQ(store.history().size(), 1u);
    EXPECT_EQ(store.history().front().folder, "/D/Strom");
    // The 400 letters stayed in the file that was set aside; none are carried over into the new
    // database.
    EXPECT_TRUE(store.searchCandidates("stromrechnung").empty());
    EXPECT_TRUE(store.takeNotice());

    // A sound file is left as it was by a store that goes away while its check still runs.
    for (int i = 0; i < 3; ++i) Store(file, clock);
    // The stores in the loop are temporaries that end with their statement, most likely in the
    // middle of the check. The filing is still there, so breaking off a check is not mistaken for
    // damage.
    EXPECT_EQ(Store(file, clock).history().size(), 1u);
}

// Where the damaged file cannot be renamed (here: its new name would be too long), it is left as
// it was, and the run works with a database in memory; the notice says so.
TEST(StoreOpening, ADamagedFileThatCannotBeSetAsideIsLeftAlone) {
    TemporaryFolder tmp;
    // The name has 240 + 7 = 247 characters. SQLite's longest suffix, "-journal", brings it to
    // exactly 255, the usual limit for a file name. The 28 characters of
    // "-beschaedigt-20250314-090507" would make 275, so opening works and only the renaming fails.
    const auto file = tmp / (std::string(240, 'd') + ".sqlite");
    FakeClock clock(kStart);
    {
        Store store(file, clock);
        indexLetters(store, 400);
    }
    {
        std::fstream bytes(file, std::ios::binary | std::ios::in | std::ios::out);
        bytes.seekp(static_cast<std::streamoff>(std::filesystem::file_size(file) / 2));
        bytes << std::string(4096, '\xA5');
    }
    const std::string damaged = readAll(file);

    Store store(file, clock);
    // This write succeeds although the file is unusable: it goes to the database in memory, from
    // which the reads below are answered.
    store.recordFiling("Stadtwerke", "Rechnung", "/D/Strom", "", "Strom März");
    EXPECT_FALSE(store.setAside());
    const auto notice = store.takeNotice();
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->find("vorläufigen Datenbank"), std::string::npos) << *notice;
    EXPECT_EQ(store.history().size(), 1u);
    EXPECT_EQ(store.previousNames("Strom", 5), std::vector<std::string>{"Strom März"});
    // Compared after the write, to show that nothing of this run reached the damaged file.
    EXPECT_EQ(readAll(file), damaged);
}

TEST(StoreOpening, AnotherProcessWritingStopsNeitherOpeningNorReading) {
    struct Case {
        const char* name;
        const char* journal;  // as the file was left
    };
    for (const Case& row : {Case{"write-ahead log", "wal"}, Case{"rollback journal of an older version", "delete"}}) {
        SCOPED_TRACE(row.name);
        TemporaryFolder tmp;
        const auto file = tmp / "db.sqlite";
        {
            Store store(file);
            indexLetters(store, 3);
            store.recordFiling("Stadtwerke", "Rechnung", "/D/Strom", "", "Strom März");
        }
        // The store has to be closed by now, since SQLite refuses to change the journal mode while
        // another connection uses the file. This temporary connection ends with the statement as
        // well.
        RawDatabase(file).execute(std::string("PRAGMA journal_mode=") + row.journal);

        Store before(file);  // open already when the other process begins to write
        EXPECT_FALSE(before.setAside());  // its check of the file, too, has ended
        WritingProcess writer(file);
        // Makes sure the lock is really held; otherwise the reads below would prove nothing.
        ASSERT_TRUE(writer.holding());
        Store after(file);
        // The same reads for a store opened before the lock was taken and for one opened while it
        // was held.
        for (Store* store : {&before, &after}) {
            EXPECT_EQ(store->searchCandidates("stromrechnung").size(), 3u);
            ASSERT_EQ(store->history().size(), 1u);  // the other process's row is not committed
            EXPECT_EQ(store->previousNames("Strom", 5), std::vector<std::string>{"Strom März"});
        }
    }
}

// Another process holds the write lock for longer than the busy time-out: the write gives up,
// says so, and leaves the file as it was.
TEST(StoreOpening, AWriteRefusedWhileAnotherProcessHoldsTheLockSaysSo) {
    TemporaryFolder tmp;
    const auto file = tmp / "db.sqlite";
    // Opened before the lock is taken, so the refusal concerns the write alone. The same store
    // object writes again once the lock is gone.
    Store store(file);
    {
        WritingProcess writer(file);
        ASSERT_TRUE(writer.holding());
        EXPECT_FALSE(store.recordFiling("Stadtwerke", "Rechnung", "/D/Strom", "", "Strom März"));
        // This flag separates a refusal that may pass from a failure that will not, such as the
        // missing table or the closed store in the tests above. It tells the caller that trying
        // again makes sense.
        EXPECT_TRUE(store.lastWriteRefused());
    }
    EXPECT_TRUE(store.history().empty());
    EXPECT_TRUE(store.recordFiling("Stadtwerke", "Rechnung", "/D/Strom", "", "Strom März"));
    // The flag describes the latest write only, so a success clears it.
    EXPECT_FALSE(store.lastWriteRefused());
}

// Returns 0 for a file that cannot be examined, so a missing file never matches an expected mode.
mode_t modeOf(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// A database made read-only (a restore, a mistake) and opened so: SQLite opens it read-only and
// gives its log and log index the file's mode. Made writable again while the store is open, the
// next write opens the file anew and is made; the next start writes too, although the log index
// that the read-only run left is still read-only.
TEST(StoreOpening, AFileMadeWritableAgainIsWrittenInTheSameRunAndAtTheNextStart) {
    // Mode bits do not bind a process that may override them: it would write a 0444 file all the
    // same and the refusals expected below would not come. Where that power cannot be given up,
    // the test ends here.
    if (!testing::withoutFileOverride()) return;
    TemporaryFolder tmp;
    const auto file = tmp / "db.sqlite";
    // The temporary store closes at the end of the statement, so the file is complete before its
    // mode is changed.
    Store(file).recordFiling("Stadtwerke", "Rechnung", "/D/Strom", "", "Strom Januar");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    {
        Store store(file);
        EXPECT_EQ(store.history().size(), 1u);
        EXPECT_FALSE(store.recordFiling("Stadtwerke", "Rechnung", "/D/Strom", "", "Strom Februar"));
        EXPECT_TRUE(store.lastWriteRefused());
        EXPECT_EQ(modeOf(file.string() + "-shm"), 0444u) << "the log index takes the file's mode";

        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        // The same store object, not a new one: the write must notice by itself that its read-only
        // connection is out of date.
        EXPECT_TRUE(store.recordFiling("Stadtwerke", "Rechnung", "/D/Strom", "", "Strom Februar"));
        EXPECT_FALSE(store.lastWriteRefused());
        EXPECT_TRUE(store.noteUnindexed({"1:12", "/D/Telefon.pdf", "", "", "", "", std::nullopt, 1, 1}));
        EXPECT_EQ(store.previousNames("Strom", 5), (std::vector<std::string>{"Strom Februar", "Strom Januar"}));
    }

    // A read-only run left its log and log index behind, read-only, beside the writable file.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    Store(file).history();
    // 0640 differs from the 0600 that a new database gets, so the check below can tell a mode
    // copied from the database from a fixed default.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    // Confirms the starting position. Without a read-only log index left over, the next opening
    // would have nothing to put right.
    ASSERT_EQ(modeOf(file.string() + "-shm"), 0444u);
    Store store(file);
    EXPECT_TRUE(store.readOnlyBeside().empty());
    EXPECT_EQ(modeOf(file.string() + "-shm"), 0640u) << "given the database's mode";
    EXPECT_TRUE(store.recordFiling("Stadtwerke", "Rechnung", "/D/Strom", "", "Strom März"));
    EXPECT_EQ(store.history().size(), 3u);
}

// Another user's read-only log index beside the database is not Fildor's to change: it is named,
// and writes are refused (as ones to make again) until it is writable. Here the database is that
// user's too, writable for everyone: SQLite run by root gives the log index to the database's owner.
TEST(StoreOpening, AReadOnlyLogIndexOfAnotherUserIsNamedAndWritesWaitForIt) {
    if (!testing::withoutFileOverride()) return;
    // The test needs two things at once: root's right to change owners, and no override of file
    // modes, which the line above sees to.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give the files to another user";
    TemporaryFolder tmp;
    const auto file = tmp / "db.sqlite";
    const std::filesystem::path index = file.string() + "-shm";
    Store(file).recordFiling("Stadtwerke", "Rechnung", "/D/Strom", "", "Strom Januar");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    Store(file).history();
    ASSERT_EQ(modeOf(index), 0444u);
    // All three files change owner, so that the index is not the odd one out by ownership.
    for (const std::string& each : {file.string(), index.string(), file.string() + "-wal"})
        ASSERT_EQ(::chown(each.c_str(), 65534, 65534), 0) << each;
    // The database and its log become writable for everyone. That leaves the mode of the log index
    // as the only reason for a refused write.
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(::chmod((file.string() + "-wal").c_str(), 0666), 0);

    Store store(file);
    EXPECT_EQ(store.readOnlyBeside(), std::vector<std::filesystem::path>{index});
    // Reading goes on while writing is blocked.
    EXPECT_EQ(store.history().size(), 1u);
    EXPECT_FALSE(store.recordFiling("Stadtwerke", "Rechnung", "/D/Strom", "", "Strom Februar"));
    EXPECT_TRUE(store.lastWriteRefused());
    EXPECT_EQ(modeOf(index), 0444u) << "another user's file was changed";

    // Made writable by its owner: the next write goes through.
    ASSERT_EQ(::chmod(index.c_str(), 0666), 0);
    EXPECT_TRUE(store.recordFiling("Stadtwerke", "Rechnung", "/D/Strom", "", "Strom Februar"));
    // The list follows the present state and does not keep what was found at opening; no new store
    // is needed.
    EXPECT_TRUE(store.readOnlyBeside().empty());
    EXPECT_EQ(store.history().size(), 2u);
}

// A database as the first version left it: the first schema, before the notes of filed documents
// still to be indexed.
void makeFirstSchemaDatabase(const std::filesystem::path& file) {
    {
        // Filled through the current store for convenience, then closed at the end of the block
        // before the raw connection takes tables away.
        Store store(file);
        store.recordFiling("Stadtwerke", "Rechnung", "/D/Strom", "", "Strom März");
        store.recordRecipient("Stadtwerke", "abschlag@stadtwerke.example");
        store.index("1:11", "/D/Strom/Strom März.pdf", "Stromrechnung März", "Stadtwerke", "Rechnung", std::nullopt,
                    std::nullopt);
    }
    // The records of the later migration steps go together with their tables. If the records
    // stayed, the store would believe the steps done and never create the tables again.
    RawDatabase(file).execute(
        "DROP TABLE index_pending; DROP TABLE kept_writes_made; DELETE FROM fildor_migrations WHERE identifier <> 'v1'");
}

// A database of an earlier version that cannot be written when it is opened (another program holds
// its lock past the busy time-out; a read-only file is refused alike): it is read as it stands,
// what needs the newer tables is refused without harm, and the first write that gets through
// brings it up to date.
TEST(StoreOpening, AnEarlierDatabaseThatCannotBeWrittenIsReadAsItStandsAndUpdatedOnceItCanBe) {
    TemporaryFolder tmp;
    const auto file = tmp / "db.sqlite";
    makeFirstSchemaDatabase(file);
    const PendingIndex note{"1:12", "/D/Telefon.pdf", "", "Telekom", "Rechnung", "", std::nullopt, 2875, 1};
    // Created while the lock is held but needed after it is released, so it is declared outside
    // the block of the writing process.
    std::optional<Store> store;
    {
        WritingProcess writer(file);
        ASSERT_TRUE(writer.holding());
        ASSERT_NO_THROW(store.emplace(file));
        EXPECT_TRUE(store->behindSchema());
        // These four reads use tables of the first schema and give their full results, while the
        // notes, whose table does not exist yet, read as an empty list.
        ASSERT_EQ(store->history().size(), 1u);
        EXPECT_EQ(store->history().front().folder, "/D/Strom");
        EXPECT_EQ(store->recipients("Stadtwerke"), std::vector<std::string>{"abschlag@stadtwerke.example"});
        EXPECT_EQ(store->previousNames("Strom", 5), std::vector<std::string>{"Strom März"});
        EXPECT_EQ(candidatePaths(store->searchCandidates("strom")), std::vector<std::string>{"/D/Strom/Strom März.pdf"});
        EXPECT_TRUE(store->unindexed().empty());
        EXPECT_FALSE(store->noteUnindexed(note));
        EXPECT_TRUE(store->behindSchema());
    }
    // Just the first step is recorded: the refused update left no part of itself behind.
    EXPECT_EQ(RawDatabase(file).count("fildor_migrations"), 1);

    // The lock is gone: the next write brings the schema up to date and is made.
    EXPECT_TRUE(store->noteUnindexed(note));
    EXPECT_FALSE(store->behindSchema());
    EXPECT_EQ(store->unindexed(), std::vector<PendingIndex>{note});
    EXPECT_TRUE(store->recordFiling("Telekom", "Rechnung", "/D/Telefon", "", "Telefon März"));
    EXPECT_EQ(store->history().size(), 2u);
    // Closes the store, so that the two checks below read what is in the file.
    store.reset();
    EXPECT_EQ(RawDatabase(file).count("fildor_migrations"), 4);
    EXPECT_EQ(Store(file).unindexed(), std::vector<PendingIndex>{note});
}

// The same for a file its user may not write (mode 0444). Root writes it all the same, so there
// the lock held elsewhere above stands for it.
TEST(StoreOpening, AnEarlierDatabaseInAReadOnlyFileIsReadAsItStands) {
    // The same precondition as in the read-only tests above: mode 0444 must really keep this
    // process from writing.
    if (!testing::withoutFileOverride()) return;
    TemporaryFolder tmp;
    const auto file = tmp / "db.sqlite";
    makeFirstSchemaDatabase(file);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    std::optional<Store> store;
    ASSERT_NO_THROW(store.emplace(file));
    EXPECT_TRUE(store->behindSchema());
    EXPECT_EQ(store->history().size(), 1u);
    EXPECT_EQ(candidatePaths(store->searchCandidates("strom")), std::vector<std::string>{"/D/Strom/Strom März.pdf"});
    EXPECT_TRUE(store->unindexed().empty());
    // Three different writes, and none may throw: two concern the notes table, which does not
    // exist here, and one a table that does.
    EXPECT_FALSE(store->noteUnindexed({"1:12", "/D/Telefon.pdf", "", "", "", "", std::nullopt, 1, 1}));
    EXPECT_FALSE(store->recordFiling("Telekom", "Rechnung", "/D/Telefon", "", "Telefon März"));
    EXPECT_FALSE(store->forgetUnindexed("1:12"));
    EXPECT_TRUE(store->behindSchema());
    EXPECT_FALSE(store->bringUpToDate());
    // The update itself counts as a write that may be tried again, since only the file's mode
    // stands in its way.
    EXPECT_TRUE(store->lastWriteRefused());
    EXPECT_EQ(RawDatabase(file).count("fildor_migrations"), 1);

    // Made writable while it is open: brought up to date by the next write.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    // Asked for directly, the update needs no other write to set it off, and the store need not be
    // opened again.
    EXPECT_TRUE(store->bringUpToDate());
    EXPECT_FALSE(store->behindSchema());
    EXPECT_TRUE(store->recordFiling("Telekom", "Rechnung", "/D/Telefon", "", "Telefon März"));
    store.reset();
    EXPECT_EQ(RawDatabase(file).count("fildor_migrations"), 4);
}

TEST(StoreOpening, DefaultFileLivesInThePrivateDataFolder) {
    TemporaryFolder tmp;
    const char* previous = std::getenv("XDG_DATA_HOME");
    // A copy, because the pointer from getenv may no longer be valid once the variable is set
    // anew.
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_DATA_HOME", (tmp / "daten").c_str(), 1);
    {
        // Without a path the store picks its own place below XDG_DATA_HOME. Neither "daten" nor
        // the folder inside it exists yet, so here the store creates them, unlike for a path given
        // by the caller.
        Store store;
        store.recordRecipient("a", "b@c.example");
    }
    // The environment belongs to the whole test process, so later tests would otherwise work in a
    // deleted folder. A variable that was not set is removed again, since set but empty is a
    // different state.
    if (previous) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    struct stat folder {};
    struct stat file {};
    ASSERT_EQ(::stat((tmp / "daten/Fildor").c_str(), &folder), 0);
    ASSERT_EQ(::stat((tmp / "daten/Fildor/fildor.sqlite").c_str(), &file), 0);
    // The folder is closed to others as well, which also covers the log files that SQLite puts
    // beside the database.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace fildor
