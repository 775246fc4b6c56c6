/*
 * Checks a table of spoken German sentences against the command that VoiceCommand::parse makes of
 * them. The rows show the order of the grammar: the ends are trimmed, then the whole sentence is
 * compared with fixed phrases, then a leading phrase is split off, and whatever is left over is a
 * new name. Because of that last step parse has an answer for every row, even for empty input,
 * which becomes a rename to an empty name.
 */
#include <gtest/gtest.h>

#include "app/VoiceCommand.h"

namespace fildor {
namespace {

// One sentence and the command it should give. Where two rules could match, a row fixes which one
// wins: "name nach Steuern 2025" is a rename to "nach Steuern 2025", not a move.
struct SpokenCase {
    // Used as the gtest test name, so only letters, digits and underscores, and no name twice.
    const char* name;
    // UTF-8, with umlauts either precomposed or decomposed. Both must match the same phrase, and a
    // decomposed umlaut in the remaining text comes back precomposed.
    const char* spoken;
    VoiceCommand expected;
};

// Test names show the row's name instead of the row's bytes.
void PrintTo(const SpokenCase& row, std::ostream* out) { *out << row.name; }

class Spoken : public ::testing::TestWithParam<SpokenCase> {};

// Compares whole commands, so both the kind and the text must agree. A leading phrase counts only
// when something follows it: "nenne es" alone does not match the longer phrase with an empty rest
// but falls back to the shorter "nenne", which leaves the name "es". "schick an" has no shorter
// phrase to fall back to and stays a name as a whole.
TEST_P(Spoken, ParsesToCommand) { EXPECT_EQ(VoiceCommand::parse(GetParam().spoken), GetParam().expected); }

// "\u00f6" is a precomposed o with diaeresis, "o\u0308" the same letter decomposed.
INSTANTIATE_TEST_SUITE_P(
    Grammar, Spoken,
    ::testing::Values(
        // Exact phrases, in any letter case and spelling of the umlaut.
        SpokenCase{"open_capitalised", "\u00d6ffnen", VoiceCommand::open()},
        SpokenCase{"open_upper_case", "\u00d6FFNE", VoiceCommand::open()},
        SpokenCase{"open_decomposed_umlaut", "o\u0308ffne es", VoiceCommand::open()},
        SpokenCase{"open_decomposed_capital", "O\u0308ffnen!", VoiceCommand::open()},
        SpokenCase{"open_show", "Zeig es.", VoiceCommand::open()},
        SpokenCase{"open_needs_the_whole_sentence", "\u00d6ffne es bitte",
                   VoiceCommand::rename("\u00d6ffne es bitte")},
        SpokenCase{"file_capitalised", "Ablegen", VoiceCommand::file()},
        SpokenCase{"file_short_form", "lege ab", VoiceCommand::file()},
        SpokenCase{"file_with_full_stop", "Passt.", VoiceCommand::file()},
        SpokenCase{"file_decomposed_umlaut", "Besta\u0308tigen", VoiceCommand::file()},
        SpokenCase{"mail_without_recipient", "per mail senden", VoiceCommand::mail()},
        SpokenCase{"mail_short", "Per Mail", VoiceCommand::mail()},
        SpokenCase{"mail_exclaimed", "Senden!", VoiceCommand::mail()},

        // Leading phrases: the longest one wins, the rest keeps its spoken case.
        SpokenCase{"rename_longer_prefix_first", "nenne es Mietvertrag Wohnung Schwabing",
                   VoiceCommand::rename("Mietvertrag Wohnung Schwabing")},
        SpokenCase{"rename_upper_case_prefix", "NENNE ES Vertrag", VoiceCommand::rename("Vertrag")},
        SpokenCase{"rename_short_prefix", "Nenn Kaufvertrag Auto", VoiceCommand::rename("Kaufvertrag Auto")},
        SpokenCase{"rename_prefix_alone_falls_back_to_shorter", "nenne es", VoiceCommand::rename("es")},
        SpokenCase{"rename_in", "umbenennen in Steuerbescheid 2024", VoiceCommand::rename("Steuerbescheid 2024")},
        SpokenCase{"rename_before_move", "name nach Steuern 2025", VoiceCommand::rename("nach Steuern 2025")},
        SpokenCase{"rename_payload_in_nfc", "nenne es Gebu\u0308hren", VoiceCommand::rename("Geb\u00fchren")},
        SpokenCase{"mail_recipient_keeps_case", "Schick es an die Buchhaltung.",
                   VoiceCommand::mail("die Buchhaltung")},
        SpokenCase{"mail_longest_prefix", "schicke es an Anna", VoiceCommand::mail("Anna")},
        SpokenCase{"mail_sende_es_an", "sende es an Max M\u00fcller", VoiceCommand::mail("Max M\u00fcller")},
        SpokenCase{"mail_address", "per Mail an steuer@example.de", VoiceCommand::mail("steuer@example.de")},
        SpokenCase{"mail_prefix_without_rest_is_a_name", "schick an", VoiceCommand::rename("schick an")},
        SpokenCase{"move_keeps_case", "nach Steuern 2025", VoiceCommand::move("Steuern 2025")},
        SpokenCase{"move_upper_case_prefix", "NACH Steuern 2025", VoiceCommand::move("Steuern 2025")},
        SpokenCase{"move_extra_spaces", "nach    Steuern 2025  ", VoiceCommand::move("Steuern 2025")},
        SpokenCase{"move_ablegen_in", "ablegen in Versicherungen", VoiceCommand::move("Versicherungen")},
        SpokenCase{"move_ablegen_unter", "Ablegen unter Auto/Werkstatt", VoiceCommand::move("Auto/Werkstatt")},
        SpokenCase{"move_leg_ab_in", "leg ab in Steuern", VoiceCommand::move("Steuern")},
        SpokenCase{"move_verschieben", "Verschieben nach Vertr\u00e4ge", VoiceCommand::move("Vertr\u00e4ge")},
        SpokenCase{"move_ordner", "Ordner Steuern 2025", VoiceCommand::move("Steuern 2025")},
        SpokenCase{"move_in", "in Steuern", VoiceCommand::move("Steuern")},
        SpokenCase{"leading_phrase_alone_is_a_name", "in", VoiceCommand::rename("in")},

        // Anything else is a name; only the ends are trimmed.
        SpokenCase{"plain_name", "Rechnung Telekom September", VoiceCommand::rename("Rechnung Telekom September")},
        SpokenCase{"inner_punctuation_stays", "  Rechnung Telekom, September.\n",
                   VoiceCommand::rename("Rechnung Telekom, September")},
        SpokenCase{"quotes_trimmed", "\u201eRechnung Telekom\u201c", VoiceCommand::rename("Rechnung Telekom")},
        SpokenCase{"empty", "", VoiceCommand::rename("")},
        SpokenCase{"only_punctuation", " ?!\u2026 ", VoiceCommand::rename("")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VoiceCommand, MailWithoutRecipientDiffersFromEmptyRecipient) {
    // A mail without a recipient is a command of its own ("Senden!"), so equality has to tell a
    // missing recipient from an empty one.
    EXPECT_NE(VoiceCommand::mail(), VoiceCommand::mail(""));
    EXPECT_EQ(VoiceCommand::mail("a"), VoiceCommand::mail("a"));
    // Same text, different kind: equality must look at the kind too, or the table above could not
    // tell a move from a rename.
    EXPECT_NE(VoiceCommand::rename("Steuern"), VoiceCommand::move("Steuern"));
}

}  // namespace
}  // namespace fildor
