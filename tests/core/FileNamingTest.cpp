/*
 * Checks how arbitrary text becomes a usable file name and how a free path is found for it. A
 * table of inputs and expected outputs covers the single rules of `sanitize`, and a randomised
 * test then checks what must hold for any input, also for names rendered through `NamingScheme`.
 * The `uniqueURL` tests mostly pass their own `exists` predicate, so they need no files; one uses
 * the default check on a real temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "core/FileNaming.h"
#include "core/NamingScheme.h"
#include "core/UnicodeText.h"

namespace fildor {
namespace {

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

struct SanitizeCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::string input;
    std::string expected;
};

class Sanitize : public ::testing::TestWithParam<SanitizeCase> {};

TEST_P(Sanitize, GivesExpectedName) { EXPECT_EQ(FileNaming::sanitize(GetParam().input), GetParam().expected); }

// Two limits show here: 180 characters and 246 bytes. 180 "ä" take 360 bytes, so the byte limit
// leaves 123 of them. In `space_at_180_trimmed` the cut leaves a space at the end, which must
// still go, giving 179.
INSTANTIATE_TEST_SUITE_P(
    Cases, Sanitize,
    ::testing::Values(
        SanitizeCase{"forbidden_characters", "Miete: März/April?", "Miete- März-April-"},
        SanitizeCase{"all_ten_forbidden", std::string("a/\\:*?\"<>|\0b", 12), "a----------b"},
        SanitizeCase{"only_forbidden_is_not_Dokument", "??", "--"},
        SanitizeCase{"doubled_spaces", "HeLLo  Welt", "HeLLo Welt"},
        SanitizeCase{"tabs_inside_stay", "a\t\tb", "a\t\tb"},
        SanitizeCase{"two_spaces_give_Dokument", "  ", "Dokument"},
        SanitizeCase{"empty_gives_Dokument", "", "Dokument"},
        SanitizeCase{"ends_trimmed_with_line_breaks", "\n\t x \u2028\r", "x"},
        SanitizeCase{"leading_dots_removed", "..versteckt", "versteckt"},
        SanitizeCase{"dot_then_space_keeps_space", ". x", " x"},
        SanitizeCase{"only_dots_give_Dokument", "...", "Dokument"},
        SanitizeCase{"line_break_inside_stays", "a\nb", "a\nb"},
        SanitizeCase{"exactly_180_stays", repeat("a", 180), repeat("a", 180)},
        SanitizeCase{"181_cut_to_180", repeat("a", 181), repeat("a", 180)},
        SanitizeCase{"space_at_180_trimmed", repeat("a", 179) + " b", repeat("a", 179)},
        SanitizeCase{"umlauts_cut_to_byte_limit", repeat("ä", 180), repeat("ä", 123)},
        SanitizeCase{"invalid_utf8_replaced", "a\xff" "b", "a\uFFFD" "b"}),
    [](const auto& info) { return std::string(info.param.name); });

// "e" + combining acute is three bytes a character: 246 bytes hold 82 whole characters.
TEST(Sanitize, CombiningSequencesAreNeverSplit) {
    const std::string name = FileNaming::sanitize(repeat("e\u0301", 181));
    EXPECT_EQ(name, repeat("e\u0301", 82));
    EXPECT_LE(name.size(), FileNaming::kMaxNameBytes);
}

// Property: whatever goes in, the name is usable and leaves room for " 999" and ".heic".
TEST(Sanitize, PropertyNeverEmptyNoSlashOrNulAlwaysFits) {
    // Holds broken UTF-8 and a lone combining mark besides ordinary text. The NUL needs the count
    // constructor, as a plain literal would give an empty string.
    const std::vector<std::string> alphabet = {"a", "Z", " ", ".", "/", std::string(1, '\0'), "\t", "\n", "ä", "ß",
                                               "\u0301", "😀", "👩‍👩‍👧", "\xff", "\xe2\x82", ":", "?", "\u00A0", "字"};
    // The fixed seed and the plain `%` give the same inputs on every run, so a failure can be
    // repeated.
    std::mt19937 random(20251217);
    for (int round = 0; round < 3000; ++round) {
        std::string input;
        const int length = static_cast<int>(random() % 400);
        for (int i = 0; i < length; ++i) input += alphabet[random() % alphabet.size()];
        for (const std::string& name : {FileNaming::sanitize(input), [&] {
                 DocFields fields;
                 fields.betreff = input;
                 // Halving by bytes may split a character, so this field can end in broken UTF-8.
                 fields.firma = input.substr(0, input.size() / 2);
                 return NamingScheme::standard().render(fields);
             }()}) {
            ASSERT_FALSE(name.empty());
            ASSERT_EQ(name.find('/'), std::string::npos);
            ASSERT_EQ(name.find('\0'), std::string::npos);
            // The suffix takes 9 bytes, which leaves 246 for the name.
            ASSERT_LE(name.size() + std::string(" 999.heic").size(), 255u);
            ASSERT_EQ(text::toUtf8(text::fromUtf8(name)), name) << "not valid UTF-8";
        }
    }
}

TEST(UniqueURL, CountsUpFromTwoBeforeTheExtension) {
    const std::set<std::string> taken = {"/f/Name.pdf", "/f/Name 2.pdf", "/f/Neu", "/f/Neu 2"};
    auto exists = [&](const std::filesystem::path& path) { return taken.count(path.string()) > 0; };
    EXPECT_EQ(FileNaming::uniqueURL("/f", "Name", "pdf", exists), "/f/Name 3.pdf");
    // "/f/Neu" is taken only without an extension, so "Neu.pdf" needs no number.
    EXPECT_EQ(FileNaming::uniqueURL("/f", "Neu", "pdf", exists), "/f/Neu.pdf");
    EXPECT_EQ(FileNaming::uniqueURL("/f", "Neu", "", exists), "/f/Neu 3");
    EXPECT_EQ(FileNaming::uniqueURL("/f", "name", "PDF", exists), "/f/name.PDF");
}

TEST(UniqueURL, DefaultAsksTheFileSystemAndCountsDanglingLinks) {
    const auto folder = std::filesystem::temp_directory_path() / ("fildor-unique-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Brief.pdf") << "x";
    // The link's target does not exist: a check that followed links would call "Brief 2.pdf" free.
    std::filesystem::create_symlink(folder / "missing", folder / "Brief 2.pdf");
    // Not an ASSERT, so that the folder is still removed after a mismatch.
    EXPECT_EQ(FileNaming::uniqueURL(folder, "Brief", "pdf"), folder / "Brief 3.pdf");
    std::filesystem::remove_all(folder);
}

TEST(UniqueURL, SlashOrNulInNamePartsIsAProgrammingError) {
    // Calls every path free, so the exceptions can't come from a taken name.
    auto never = [](const std::filesystem::path&) { return false; };
    EXPECT_THROW(FileNaming::uniqueURL("/f", "a/b", "pdf", never), std::invalid_argument);
    EXPECT_THROW(FileNaming::uniqueURL("/f", "a", "p/f", never), std::invalid_argument);
    // The length 3 keeps the NUL inside the string; without it the name would be just "a".
    EXPECT_THROW(FileNaming::uniqueURL("/f", std::string("a\0b", 3), "pdf", never), std::invalid_argument);
}

}  // namespace
}  // namespace fildor
