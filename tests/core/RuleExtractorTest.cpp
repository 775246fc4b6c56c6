/*
 * Checks the rules that read sender, type, amount, date, customer number, subject, keywords and
 * e-mail addresses out of a letter's plain text. Whole letters are tested first, then each rule by
 * itself, with tables of short texts at the edges of what it accepts. The current time is passed
 * in, which keeps the date rule independent of the day the tests run. The e-mail scanner is
 * compared with a regular expression run by ICU, on chosen and on random texts. The end covers
 * empty, random, very large and malformed input.
 */
#include <gtest/gtest.h>

#include <random>

#include <unicode/regex.h>

#include "core/RuleExtractor.h"
#include "support/Dates.h"

namespace fildor {
namespace {

using testing::YearMonthDay;

// Mid-2025, so that dates in 2025 and 2026 lie within the 365-day horizon.
const auto kNow = std::chrono::system_clock::time_point(std::chrono::milliseconds(testing::localDate(2025, 6, 1).time_since_epoch()));

DocFields extract(const std::string& text) { return RuleExtractor::extract(text, kNow); }

TEST(RuleExtractor, InvoiceLetter) {
    const DocFields fields = extract(
        "Stadtwerke Beispiel GmbH\nMusterstr. 1\n\nRechnung Nr. 4711\nKundennummer: K-123\nDatum: 14.03.2025\nGesamt 119,00 EUR");
    EXPECT_EQ(fields.firma, "Stadtwerke Beispiel GmbH");
    EXPECT_EQ(fields.typ, "Rechnung");
    EXPECT_EQ(fields.betrag, "119,00 EUR");
    EXPECT_EQ(fields.kundennr, "K-123");
    ASSERT_TRUE(fields.datum);
    EXPECT_EQ(testing::localParts(*fields.datum), (YearMonthDay{2025, 3, 14, 12}));
    // No line is labelled as subject, so the field stays empty and is not filled by a guess.
    EXPECT_EQ(fields.betreff, "");
    // "Gesamt" and "Datum" are too short to be keywords, while "Rechnung" with eight letters is
    // long enough.
    EXPECT_EQ(fields.schlagworte,
              (std::vector<std::string>{"beispiel", "kundennummer", "musterstr", "rechnung", "stadtwerke"}));
    EXPECT_TRUE(fields.namensvorschlaege.empty());
}

TEST(RuleExtractor, SalutationCarriesTheMarkerAndSubjectIsRead) {
    const DocFields fields = extract(
        "Max Mustermann\nHauptweg 3, 12345 Musterstadt\nFinanzamt Musterstadt\n"
        "Betreff: Einspruch gegen den Einkommensteuerbescheid 2024\nSehr geehrte Damen und Herren,\n");
    // This is a match and not the fallback, which would have given "Max Mustermann", the first
    // short line with a letter.
    EXPECT_EQ(fields.firma, "Sehr geehrte Damen und Herren,");
    EXPECT_EQ(fields.betreff, "Einspruch gegen den Einkommensteuerbescheid 2024");
    // The type is found inside the compound "Einkommensteuerbescheid", whatever the case of its
    // letters.
    EXPECT_EQ(fields.typ, "Bescheid");
}

struct FirmaCase {
    const char* name;
    std::string text;
    std::string firma;
};

class Firma : public ::testing::TestWithParam<FirmaCase> {};
TEST_P(Firma, IsFound) { EXPECT_EQ(extract(GetParam().text).firma, GetParam().firma); }

std::string lines(int count, const std::string& filler) {
    std::string out;
    for (int i = 0; i < count; ++i) out += filler + "\n";
    return out;
}

// A line with a company marker must be short enough: 51 + 8 = 59 characters are taken, 52 + 9 = 61
// are passed over. Only the first twelve lines are searched: "12" and eleven filler lines push
// "Beispiel GmbH" to the thirteenth. Without a match the first line of 4 to 39 characters that
// holds a letter is used, so "1234" and "Ab" lose to "Abcd", and 40 times y to 39 times z. If none
// fits, the sender is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, Firma,
    ::testing::Values(
        FirmaCase{"line_of_60_is_passed_over",
                  std::string(52, 'x') + " GmbH abc\nBeispiel AG\n", "Beispiel AG"},
        FirmaCase{"line_of_59_is_taken", std::string(51, 'x') + " GmbH ab\nBeispiel AG\n",
                  std::string(51, 'x') + " GmbH ab"},
        FirmaCase{"address_line_is_passed_over", "info@muster-gmbh.de\nMuster GmbH\n", "Muster GmbH"},
        FirmaCase{"thirteenth_line_falls_back_to_first_short_line",
                  "12\n" + lines(11, "Kto 111") + "Beispiel GmbH\n", "Kto 111"},
        FirmaCase{"fallback_needs_a_letter_and_four_characters", "1234\nAb\nAbcd\n", "Abcd"},
        FirmaCase{"fallback_upper_bound_39", std::string(40, 'y') + "\n" + std::string(39, 'z') + "\n",
                  std::string(39, 'z')},
        FirmaCase{"nothing", "12\n34\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct TypCase {
    const char* name;
    const char* text;
    const char* typ;
};

class Typ : public ::testing::TestWithParam<TypCase> {};
TEST_P(Typ, IsFound) { EXPECT_EQ(extract(GetParam().text).typ, GetParam().typ); }

// The order of the keyword table decides, not the place in the text. Pay slips have to come before
// invoices, since "Gehaltsabrechnung" itself contains "rechnung". Case is ignored for umlauts too,
// and a text without a keyword gives "Dokument".
INSTANTIATE_TEST_SUITE_P(Cases, Typ,
                         ::testing::Values(TypCase{"table_order_not_text_order", "Vertrag ... Rechnung", "Rechnung"},
                                           TypCase{"english_invoice", "INVOICE 1", "Rechnung"},
                                           TypCase{"umlaut_keyword", "KÜNDIGUNG", "Kündigung"},
                                           TypCase{"pay_slip_before_invoice", "Gehaltsabrechnung März", "Lohnabrechnung"},
                                           TypCase{"pay_slip_even_with_invoice", "Rechnung und Entgeltabrechnung",
                                                   "Lohnabrechnung"},
                                           TypCase{"reminder", "Zahlungserinnerung", "Mahnung"},
                                           TypCase{"nothing", "Hallo", "Dokument"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AmountCase {
    const char* name;
    const char* text;
    const char* betrag;
};

class Betrag : public ::testing::TestWithParam<AmountCase> {};
TEST_P(Betrag, IsFound) { EXPECT_EQ(extract(GetParam().text).betrag, GetParam().betrag); }

// The amount is returned as written, with its spacing and currency. In "12345,67 EUR" nothing may
// be found, as a match starting in the middle would report a wrong, smaller amount.
INSTANTIATE_TEST_SUITE_P(Cases, Betrag,
                         ::testing::Values(AmountCase{"euro_sign", "Summe 1.234,56€", "1.234,56€"},
                                           AmountCase{"first_of_two", "5,00 EUR und 7,00 EUR", "5,00 EUR"},
                                           AmountCase{"not_inside_longer_number", "Summe 12345,67 EUR", ""},
                                           AmountCase{"not_across_line_break", "119,00\nEUR", ""},
                                           AmountCase{"no_space_needed", "119,00EUR", "119,00EUR"},
                                           AmountCase{"one_decimal_is_no_amount", "119,0 EUR", ""},
                                           AmountCase{"lower_case_eur_is_no_amount", "119,00 eur", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// The label is matched in any case and left out of the result. The number may stand on the next
// line and ends at a space, so "weiter" is not included.
TEST(RuleExtractor, CustomerNumberIsTheCapturedGroup) {
    EXPECT_EQ(extract("Kundennummer: K-123").kundennr, "K-123");
    EXPECT_EQ(extract("Kundennummer:\nK-123").kundennr, "K-123");
    EXPECT_EQ(extract("KUNDENNR. 99-1 weiter").kundennr, "99-1");
    EXPECT_EQ(extract("kundennr:4711").kundennr, "4711");
    EXPECT_EQ(extract("Kunde 4711").kundennr, "");
}

// The first labelled line settles it, even when nothing follows the label. The colon is optional,
// and the label is matched as a beginning, not as a whole word: "betreffend" leaves "end".
TEST(RuleExtractor, SubjectUsesOnlyTheFirstLabelledLine) {
    EXPECT_EQ(extract("BETREFF Zählerwechsel\nBetreff: zweiter").betreff, "Zählerwechsel");
    EXPECT_EQ(extract("Betreff:\nBetreff: zweiter").betreff, "");
    EXPECT_EQ(extract("  betreffend Ihre Anfrage").betreff, "end Ihre Anfrage");
}

TEST(RuleExtractor, DateHorizonAndWindow) {
    // Too far ahead is passed over for a later-written date within the horizon.
    auto fields = extract("Gültig bis 01.01.2030, ausgestellt am 02.05.2025");
    ASSERT_TRUE(fields.datum);
    EXPECT_EQ(testing::localParts(*fields.datum), (YearMonthDay{2025, 5, 2, 12}));
    // Old dates qualify.
    fields = extract("Vom 03.04.1999");
    ASSERT_TRUE(fields.datum);
    EXPECT_EQ(testing::localParts(*fields.datum).year, 1999);
    // Beyond the first 4000 UTF-16 units nothing is seen.
    fields = extract(std::string(3995, 'x') + " 14.03.2025");
    // The date starts after 3996 characters and is cut off after "14.0". With 3980 in front it
    // ends at 3991 and is seen whole.
    EXPECT_FALSE(fields.datum);
    fields = extract(std::string(3980, 'x') + " 14.03.2025");
    EXPECT_TRUE(fields.datum);
}

// A digit separates words, so "Birnbaum7Kirschbaum" gives two. "apfelbaum" counts once, which
// makes "Ölbaumhain" the ninth word and leaves it out.
TEST(RuleExtractor, KeywordsFirstEightSortedWithoutRepeats) {
    const auto fields = extract("Zwetschge Apfelbaum, apfelbaum! Birnbaum7Kirschbaum Quittenbaum Mandelbaum "
                                "Pflaumenbaum Walnussbaum Ölbaumhain kurz");
    EXPECT_EQ(fields.schlagworte, (std::vector<std::string>{"apfelbaum", "birnbaum", "kirschbaum", "mandelbaum",
                                                            "pflaumenbaum", "quittenbaum", "walnussbaum", "zwetschge"}));
}

// Addresses are compared in lower case and keep the order of their first appearance.
TEST(RuleExtractor, Emails) {
    EXPECT_EQ(RuleExtractor::emails("Info@Firma.DE, andere: b.c+x@mail.example.org; info@firma.de"),
              (std::vector<std::string>{"info@firma.de", "b.c+x@mail.example.org"}));
    EXPECT_TRUE(RuleExtractor::emails("kein @ hier").empty());
}

// What the expression engine finds with the e-mail expression (the reference for the scanner).
std::vector<std::string> emailsByExpression(const std::string& input) {
    UErrorCode status = U_ZERO_ERROR;
    // Must outlive the matcher, which refers to this string and does not copy it.
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(input);
    icu::RegexMatcher matcher(u"[A-Z0-9._%+\\-]+@[A-Z0-9.\\-]+\\.[A-Z]{2,}", text, UREGEX_CASE_INSENSITIVE, status);
    std::vector<std::string> found;
    while (matcher.find(status) && U_SUCCESS(status)) {
        std::string address;
        matcher.group(status).toLower(icu::Locale::getRoot()).toUTF8String(address);
        if (std::find(found.begin(), found.end(), address) == found.end()) found.push_back(address);
    }
    return found;
}

TEST(RuleExtractor, EmailsMatchTheExpression) {
    const std::vector<std::string> cases{
        "a@b.cc.dd@x.yy",          "a@b.cc-dd@x.yy",      "x@y.z, x@y.de",       "@a.de a@.de a@b.c",
        "a@b.de1 a@b.d1e a@b.dee", "..@--.XY",            "a@b.c.de.f g",        "mail: \u017Fven@kelvin.\u212Aa",
        "a@b@c.de",                "%@x.y.zz@q.rr",       "Info@Firma.DE info@firma.de",
    };
    for (const std::string& text : cases) EXPECT_EQ(RuleExtractor::emails(text), emailsByExpression(text)) << text;

    // Random texts over the characters that matter.
    const std::string alphabet = "ab.-@_%+1 K\xc5\xbf";  // the last two bytes: a long s
    // The fixed seed gives the same texts in every run, so a failure can be repeated.
    std::mt19937 random(16);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const auto length = random() % 40;
        while (text.size() < length) {
            // The alphabet has 13 bytes, so pick runs from 0 to 11. Index 11 is the first byte of
            // the long s and takes both bytes; the second is never picked alone, which keeps the
            // text valid UTF-8.
            const std::size_t pick = random() % (alphabet.size() - 1);
            text += pick == alphabet.size() - 2 ? alphabet.substr(pick, 2) : alphabet.substr(pick, 1);
        }
        ASSERT_EQ(RuleExtractor::emails(text), emailsByExpression(text)) << text;
    }
}

TEST(RuleExtractor, EmailsInALongRunOfAddressCharacters) {
    // A search that tries every start position again would take hours here.
    std::string run;
    while (run.size() < 2'000'000) run += "abc.de-f0";
    EXPECT_EQ(RuleExtractor::emails(run + " post@amt.de"), (std::vector<std::string>{"post@amt.de"}));
    // The run ends in ".de-f0". The domain must end in a dot and at least two letters, so it stops
    // after ".de", three characters before the end.
    EXPECT_EQ(RuleExtractor::emails(run + "@" + run), (std::vector<std::string>{run + "@" + run.substr(0, run.size() - 3)}));
}

TEST(RuleExtractor, EmptyTextGivesDokument) {
    const DocFields fields = extract("");
    DocFields expected;
    expected.typ = "Dokument";
    EXPECT_EQ(fields, expected);
}

// The random bytes include zeros and broken UTF-8; what is found in them does not matter, but the
// type must still be set.
TEST(RuleExtractor, AnyBytesGiveFieldsWithoutCrash) {
    std::mt19937 random(7);
    std::string binary(200000, '\0');
    for (char& c : binary) c = static_cast<char>(random());
    const DocFields fields = extract(binary);
    EXPECT_FALSE(fields.typ.empty());

    std::string big;
    while (big.size() < 3'000'000) big += "Stadtwerke Beispiel GmbH Rechnung 119,00 EUR Kundennummer: 42\n";
    EXPECT_EQ(extract(big).betrag, "119,00 EUR");
    // The cut-off three-byte sequence and the stray byte each become one replacement character, so
    // the field is valid UTF-8 and the line is still recognised.
    EXPECT_EQ(extract("\xe2\x82 Firma AG \xff").firma, "\uFFFD Firma AG \uFFFD");
}

}  // namespace
}  // namespace fildor
