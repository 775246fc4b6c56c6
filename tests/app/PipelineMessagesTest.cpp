/*
 * Pins down the values that a pipeline run passes around: the status of an item, the configuration
 * of a run and the update it reports. Statuses are checked through a table of stages with their
 * progress and German label, then by comparing pairs. For the configuration the tests cover
 * defaults and the printed form, which must not reveal the key. For updates they cover the
 * difference between an absent part and an empty one.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/ItemStatus.h"
#include "app/PipelineConfig.h"
#include "app/PipelineUpdate.h"

namespace fildor {
namespace {

struct StageCase {
    // Becomes part of the test's name, so it must be unique in the table and hold just letters,
    // digits and underscores, as GoogleTest demands.
    const char* name;
    ItemStatus status;
    double progress;
    const char* label;
};

// Test names show the row's name instead of the row's bytes.
void PrintTo(const StageCase& row, std::ostream* out) { *out << row.name; }

class Stage : public ::testing::TestWithParam<StageCase> {};

TEST_P(Stage, HasFixedProgressAndGermanLabel) {
    EXPECT_DOUBLE_EQ(GetParam().status.progress(), GetParam().progress);
    EXPECT_EQ(GetParam().status.label(), GetParam().label);
}

// Labels are spelled as UTF-8 bytes. "Pr\xC3\xBC" and "fung" are separate literals because the "f"
// would otherwise be read as one more hex digit of the escape.
INSTANTIATE_TEST_SUITE_P(
    AllStages, Stage,
    ::testing::Values(StageCase{"queued", ItemStatus::queued(), 0.05, "Wartet"},
                      // The ellipsis is the single character U+2026, never three full stops.
                      StageCase{"reading", ItemStatus::reading(), 0.3, "Liest Text\xE2\x80\xA6"},
                      StageCase{"analyzing", ItemStatus::analyzing(), 0.65, "Analysiert\xE2\x80\xA6"},
                      StageCase{"ready_is_not_complete", ItemStatus::ready(), 0.9, "Bereit zur Pr\xC3\xBC" "fung"},
                      StageCase{"filing", ItemStatus::filing(), 0.95, "Legt ab\xE2\x80\xA6"},
                      StageCase{"done_hides_its_path", ItemStatus::done("/Docs/Steuern/a.pdf"), 1.0, "Abgelegt"},
                      StageCase{"failed_shows_its_message", ItemStatus::failed("Datei fehlt."), 1.0,
                                "Fehler: Datei fehlt."},
                      StageCase{"failed_without_message_keeps_the_space", ItemStatus::failed(""), 1.0, "Fehler: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ItemStatus, EqualityComparesStageAndCarriedText) {
    EXPECT_EQ(ItemStatus::reading(), ItemStatus::reading());
    EXPECT_NE(ItemStatus::reading(), ItemStatus::analyzing());
    EXPECT_EQ(ItemStatus::failed("x"), ItemStatus::failed("x"));
    EXPECT_NE(ItemStatus::failed("x"), ItemStatus::failed("y"));
    // Same text, different stage: equality must not look at the carried text alone.
    EXPECT_NE(ItemStatus::failed("x"), ItemStatus::done("x"));
    EXPECT_NE(ItemStatus::done("/a"), ItemStatus::done("/b"));
    // "Fehler: " is eight bytes with its trailing space, which stays even when no message follows.
    EXPECT_EQ(ItemStatus::failed("").label().size(), 8u);
}

TEST(PipelineConfig, ModelAndEngineDefaultWhenOmitted) {
    const PipelineConfig config{.mode = AIMode::api, .apiKey = "sk-test", .scheme = NamingScheme::standard()};
    EXPECT_EQ(config.apiModel, "gpt-6-luna");
    EXPECT_EQ(config.engine, "auto");
}

TEST(PipelineConfig, PrintedFormNeverShowsTheKey) {
    const std::string key = "sk-proj-abcdefghijklmnopqrstuvwxyz0123456789";
    std::ostringstream withKey;
    withKey << PipelineConfig{.mode = AIMode::api, .apiKey = key, .apiModel = "gpt-x", .engine = "rules"};
    // Searching for the prefix "sk-" also catches a shortened key, not just the full one.
    EXPECT_EQ(withKey.str().find("sk-"), std::string::npos) << withKey.str();
    EXPECT_NE(withKey.str().find("(gesetzt)"), std::string::npos);
    EXPECT_NE(withKey.str().find("gpt-x"), std::string::npos);

    std::ostringstream withoutKey;
    // A default configuration has an empty key, and the output says so with "(leer)" where a
    // filled one gives "(gesetzt)".
    withoutKey << PipelineConfig{};
    EXPECT_NE(withoutKey.str().find("(leer)"), std::string::npos);
}

TEST(PipelineUpdate, OnlyTheStatusIsPresentUnlessGiven) {
    const PipelineUpdate statusOnly{.status = ItemStatus::reading()};
    // These tests ask whether a part is present, not whether it has content: an optional that
    // holds an empty list still counts as true.
    EXPECT_FALSE(statusOnly.text || statusOnly.fields || statusOnly.suggestions || statusOnly.folders ||
                 statusOnly.emails || statusOnly.source || statusOnly.note);

    // A present empty list is not the same report as an absent one: it empties the item's list.
    const PipelineUpdate emptied{.status = ItemStatus::ready(), .folders = std::vector<FolderCandidate>{}};
    ASSERT_TRUE(emptied.folders.has_value());
    EXPECT_TRUE(emptied.folders->empty());
    EXPECT_NE(emptied, (PipelineUpdate{.status = ItemStatus::ready()}));
}

}  // namespace
}  // namespace fildor
