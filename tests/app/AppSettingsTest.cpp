/*
 * Drives AppSettings through a real settings.json in a temporary folder and a secret store held in
 * memory. Fixture tests point XDG_CONFIG_HOME at their own folder, create settings through open(),
 * and check both the getters and what lies on disk; a second open() on the same file and store
 * stands for the next program start. Tables of cases supply values of the wrong type, files too
 * deep or too large, and things that are not files. Two rules recur: loading leaves the disk
 * untouched, and the first assignment moves an unreadable file aside before writing a new one.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/AppSettings.h"
#include "support/MemorySecretStore.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

using nlohmann::json;
using testing::MemorySecretStore;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

// Handed to AppSettings as the home folder, so the default scan folder is the same path whoever
// runs the tests.
constexpr const char* kHome = "/home/anna";

// Each test has its own configuration folder, found the way the program finds it.
class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied because the pointer from getenv may no longer be valid after setenv.
        if (const char* saved = std::getenv("XDG_CONFIG_HOME")) savedConfigHome = saved;
        setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
        // A fatal failure in SetUp keeps the test body from running, so no test can write to the
        // user's real settings if the path turns out different.
        ASSERT_EQ(AppSettings::defaultFile(), folder / "Fildor" / "settings.json");
    }
    void TearDown() override {
        if (savedConfigHome) {
            setenv("XDG_CONFIG_HOME", savedConfigHome->c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }

    std::filesystem::path file() const { return folder / "Fildor" / "settings.json"; }
    // Each call reads the file anew but shares the one secret store, so a key saved through one
    // instance is there for the next.
    AppSettings open() { return AppSettings(AppSettings::defaultFile(), secrets, kHome); }
    // Reads the disk, not the settings object. A missing or broken file makes the parse throw,
    // which fails the test.
    json stored() const { return json::parse(readFile(file())); }

    TemporaryFolder folder;
    MemorySecretStore secrets;
    // Stays empty if the variable was not set, which TearDown must tell apart from a variable set
    // to empty text.
    std::optional<std::string> savedConfigHome;
};

TEST_F(AppSettingsTest, FirstStartReadsDefaultsAndWritesNothing) {
    AppSettings settings = open();
    EXPECT_EQ(settings.mode(), AIMode::local);
    EXPECT_EQ(settings.scanFolder(), "/home/anna/Documents/Scans");
    EXPECT_TRUE(settings.watchScanFolder());
    EXPECT_TRUE(settings.roots().empty());
    EXPECT_EQ(settings.scheme(), NamingScheme::standard());
    EXPECT_TRUE(settings.searchablePDF());
    EXPECT_FALSE(settings.onboarded());
    EXPECT_EQ(settings.apiKey(), "");
    EXPECT_FALSE(settings.apiKeyNotStored());
    EXPECT_EQ(settings.localEngine(), "auto");
    EXPECT_EQ(settings.apiModel(), "gpt-6-luna");

    // Not even the Fildor folder may appear, and the missing key must not be saved as an empty
    // one.
    EXPECT_FALSE(std::filesystem::exists(file().parent_path()));
    EXPECT_EQ(secrets.setCalls, 0);
}

TEST_F(AppSettingsTest, EveryAssignmentIsStoredTypedAndReadBackAtTheNextStart) {
    NamingScheme scheme{{NamePart::firma, NamePart::datum}, "_", "yyyyMMdd", "A-", "-Z", Casing::lower};
    {
        // This instance is gone before the file is opened again, so only the file and the secret
        // store can carry the values over. Mode, folders, flags, engine and model all differ from
        // the first-start defaults, so a value that got lost would show up as its default.
        AppSettings settings = open();
        settings.setMode(AIMode::api);
        settings.setScanFolder("/srv/scans");
        settings.setWatchScanFolder(false);
        settings.setRoots({"/home/anna/Dokumente", "/home/anna/Steuern \u00c4rger"});
        settings.setScheme(scheme);
        settings.setSearchablePDF(false);
        settings.setOnboarded(true);
        settings.setApiKey("sk-proj-secret");
        settings.setLocalEngine("rules");
        settings.setApiModel("gpt-7");
    }
    // Comparing the whole object also catches an entry too many. The scheme is expected as a
    // nested object, not as a text that contains JSON; the row scheme_not_json_object below shows
    // that such a text is not accepted when reading.
    const json expected = {
        {"mode", "API"},
        {"scanFolder", "/srv/scans"},
        {"watch", false},
        {"roots", {"/home/anna/Dokumente", "/home/anna/Steuern \u00c4rger"}},
        {"scheme", json::parse(scheme.toJson())},
        {"searchablePDF", false},
        {"onboarded", true},
        {"localEngine", "rules"},
        {"apiModel", "gpt-7"},
    };
    EXPECT_EQ(stored(), expected);
    // The key goes to the secret store only, never into the settings file.
    EXPECT_EQ(readFile(file()).find("sk-proj"), std::string::npos);
    EXPECT_EQ(secrets.items, (std::map<std::string, std::string>{{"openai", "sk-proj-secret"}}));

    AppSettings again = open();
    EXPECT_EQ(again.mode(), AIMode::api);
    EXPECT_EQ(again.scanFolder(), "/srv/scans");
    EXPECT_FALSE(again.watchScanFolder());
    EXPECT_EQ(again.roots(), (std::vector<std::string>{"/home/anna/Dokumente", "/home/anna/Steuern \u00c4rger"}));
    EXPECT_EQ(again.scheme(), scheme);
    EXPECT_FALSE(again.searchablePDF());
    EXPECT_TRUE(again.onboarded());
    EXPECT_EQ(again.apiKey(), "sk-proj-secret");
    EXPECT_EQ(again.localEngine(), "rules");
    EXPECT_EQ(again.apiModel(), "gpt-7");
}

// One row per stored file: what it holds, and what the settings read from it.
struct StoredCase {
    // Also becomes part of the test's name, so it may hold only letters, digits and underscores
    // and must be unique within the table.
    const char* name;
    const char* content;
    std::function<void(const AppSettings&)> check;
};

// Test names show the row's name instead of the row's bytes.
void PrintTo(const StoredCase& row, std::ostream* out) { *out << row.name; }

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from AppSettingsTest.
class StoredValues : public AppSettingsTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredValues, ReadByTheirJsonType) {
    writeFile(file(), GetParam().content);
    const std::string before = readFile(file());
    AppSettings settings = open();
    GetParam().check(settings);
    EXPECT_EQ(readFile(file()), before) << "loading must write nothing back";
}

const std::string kStandardSchemeJson = NamingScheme::standard().toJson();

// A value of the wrong JSON type counts as absent and is not converted: "watch" as "false" or 0
// reads as true, its default, and "onboarded" as "true" reads as false. A scheme is taken whole or
// not at all, so one unknown part or a missing casing gives the standard scheme instead of the
// usable rest. A scan folder must be absolute; "~/Scans" does not start with a slash and gives the
// default.
INSTANTIATE_TEST_SUITE_P(
    Rules, StoredValues,
    ::testing::Values(
        StoredCase{"mode_api", R"({"mode": "API"})", [](auto& s) { EXPECT_EQ(s.mode(), AIMode::api); }},
        StoredCase{"mode_other_case_is_local", R"({"mode": "api"})",
                   [](auto& s) { EXPECT_EQ(s.mode(), AIMode::local); }},
        StoredCase{"mode_not_text_is_local", R"({"mode": 1})", [](auto& s) { EXPECT_EQ(s.mode(), AIMode::local); }},
        StoredCase{"watch_flag", R"({"watch": false})", [](auto& s) { EXPECT_FALSE(s.watchScanFolder()); }},
        StoredCase{"watch_text_is_not_a_flag", R"({"watch": "false"})",
                   [](auto& s) { EXPECT_TRUE(s.watchScanFolder()); }},
        StoredCase{"watch_number_is_not_a_flag", R"({"watch": 0})",
                   [](auto& s) { EXPECT_TRUE(s.watchScanFolder()); }},
        StoredCase{"searchable_text_is_not_a_flag", R"({"searchablePDF": "no"})",
                   [](auto& s) { EXPECT_TRUE(s.searchablePDF()); }},
        StoredCase{"onboarded_text_is_not_a_flag", R"({"onboarded": "true"})",
                   [](auto& s) { EXPECT_FALSE(s.onboarded()); }},
        StoredCase{"onboarded_flag", R"({"onboarded": true})", [](auto& s) { EXPECT_TRUE(s.onboarded()); }},
        StoredCase{"roots_not_a_list", R"({"roots": "/home/anna"})", [](auto& s) { EXPECT_TRUE(s.roots().empty()); }},
        StoredCase{"roots_with_a_number", R"({"roots": ["/a", 2]})", [](auto& s) { EXPECT_TRUE(s.roots().empty()); }},
        StoredCase{"scan_folder_absolute", R"({"scanFolder": "/srv/scans"})",
                   [](auto& s) { EXPECT_EQ(s.scanFolder(), "/srv/scans"); }},
        StoredCase{"scan_folder_empty", R"({"scanFolder": ""})",
                   [](auto& s) { EXPECT_EQ(s.scanFolder(), "/home/anna/Documents/Scans"); }},
        StoredCase{"scan_folder_relative", R"({"scanFolder": "Scans"})",
                   [](auto& s) { EXPECT_EQ(s.scanFolder(), "/home/anna/Documents/Scans"); }},
        StoredCase{"scan_folder_tilde_is_relative", R"({"scanFolder": "~/Scans"})",
                   [](auto& s) { EXPECT_EQ(s.scanFolder(), "/home/anna/Documents/Scans"); }},
        StoredCase{"scheme_not_json_object", R"({"scheme": "{\"parts\": []}"})",
                   [](auto& s) { EXPECT_EQ(s.scheme(), NamingScheme::standard()); }},
        StoredCase{"scheme_unknown_part",
                   R"({"scheme": {"parts": ["datum", "kunde"], "separator": " ", "dateFormat": "yyyy",
                                  "prefix": "", "suffix": "", "casing": "asIs"}})",
                   [](auto& s) { EXPECT_EQ(s.scheme(), NamingScheme::standard()); }},
        StoredCase{"scheme_missing_casing",
                   R"({"scheme": {"parts": ["datum"], "separator": " ", "dateFormat": "yyyy",
                                  "prefix": "", "suffix": ""}})",
                   [](auto& s) { EXPECT_EQ(s.scheme(), NamingScheme::standard()); }},
        StoredCase{"scheme_usable",
                   R"({"scheme": {"parts": ["firma"], "separator": "-", "dateFormat": "yyyy",
                                  "prefix": "", "suffix": "", "casing": "upper"}})",
                   [](auto& s) {
                       EXPECT_EQ(s.scheme(), (NamingScheme{{NamePart::firma}, "-", "yyyy", "", "", Casing::upper}));
                   }},
        StoredCase{"engine_free_text", R"({"localEngine": "mlx"})",
                   [](auto& s) { EXPECT_EQ(s.localEngine(), "mlx"); }},
        StoredCase{"engine_not_text", R"({"localEngine": null})",
                   [](auto& s) { EXPECT_EQ(s.localEngine(), "auto"); }},
        StoredCase{"model_not_text", R"({"apiModel": ["gpt"]})",
                   [](auto& s) { EXPECT_EQ(s.apiModel(), "gpt-6-luna"); }},
        StoredCase{"file_not_json", "{\"mode\": \"API\"",
                   [](auto& s) {
                       // The mode entry is complete, but the closing brace is missing, and nothing
                       // is taken from a file that does not parse as a whole.
                       EXPECT_EQ(s.mode(), AIMode::local);
                       EXPECT_TRUE(s.watchScanFolder());
                   }},
        StoredCase{"file_not_an_object", R"(["API"])", [](auto& s) { EXPECT_EQ(s.mode(), AIMode::local); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppSettingsTest, UnusableAndUnknownEntriesStayUntilTheirSettingIsAssigned) {
    writeFile(file(), R"({"scheme": "kaputt", "watch": "ja", "zukunft": {"a": 1}})");
    AppSettings settings = open();
    // An assignment changes its own entry and writes the others back as they were found, even
    // those whose value cannot be used or whose name is unknown. Otherwise changing the mode would
    // lose data that another program version may understand.
    settings.setMode(AIMode::local);
    EXPECT_EQ(stored(), (json{{"scheme", "kaputt"}, {"watch", "ja"}, {"zukunft", {{"a", 1}}}, {"mode", "Lokal"}}));

    settings.setScheme(NamingScheme::standard());
    EXPECT_EQ(stored()["scheme"], json::parse(NamingScheme::standard().toJson()));
    EXPECT_EQ(stored()["watch"], "ja");
}

TEST_F(AppSettingsTest, AssigningTheSameValueStillWritesAndNotifies) {
    AppSettings settings = open();
    std::vector<Setting> seen;
    const auto token = settings.observe([&](Setting setting) { seen.push_back(setting); });

    // Local is already the mode in force by default, yet the entry has to appear in the file.
    settings.setMode(AIMode::local);
    EXPECT_EQ(stored(), (json{{"mode", "Lokal"}}));
    // With the file gone, only a real second write can bring it back; a check for equal values
    // would leave it missing.
    std::filesystem::remove(file());
    settings.setMode(AIMode::local);
    EXPECT_EQ(stored(), (json{{"mode", "Lokal"}}));
    // The store holds no key here, and removing nothing still counts as a call and still notifies.
    settings.setApiKey("");
    EXPECT_EQ(secrets.setCalls, 1);

    // The assignment of onboarded after this must not reach the list, which therefore ends with
    // apiKey.
    settings.unobserve(token);
    settings.setOnboarded(true);
    EXPECT_EQ(seen, (std::vector<Setting>{Setting::mode, Setting::mode, Setting::apiKey}));
}

TEST_F(AppSettingsTest, WritesReplaceTheFileWholeAndPrivately) {
    AppSettings settings = open();
    // Repeated writes would pile up leftovers if a temporary file were not renamed or removed each
    // time. The last value written is "gpt-4", as i runs from 0 to 4.
    for (int i = 0; i < 5; ++i) settings.setApiModel("gpt-" + std::to_string(i));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(file().parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"settings.json"})) << "no temporary file may stay behind";
    EXPECT_EQ(stored()["apiModel"], "gpt-4");
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds. What remains must be read and
    // write for the owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AppSettingsTest, TextThatIsNotUtf8StillLeavesAReadableFile) {
    AppSettings settings = open();
    // The byte E4 is a Latin-1 letter and not valid UTF-8, though Linux allows it in file names.
    // The JSON library throws on such bytes by default when writing, which would also block every
    // later write; here the byte is stored as U+FFFD instead. The escape ends before the g, as
    // that is no hex digit.
    settings.setRoots({"/home/anna/Alt\xE4gliches"});
    settings.setOnboarded(true);
    AppSettings again = open();
    EXPECT_TRUE(again.onboarded());
    EXPECT_EQ(again.roots(), (std::vector<std::string>{"/home/anna/Alt\uFFFDgliches"}));
}

TEST_F(AppSettingsTest, UnreadableFileIsSetAsideBeforeItIsReplaced) {
    // Cut off in the middle of a text, as after an interrupted write. The remains may be the only
    // copy of the user's folders, so they must survive the first assignment byte for byte.
    writeFile(file(), "{\"roots\": [\"/home/anna/Doku");
    AppSettings settings = open();
    settings.setOnboarded(true);
    EXPECT_EQ(readFile(file().string() + ".unreadable"), "{\"roots\": [\"/home/anna/Doku");
    EXPECT_EQ(stored(), (json{{"onboarded", true}}));
}

TEST_F(AppSettingsTest, FailedWriteKeepsTheValueForThisRunAndSaysSo) {
    // A file where the folder belongs makes the write fail for root too, which removing write
    // permission would not do.
    writeFile(folder / "Fildor", "a file where the settings folder should be");
    AppSettings settings = open();
    // Opening finds nothing to read, which is no failure; the flag reports writes only.
    EXPECT_FALSE(settings.settingsNotStored());
    std::vector<Setting> seen;
    settings.observe([&](Setting setting) { seen.push_back(setting); });

    settings.setRoots({"/home/anna/Dokumente"});
    EXPECT_EQ(settings.roots(), (std::vector<std::string>{"/home/anna/Dokumente"}));
    EXPECT_TRUE(settings.settingsNotStored());
    EXPECT_EQ(seen, std::vector<Setting>{Setting::roots}) << "the settings window hears of it";
    EXPECT_EQ(readFile(folder / "Fildor"), "a file where the settings folder should be");

    // Once the disk takes it again, the next assignment stores everything of this run.
    std::filesystem::remove(folder / "Fildor");
    settings.setOnboarded(true);
    EXPECT_FALSE(settings.settingsNotStored());
    EXPECT_EQ(stored(), (json{{"roots", {"/home/anna/Dokumente"}}, {"onboarded", true}}));
}

TEST_F(AppSettingsTest, RelativeScanFolderIsStoredButTheDefaultApplies) {
    AppSettings settings = open();
    settings.setScanFolder("Scans");
    // The setter does not reject the relative path. The file keeps the text as given and the
    // getter falls back to the default, so the two differ on purpose here.
    EXPECT_EQ(settings.scanFolder(), "/home/anna/Documents/Scans");
    EXPECT_EQ(stored()["scanFolder"], "Scans");
    settings.setScanFolder("/media/scanner");
    EXPECT_EQ(settings.scanFolder(), "/media/scanner");
}

TEST_F(AppSettingsTest, KeyIsReplacedAndEmptyRemovesIt) {
    // Put into the store directly, as if saved by an earlier run.
    secrets.items["openai"] = "sk-old";
    AppSettings settings = open();
    EXPECT_EQ(settings.apiKey(), "sk-old");
    settings.setApiKey("sk-new");
    EXPECT_EQ(secrets.items.at("openai"), "sk-new");
    // An empty key deletes the entry instead of storing an empty text. The deletion succeeded, so
    // apiKeyNotStored stays false.
    settings.setApiKey("");
    EXPECT_TRUE(secrets.items.empty());
    EXPECT_EQ(open().apiKey(), "");
    EXPECT_FALSE(settings.apiKeyNotStored());
}

TEST_F(AppSettingsTest, WithoutSecretServiceTheKeyLivesForThisRunOnly) {
    // The store now refuses to save, as on a desktop without a running secret service.
    secrets.available = false;
    AppSettings settings = open();
    settings.setApiKey("sk-typed");
    EXPECT_EQ(settings.apiKey(), "sk-typed");
    EXPECT_TRUE(settings.apiKeyNotStored());
    EXPECT_FALSE(std::filesystem::exists(file())) << "no clear-text fallback";

    secrets.available = true;
    // The text equals the key already held in memory, yet it must go to the store again. Skipping
    // equal values would leave the key unsaved although the service is back.
    settings.setApiKey("sk-typed");
    EXPECT_FALSE(settings.apiKeyNotStored());
    EXPECT_EQ(open().apiKey(), "sk-typed");
}

// Builds an object whose one value is a chain of lists: depth 2 gives {"key": [[]]}. The object
// itself is a level too, so the text nests depth + 1 levels.
std::string nested(const std::string& key, int depth) {
    return "{\"" + key + "\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// A file within the limits but for its nesting or size is unreadable: the defaults apply at once,
// and the first assignment sets it aside and writes a small file.
struct HostileCase {
    const char* name;
    // A function, so that the large texts are built when their test runs and not held in the
    // table.
    std::function<std::string()> content;
};

// GoogleTest finds this through the argument's namespace, so it has to stay in the same one as
// HostileCase.
void PrintTo(const HostileCase& row, std::ostream* out) { *out << row.name; }

class HostileFile : public AppSettingsTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileFile, ReadsAsDefaultsAndIsSetAsideWhole) {
    const std::string content = GetParam().content();
    writeFile(file(), content);
    AppSettings settings = open();
    EXPECT_EQ(settings.mode(), AIMode::local);
    EXPECT_EQ(settings.scheme(), NamingScheme::standard());
    EXPECT_EQ(readFile(file()), content) << "loading writes nothing";

    settings.setMode(AIMode::api);
    EXPECT_FALSE(settings.settingsNotStored());
    // Pins the exact format: two spaces of indent and a newline at the end. Nothing of the
    // rejected content may slip into the new file.
    EXPECT_EQ(readFile(file()), "{\n  \"mode\": \"API\"\n}\n");
    EXPECT_EQ(readFile(file().string() + ".unreadable"), content);
}

// Two rows sit just past a limit. nested("zukunft", 64) has 64 lists plus the object, one level
// more than the 64 allowed. The last row holds 1,048,576 letters plus 16 bytes of JSON around
// them, so it is just over a mebibyte. The other two lie far beyond, where code that recurses once
// per level could run out of stack.
INSTANTIATE_TEST_SUITE_P(
    Limits, HostileFile,
    ::testing::Values(HostileCase{"scheme_150000_deep", [] { return nested("scheme", 150'000); }},
                      HostileCase{"unknown_key_30000_deep", [] { return nested("zukunft", 30'000); }},
                      HostileCase{"nesting_65_deep", [] { return nested("zukunft", 64); }},
                      HostileCase{"larger_than_a_mebibyte",
                                  [] { return "{\"apiModel\": \"" + std::string(1 << 20, 'x') + "\"}"; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppSettingsTest, NestingWithinTheLimitAndBracketsInTextsStay) {
    // 64 levels in all: the file's object, "z", "zukunft" and 62 lists.
    const std::string deep = nested("zukunft", 62);
    // A depth count that looked inside texts would pass 100 here and reject the file. The escaped
    // quote must not end the text either, or the brace after it would count as a level.
    const std::string content =
        "{\"apiModel\": \"" + std::string(100, '[') + "\\\"{\", \"z\": " + deep + "}";
    writeFile(file(), content);
    AppSettings settings = open();
    EXPECT_EQ(settings.apiModel(), std::string(100, '[') + "\"{");
    // Forces a rewrite, so the deep value has to survive being written as well as being read.
    settings.setOnboarded(true);
    EXPECT_EQ(stored()["z"], json::parse(deep));
    EXPECT_FALSE(std::filesystem::exists(file().string() + ".unreadable"));
}

// Something in the file's place that is not a file: the defaults apply at once (no hang, no
// endless read), and the first assignment moves it aside unchanged.
struct NotAFileCase {
    const char* name;
    // Creates the object under test at the path of the settings file.
    std::function<void(const std::filesystem::path&)> make;
    // Receives the path after the move and checks that the same kind of object arrived there.
    std::function<void(const std::filesystem::path&)> checkAside;
};

void PrintTo(const NotAFileCase& row, std::ostream* out) { *out << row.name; }

class NotAFile : public AppSettingsTest, public ::testing::WithParamInterface<NotAFileCase> {};

TEST_P(NotAFile, ReadsAsDefaultsAndIsSetAside) {
    // mkfifo and create_symlink do not create missing parent folders.
    std::filesystem::create_directories(file().parent_path());
    GetParam().make(file());
    AppSettings settings = open();
    EXPECT_FALSE(settings.onboarded());
    EXPECT_EQ(settings.apiModel(), "gpt-6-luna");

    settings.setOnboarded(true);
    EXPECT_FALSE(settings.settingsNotStored());
    // symlink_status does not follow links, so a link left in place would fail even if it led to a
    // regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file())));
    EXPECT_EQ(stored(), (json{{"onboarded", true}}));
    GetParam().checkAside(file().string() + ".unreadable");
    EXPECT_TRUE(open().onboarded());
}

// Opening a FIFO for reading normally blocks until a writer appears, and /dev/zero never reaches
// an end, so the kind of file has to be known before its content is read. The folder has something
// in it to show that it is moved whole and not emptied or deleted.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NotAFile,
    ::testing::Values(
        NotAFileCase{"folder",
                     [](const auto& path) { std::filesystem::create_directories(path / "inside"); },
                     [](const auto& aside) { EXPECT_TRUE(std::filesystem::is_directory(aside / "inside")); }},
        NotAFileCase{"fifo", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
                     [](const auto& aside) { EXPECT_TRUE(std::filesystem::is_fifo(aside)); }},
        NotAFileCase{"link_to_dev_zero",
                     [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); },
                     [](const auto& aside) {
                         // The link itself is moved, not what it points to. Links to regular files
                         // are treated differently: they stay and are written through, as the
                         // tests on linked files below show.
                         EXPECT_EQ(std::filesystem::read_symlink(aside), "/dev/zero");
                         EXPECT_TRUE(std::filesystem::is_character_file("/dev/zero"));
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppSettingsTest, EachUnreadableFileIsKeptBesideTheOthers) {
    // Three ways to be unreadable: an object cut short, valid JSON that is not an object, and text
    // that is not JSON at all.
    const std::vector<std::string> broken{"{\"mode\": ", "[1, 2]", "kaputt"};
    for (const std::string& content : broken) {
        // Replaces the good file that the previous round wrote, so each round starts with a broken
        // file and the asides of earlier rounds beside it.
        writeFile(file(), content);
        AppSettings settings = open();
        settings.setMode(AIMode::api);
        EXPECT_FALSE(settings.settingsNotStored());
    }
    const std::string base = file().string();
    // The first aside gets the plain suffix and later ones count from 2. A fixed name would let
    // each broken file overwrite the one before.
    EXPECT_EQ(readFile(base + ".unreadable"), broken[0]);
    EXPECT_EQ(readFile(base + ".unreadable-2"), broken[1]);
    EXPECT_EQ(readFile(base + ".unreadable-3"), broken[2]);
    EXPECT_EQ(stored(), (json{{"mode", "API"}}));
}

TEST_F(AppSettingsTest, LinkedFileIsWrittenThroughToItsTarget) {
    // A dotfiles repository beside the configuration folder, linked in by a relative path.
    const auto target = folder / "dotfiles" / "fildor.json";
    writeFile(target, R"({"roots": ["/home/anna/Akten"], "eigenes": 1})");
    std::filesystem::create_directories(file().parent_path());
    // A relative link is resolved from the folder that holds it, here Fildor, and not from the
    // working directory of the process.
    std::filesystem::create_symlink("../dotfiles/fildor.json", file());

    AppSettings settings = open();
    EXPECT_EQ(settings.roots(), (std::vector<std::string>{"/home/anna/Akten"}));
    settings.setMode(AIMode::api);
    EXPECT_FALSE(settings.settingsNotStored());
    // Renaming a temporary file onto the link's own path would replace the link by a regular file
    // and leave the target with its old content. The unknown entry "eigenes" has to survive this
    // route as well.
    EXPECT_EQ(std::filesystem::read_symlink(file()), "../dotfiles/fildor.json");
    EXPECT_EQ(json::parse(readFile(target)),
              (json{{"roots", {"/home/anna/Akten"}}, {"eigenes", 1}, {"mode", "API"}}));
}

TEST_F(AppSettingsTest, LinkToAFileNotYetThereCreatesIt) {
    const auto target = folder / "dotfiles" / "fildor.json";
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::create_directories(file().parent_path());
    // The link leads nowhere yet. That is a first start, not an unreadable file, so the link stays
    // and the first write creates its target.
    std::filesystem::create_symlink(target, file());

    AppSettings settings = open();
    settings.setOnboarded(true);
    EXPECT_TRUE(std::filesystem::is_symlink(file()));
    EXPECT_EQ(json::parse(readFile(target)), (json{{"onboarded", true}}));
    EXPECT_FALSE(std::filesystem::exists(file().string() + ".unreadable"));
}

// Stands outside the fixture because it sets the variable to values of its own, so it also
// restores it itself.
TEST(AppSettingsLocation, FollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string restore = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(AppSettings::defaultFile(), "/tmp/cfg/Fildor/settings.json");
    // A relative value is ignored, as the XDG rules ask, and the path falls back to .config in the
    // home folder. Otherwise the settings would depend on the directory the program was started
    // from.
    setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
    EXPECT_EQ(AppSettings::defaultFile(), std::filesystem::path(AppSettings::userHomeFolder()) / ".config/Fildor/settings.json");
    // The old pointer serves only to tell set from unset here; the text comes from the copy made
    // before the first setenv.
    if (saved) {
        setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
}  // namespace fildor
