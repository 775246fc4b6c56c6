// Folder knowledge, store and search from the command line, and their benchmarks:
//   rank --roots DIR... [--db FILE] FILE...      top five folders per document and the styled name
//   record --db FILE --firma F --typ T --folder DIR [--final NAME]   one filing, as filing records it
//   index --db FILE FILE...                      index documents (text, vector, full-text row)
//   search --db FILE [--roots DIR...] QUERY...   fused top eight hits and folder hits per query
//   bench-scan [--iterations N]                  scan of a generated tree of 21 020 folders
//   bench-rank [--iterations N]                  ranking against 20 000 generated profiles
//   bench-search --docs N [--queries N]          search over N generated documents
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/stat.h>

#include "support/TemporaryFolder.h"
#include "BenchCommand.h"
#include "BenchOutput.h"
#include "DocumentText.h"
#include "app/Proposals.h"
#include "core/DocSearch.h"
#include "core/FolderIndex.h"
#include "core/FolderRanker.h"
#include "core/FolderStyleLearner.h"
#include "core/NamingScheme.h"
#include "core/RuleExtractor.h"
#include "core/Store.h"

namespace fildor::bench {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

void print(const nlohmann::json& json) { printLine(json); }

// Prints the message as a JSON line on standard output, like a result, and hands back the exit
// code so that callers can return it directly.
int usageError(const std::string& message) {
    print({{"error", message}});
    return 2;
}

// Options with values ("--db FILE", "--roots A B ...") and the remaining positional arguments.
struct Arguments {
    // Keys keep their leading dashes, as in "--db". An option given without a value is present
    // with an empty list.
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> positional;

    // `multi` names the options that may take several values; each other option takes one at most.
    // Option names are not checked here, so a command simply never asks for one it does not know.
    static Arguments parse(const std::vector<std::string>& args, const std::vector<std::string>& multi) {
        Arguments out;
        bool optionsEnded = false;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const auto& arg = args[i];
            // A lone "--" ends the options, and what follows is positional even if it starts with
            // dashes. It also ends a folder list: in "--roots A -- B" the folder B becomes
            // positional.
            if (!optionsEnded && arg == "--") {
                optionsEnded = true;
            } else if (!optionsEnded && arg.rfind("--", 0) == 0) {
                // A list option ("--roots") takes the folders that follow it; the first argument that
                // is no folder starts the positional arguments.
                const bool many = std::find(multi.begin(), multi.end(), arg) != multi.end();
                // Using the map entry creates it even when no value follows, and a repeated option
                // appends to the earlier values.
                auto& values = out.options[arg];
                while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                    std::error_code error;
                    // The first value is taken unchecked, so a mistyped root is not mistaken for a
                    // document. The overload with an error code keeps a path that cannot be
                    // examined from throwing.
                    if (many && !values.empty() && !fs::is_directory(args[i + 1], error)) break;
                    values.push_back(args[++i]);
                    if (!many) break;
                }
            } else {
                out.positional.push_back(arg);
            }
        }
        return out;
    }
    // Gives the first value if the option was repeated. An option without a value counts as absent
    // and yields the fallback.
    std::string value(const std::string& name, const std::string& fallback = "") const {
        const auto found = options.find(name);
        return found == options.end() || found->second.empty() ? fallback : found->second.front();
    }
    std::vector<std::string> values(const std::string& name) const {
        const auto found = options.find(name);
        return found == options.end() ? std::vector<std::string>{} : found->second;
    }
};

// The document's text, or nothing after printing why it could not be read.
std::optional<std::string> readText(const std::string& file) {
    try {
        return documentText(file);
    } catch (const std::exception& failure) {
        print({{"file", file}, {"error", failure.what()}});
        return std::nullopt;
    }
}

std::vector<fs::path> rootsFrom(const Arguments& args) {
    std::vector<fs::path> roots;
    for (const auto& root : args.values("--roots")) roots.emplace_back(root);
    return roots;
}

// Scans the roots once, then ranks each document against the same profiles and history. Nothing is
// recorded, so the order of the files does not influence the results.
int rank(const std::vector<std::string>& raw) {
    const auto args = Arguments::parse(raw, {"--roots"});
    const auto roots = rootsFrom(args);
    if (roots.empty() || args.positional.empty()) return usageError("rank --roots DIR... [--db FILE] FILE...");
    auto start = Steady::now();
    const auto profiles = FolderIndex::scan(roots, FolderIndex::kRecentNames);
    print({{"bench", "rank_scan"}, {"folders", profiles.size()}, {"ms", msSince(start)}});
    std::vector<HistoryEntry> history;
    std::unique_ptr<Store> store;
    // Without a database the history stays empty and the ranking rests on the folders alone.
    if (!args.value("--db").empty()) {
        store = std::make_unique<Store>(fs::path(args.value("--db")));
        history = store->history();
    }
    for (const auto& file : args.positional) {
        const auto text = readText(file);
        // readText has already printed the error line, so the file is just skipped.
        if (!text) continue;
        start = Steady::now();
        const auto fields = RuleExtractor::extract(*text);
        // Ranked as the pipeline ranks the rule fields: summary of fields and text, no model words.
        const auto candidates = Proposals::rank(fields, *text, profiles, history, {});
        NamingScheme scheme = NamingScheme::standard();
        nlohmann::json styleJson = nullptr;
        // The name style is learned from the files in the best folder only. With no candidate,
        // "style" stays null and the name follows the standard scheme.
        if (!candidates.empty()) {
            const auto style = FolderStyleLearner::learn(FolderIndex::fileNames(candidates.front().url));
            styleJson = style.toJson();
            // Below the adoption threshold the learned style is still printed but not used for the
            // name, so a reader can see why a style was not taken over.
            if (style.confidence >= FolderStyleLearner::kAdoptionConfidence) scheme = style.scheme(scheme);
        }
        // Covers rules, ranking and style learning, but not reading the document, which was done
        // before the clock started.
        const double ms = msSince(start);
        nlohmann::json folders = nlohmann::json::array();
        for (const auto& c : candidates) folders.push_back({{"path", c.url.string()}, {"score", c.score}});
        print({{"file", file},
               {"firma", fields.firma},
               {"typ", fields.typ},
               {"folders", folders},
               {"style", styleJson},
               {"name", scheme.render(fields)},
               {"ms", ms}});
    }
    return 0;
}

// Only the database and the folder are required; a missing firma, typ or final name is passed on
// as an empty string.
int record(const std::vector<std::string>& raw) {
    const auto args = Arguments::parse(raw, {});
    const auto db = args.value("--db");
    const auto folder = args.value("--folder");
    if (db.empty() || folder.empty()) {
        return usageError("record --db FILE --firma F --typ T --folder DIR [--final NAME]");
    }
    Store store{fs::path(db)};
    // Trailing slashes go, so "/Ablage/Strom/" and "/Ablage/Strom" are recorded as the same
    // folder. The size test keeps a plain "/" from becoming empty.
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    store.recordFiling(args.value("--firma"), args.value("--typ"), path, "", args.value("--final"));
    // Prints the learning key built from firma and typ, to show under which key the filing counts.
    print({{"recorded", Store::learningKey(args.value("--firma"), args.value("--typ"))}, {"folder", path}});
    return 0;
}

// Handles each file on its own: text, file identity, rule fields and vector go into the store in
// one call, and the time per file is printed.
int index(const std::vector<std::string>& raw) {
    const auto args = Arguments::parse(raw, {});
    if (args.value("--db").empty() || args.positional.empty()) return usageError("index --db FILE FILE...");
    Store store{fs::path(args.value("--db"))};
    for (const auto& file : args.positional) {
        const auto text = readText(file);
        if (!text) continue;
        // The identity needs a successful stat; a file that vanished after its text was read is
        // skipped without a line.
        struct stat info {};
        if (::stat(file.c_str(), &info) != 0) continue;
        const auto start = Steady::now();
        // Device and inode identify the file, for example "2049:77", so the id survives a rename
        // within one file system while the path may change.
        const std::string fileID = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
        const auto fields = RuleExtractor::extract(*text);
        // The path is made absolute and normalised first, so the stored entry does not depend on
        // the folder the tool was started in.
        store.index(fileID, fs::absolute(file).lexically_normal().string(), *text, fields.firma, fields.typ,
                    fields.datum, DocSearch::embed(*text));
        print({{"file", file}, {"fileid", fileID}, {"ms", msSince(start)}});
    }
    return 0;
}

// Opens the store and scans the folders once, then answers each query from both. Only the work per
// query is timed.
int search(const std::vector<std::string>& raw) {
    const auto args = Arguments::parse(raw, {"--roots"});
    if (args.value("--db").empty() || args.positional.empty()) {
        return usageError("search --db FILE [--roots DIR...] QUERY...");
    }
    Store store{fs::path(args.value("--db"))};
    std::vector<fs::path> folders;
    // Zero recent names are asked for because the fuzzy folder search needs nothing but the paths.
    for (const auto& profile : FolderIndex::scan(rootsFrom(args), 0)) folders.push_back(profile.url);
    for (const auto& query : args.positional) {
        const auto start = Steady::now();
        const auto candidates = store.searchCandidates(query);
        // The store narrows the documents down to candidates, and this step orders them and keeps
        // eight. "candidates" in the output is the number before that cut.
        const auto hits = DocSearch::rank(query, candidates, 8);
        const auto folderHits = FolderRanker::fuzzy(query, folders, 8);
        const double ms = msSince(start);
        nlohmann::json docs = nlohmann::json::array();
        for (const auto& hit : hits) docs.push_back({{"path", hit.path}, {"title", hit.title}, {"snippet", hit.snippet}});
        nlohmann::json folderJson = nlohmann::json::array();
        for (const auto& folder : folderHits) folderJson.push_back(folder.string());
        print({{"query", query}, {"candidates", candidates.size()}, {"hits", docs}, {"folders", folderJson}, {"ms", ms}});
    }
    return 0;
}

// --- generated benchmarks -------------------------------------------------------------------

using ScratchFolder = testing::TemporaryFolder;

struct Stats {
    double min, median, p95, max;
};

// Needs at least one value, since front() and size() - 1 have no meaning for an empty series. The
// callers ensure this by demanding at least one iteration, document and round.
Stats stats(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // Picks the nearest rank instead of interpolating. With 20 values, 0.95 * 19 + 0.5 is 18.55,
    // so index 18 is the p95; with 5 values the index is 4, which is the maximum.
    auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<std::size_t>(q * (values.size() - 1) + 0.5))]; };
    return {values.front(), at(0.5), at(0.95), values.back()};
}

nlohmann::json statsJson(const std::vector<double>& values) {
    const auto s = stats(values);
    return {{"min_ms", s.min}, {"median_ms", s.median}, {"p95_ms", s.p95}, {"max_ms", s.max}};
}

// Builds the tree in a scratch folder, then times the scan in two variants. Creating the folders
// is outside the measurement.
int benchScan(const std::vector<std::string>& raw) {
    const auto args = Arguments::parse(raw, {});
    const int iterations = wholeNumber(args.value("--iterations", "5"), "--iterations", 1);
    ScratchFolder scratch;
    // The loops make 20 areas, 20 * 50 = 1000 topics and 1000 * 20 = 20,000 years, together 21,020
    // folders.
    for (int a = 0; a < 20; ++a) {
        for (int b = 0; b < 50; ++b) {
            for (int c = 0; c < 20; ++c) {
                fs::create_directories(scratch.path() / ("Bereich " + std::to_string(a)) / ("Thema " + std::to_string(b)) /
                                       ("Jahr " + std::to_string(c)));
            }
        }
    }
    // A few files per top folder, so that the profile's date sort is exercised too.
    for (int a = 0; a < 20; ++a) {
        for (int f = 0; f < 12; ++f) {
            std::ofstream(scratch.path() / ("Bereich " + std::to_string(a)) / ("Rechnung " + std::to_string(f) + ".pdf"))
                << "x";
        }
    }
    // The first pass collects no file names and the second collects as many as the application
    // does, so the difference shows what the names cost.
    for (std::size_t recent : {std::size_t{0}, FolderIndex::kRecentNames}) {
        std::vector<double> times;
        std::size_t count = 0;
        for (int i = 0; i < iterations; ++i) {
            const auto start = Steady::now();
            count = FolderIndex::scan({scratch.path()}, recent).size();
            times.push_back(msSince(start));
        }
        auto json = statsJson(times);
        json["bench"] = "folder_scan";
        json["recent"] = recent;
        json["profiles"] = count;
        json["iterations"] = iterations;
        print(json);
    }
    return 0;
}

// The profiles exist only in memory and follow from the index alone, so each run ranks the same
// data.
std::vector<FolderProfile> generatedProfiles() {
    std::vector<FolderProfile> profiles;
    const char* words[] = {"Datei", "Rechnung", "Brief"};
    for (int n = 0; n < 20'000; ++n) {
        // For n = 41 this gives "/Docs/Bereich1/Thema41" with the names "Brief 41" and "Datei 41".
        // The number makes each path and each name text differ from profile to profile.
        profiles.push_back({"/Docs/Bereich" + std::to_string(n % 40) + "/Thema" + std::to_string(n),
                            {std::string(words[n % 3]) + " " + std::to_string(n),
                             std::string(words[(n + 1) % 3]) + " " + std::to_string(n)}});
    }
    return profiles;
}

// Runs the same query in three variants within each iteration, so that a slow phase of the machine
// touches all three series and not just one.
int benchRank(const std::vector<std::string>& raw) {
    const auto args = Arguments::parse(raw, {});
    const int iterations = wholeNumber(args.value("--iterations", "20"), "--iterations", 1);
    const auto profiles = generatedProfiles();
    // One point in time for all calls, so that the passing of time during the run cannot change
    // the ranking.
    const auto now = std::chrono::system_clock::now();
    // Cold: a fresh cache each call (150 new vectors); warm: the process cache, as in the application.
    std::vector<double> cold;
    std::vector<double> warm;
    std::vector<double> lexical;
    std::size_t count = 0;
    for (int i = 0; i < iterations; ++i) {
        // Created inside the loop, because a cache kept from the previous iteration would already
        // hold the vectors and the cold figure would turn warm.
        VectorCache fresh;
        auto start = Steady::now();
        count = FolderRanker::rank("Stadtwerke Rechnung Strom Abschlag", "stadtwerke|rechnung", profiles, {}, {}, 5,
                                   &SentenceEmbedding::standard(), now, fresh)
                    .size();
        cold.push_back(msSince(start));
        start = Steady::now();
        FolderRanker::rank("Stadtwerke Rechnung Strom Abschlag", "stadtwerke|rechnung", profiles, {}, {}, 5,
                           &SentenceEmbedding::standard(), now);
        warm.push_back(msSince(start));
        start = Steady::now();
        // The null pointer in place of the embedding leaves the vector part out, which shows what
        // the ranking costs on words alone.
        FolderRanker::rank("Stadtwerke Rechnung Strom Abschlag", "stadtwerke|rechnung", profiles, {}, {}, 5, nullptr, now);
        lexical.push_back(msSince(start));
    }
    // The pairs hold pointers, so the series are not copied. "candidates" is the count from the
    // cold variant and is repeated on each line.
    for (auto [name, times] : {std::pair{"cold_cache", &cold}, std::pair{"warm_cache", &warm}, std::pair{"lexical", &lexical}}) {
        auto json = statsJson(*times);
        json["bench"] = "folder_rank";
        json["variant"] = name;
        json["profiles"] = profiles.size();
        json["candidates"] = count;
        json["iterations"] = iterations;
        print(json);
    }
    return 0;
}

// The order matters: benchSearch draws the document type from the first eight entries, so new
// words belong after them. The static local builds the list once, on the first call.
const std::vector<std::string>& vocabulary() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> out{
            "Rechnung", "Bescheid", "Vertrag", "Mahnung", "Kündigung", "Angebot", "Lieferschein", "Police",
            "Abschlag", "Beitrag", "Erstattung", "Zahlung", "Konto", "Laufzeit", "Monate", "Tarif", "Strom",
            "Gas", "Wasser", "Miete", "Nebenkosten", "Versicherung", "Kasko", "Haftpflicht", "Einkommensteuer",
            "Umsatzsteuer", "Grundsteuer", "Kindergeld", "Rente", "Krankenkasse", "Arzt", "Apotheke", "Zahnarzt",
            "Mobilfunkvertrag", "Internet", "Festnetz", "Router", "Gutschrift", "Überweisung", "Lastschrift",
            "Kundennummer", "Vertragsnummer", "Rechnungsnummer", "Zeitraum", "Verbrauch", "Zählerstand",
            "Jahresabrechnung", "Bestätigung", "Termin", "Frist", "Widerspruch", "Änderung", "Anpassung",
            "Preiserhöhung", "Sonderkündigungsrecht", "Bankverbindung", "Gesamtbetrag", "Mehrwertsteuer",
            "Netto", "Brutto", "Euro", "Datum", "Seite", "Anlage", "Hinweis", "Freundlichen", "Grüßen",
            "Sehr", "geehrte", "Damen", "Herren", "bitte", "beachten", "Sie", "dass", "wir", "Ihnen",
            "hiermit", "mitteilen", "folgende", "Leistungen", "berechnen", "Auftrag", "Lieferung", "Ware",
            "Garantie", "Reparatur", "Werkstatt", "Fahrzeug", "Kennzeichen", "Hauptuntersuchung", "Schule",
            "Zeugnis", "Arbeitgeber", "Gehalt", "Lohnabrechnung", "Urlaub", "Reise", "Flug", "Hotel"};
        return out;
    }();
    return words;
}

// Generates a corpus straight through SQLite, then opens it with Store and measures the search as
// the application runs it. The first output line describes the corpus, then comes one line per
// query and a final one over all samples.
int benchSearch(const std::vector<std::string>& raw) {
    const auto args = Arguments::parse(raw, {});
    const int documents = wholeNumber(args.value("--docs", "10000"), "--docs", 1);
    // A round runs the whole query list, so the default of 20 rounds with 12 queries gives 240
    // samples.
    const int rounds = wholeNumber(args.value("--queries", "20"), "--queries", 1);
    // Share of words drawn from the small everyday vocabulary; the rest come from a large synthetic
    // vocabulary with a Zipf-like spread, as real letters use many rare words. 1 = worst case.
    const double common = decimalNumber(args.value("--common", "0.3"), "--common");
    const char* companies[] = {"Telekom", "Vodafone", "Stadtwerke", "Finanzamt", "Allianz", "HUK", "AOK", "Sparkasse",
                               "Techniker", "Amazon", "IKEA", "ADAC", "Deutsche Bahn", "Vermieter", "Familienkasse"};
    ScratchFolder scratch;
    const fs::path dbPath = args.value("--db").empty() ? scratch.path() / "bench.sqlite" : fs::path(args.value("--db"));
    // A database that already exists is refused, so generated documents never mix with real ones.
    if (fs::exists(dbPath)) return usageError("--db must name a new file");
    { Store create{dbPath}; }  // the schema, exactly as the application makes it

    // Filling through Store::index would commit (and sync) once per document; one bulk
    // transaction with the same statements makes the generated corpus in seconds.
    auto start = Steady::now();
    // A second, plain connection; the Store that made the schema has been closed by the end of its
    // block.
    sqlite3* db = nullptr;
    sqlite3_open(dbPath.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    // The date is a fixed NULL, so the seven placeholders number the other columns: the vector is
    // 6 and its version 7.
    sqlite3_prepare_v2(db,
                       "INSERT INTO dokumente(fileid,pfad,text,firma,typ,datum,embedding,embedding_version) "
                       "VALUES(?,?,?,?,?,NULL,?,?)",
                       -1, &insert, nullptr);
    // last_insert_rowid() gives the full-text row the same rowid as its document, so this
    // statement must run directly after the document insert and on the same connection.
    sqlite3_stmt* fts = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO dokumente_fts(rowid,pfad,text) VALUES(last_insert_rowid(),?,?)", -1, &fts,
                       nullptr);
    // The fixed seed repeats the same corpus on the same library, which keeps runs with equal
    // options comparable. An additional draw anywhere below shifts all later ones.
    std::mt19937 random(20251217);
    const auto& words = vocabulary();
    std::vector<std::string> rare;
    const char* syllables[] = {"ka", "ber", "lin", "to", "mar", "ste", "gun", "rei", "fa", "sel", "dor", "hu",
                               "wen", "pi", "kro", "lau", "zi", "mo", "tes", "nach"};
    for (int i = 0; i < 20'000; ++i) {
        std::string word;
        // `n` is drawn once per word and lies between 2 and 4 syllables. Words may repeat in the
        // list.
        for (int k = 0, n = 2 + static_cast<int>(random() % 3); k < n; ++k) word += syllables[random() % 20];
        // Plain character arithmetic is enough, because each syllable starts with an ASCII
        // lower-case letter: "kaber" becomes "Kaber".
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
        rare.push_back(word);
    }
    std::uniform_real_distribution<double> unit(0, 1);
    auto rareWord = [&]() -> const std::string& {
        // Zipf-like: index ~ N^u spreads most picks over a few thousand words.
        const auto index = static_cast<std::size_t>(std::pow(static_cast<double>(rare.size()), unit(random))) - 1;
        // Guards the upper end, should rounding bring the power up to the full size.
        return rare[std::min(index, rare.size() - 1)];
    };
    for (int i = 0; i < documents; ++i) {
        const std::string firma = companies[random() % std::size(companies)];
        // Only the first eight vocabulary words serve as document types.
        const std::string typ = words[random() % 8];
        std::string text = firma + " " + typ;
        // The size is counted in bytes, so umlauts count double, and the last word may carry the
        // text a little past 1500.
        while (text.size() < 1500) {
            // The draw is below 1, so a share of 1 takes each word from the everyday list and a
            // share of 0 takes none from it.
            text += " " + (unit(random) < common ? words[random() % words.size()] : rareWord());
            // About every fifth word is followed by a number, which adds many rare tokens to the
            // full-text index.
            if (random() % 5 == 0) text += " " + std::to_string(random() % 100000);
        }
        // The years run from 2015 to 2025 and start over, so document 12 lies in 2016. The running
        // number keeps the paths distinct.
        const std::string path = "/Ablage/" + firma + "/" + std::to_string(2015 + i % 11) + "/" + firma + " " + typ +
                                 " " + std::to_string(i) + ".pdf";
        // Uses the store's own encoding, so that Store can read the vectors back during the
        // search.
        const auto blob = Store::encodeEmbedding(*DocSearch::embed(text));
        const std::string id = std::to_string(i);
        // SQLITE_TRANSIENT makes SQLite copy the value. The strings die at the end of each pass,
        // while a reset statement keeps its old bindings.
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, firma.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, typ.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 6, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 7, SentenceEmbedding::standard().version());
        sqlite3_step(insert);
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(insert);
        sqlite3_bind_text(fts, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(fts, 2, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(fts);
        sqlite3_reset(fts);
    }
    // Both statements have to be finalised before the close, since sqlite3_close refuses to close
    // a connection that still has open ones.
    sqlite3_finalize(insert);
    sqlite3_finalize(fts);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // The time includes making up the words and computing the vectors, not just the inserts. The
    // size is read after commit and close.
    print({{"bench", "search_corpus"}, {"documents", documents}, {"common", common}, {"ms", msSince(start)},
           {"bytes", fs::file_size(dbPath)}});

    // The list mixes whole questions, single words, a two-letter beginning and "xyzzy", which
    // occurs in no generated text.
    const std::vector<std::string> queries{"Wann endet mein Mobilfunkvertrag?", "Telekom Rechnung", "Stromrechnung 2024",
                                           "Finanzamt Bescheid Einkommensteuer", "Kasko", "Preiserhöhung Gas",
                                           "Lohnabrechnung Urlaub", "Zählerstand", "Kündigung Vertrag Frist", "Re",
                                           "Wer hat mir die Erstattung überwiesen", "xyzzy"};
    Store store{dbPath};
    std::vector<double> candidatesMs;
    std::vector<double> totalMs;
    std::map<std::string, std::vector<double>> perQuery;
    // The rounds are the outer loop, so repeats of one query are spread over the run instead of
    // following each other directly.
    for (int round = 0; round < rounds; ++round) {
        for (const auto& query : queries) {
            const auto begin = Steady::now();
            const auto candidates = store.searchCandidates(query);
            // The first reading stops after the store's part and the second, from the same start,
            // includes the ranking, so the total always contains the candidate time.
            candidatesMs.push_back(msSince(begin));
            DocSearch::rank(query, candidates, 8);
            const double ms = msSince(begin);
            totalMs.push_back(ms);
            perQuery[query].push_back(ms);
        }
    }
    // The map is sorted by query text, so the lines come in that order and not in the order of the
    // list.
    for (const auto& [query, times] : perQuery) {
        auto json = statsJson(times);
        json["bench"] = "search_query";
        json["documents"] = documents;
        json["query"] = query;
        print(json);
    }
    auto json = statsJson(totalMs);
    json["bench"] = "search";
    json["documents"] = documents;
    json["common"] = common;
    json["samples"] = totalMs.size();
    // Compared with the total p95_ms, this shows how much of the slow cases is spent fetching
    // candidates.
    json["candidates_p95_ms"] = stats(candidatesMs).p95;
    print(json);
    return 0;
}

// The chain registers from left to right at program start and stops at the first call that returns
// false, so the commands after it would then be absent.
const bool registered = registerCommand("rank", "rank --roots DIR... [--db FILE] FILE...", rank) &&
                        registerCommand("record", "record --db FILE --firma F --typ T --folder DIR [--final NAME]", record) &&
                        registerCommand("index", "index --db FILE FILE...", index) &&
                        registerCommand("search", "search --db FILE [--roots DIR...] QUERY...", search) &&
                        registerCommand("bench-scan", "bench-scan [--iterations N]", benchScan) &&
                        registerCommand("bench-rank", "bench-rank [--iterations N]", benchRank) &&
                        registerCommand("bench-search", "bench-search [--docs N] [--queries ROUNDS] [--common SHARE] [--db NEWFILE]", benchSearch);

}  // namespace
}  // namespace fildor::bench
