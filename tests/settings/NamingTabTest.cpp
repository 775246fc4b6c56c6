// The naming tab: the preview for a table of schemes on a fixed date, the block rows' arrows and
// the add menu, the pickers, and the stored scheme after a single keystroke.
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include "SettingsFixture.h"
#include "core/NamePart.h"
#include "ui/settings/NamingTab.h"

namespace fildor::testing {
namespace {

using enum NamePart;

// Exercises the naming tab as an editor of one stored NamingScheme. A change made in a field, a
// block row, the add menu or a picker goes into the settings and the JSON file, and the preview
// follows; a scheme set directly on the settings reaches the tab the same way. Block rows are
// addressed by index, so tests process events after a change before they look up rows again. The
// previews use a fixed sample document dated 14 March 2025.
class NamingTabTest : public SettingsFixture {
protected:
    NamingTab& tab() { return *window->namingTab(); }

    // Reads the entries from the menu's actions, so the menu does not have to be opened, which
    // would need a popup on screen.
    QStringList menuEntries() {
        QStringList entries;
        for (QAction* action : tab().addMenu()->actions()) entries << action->text();
        return entries;
    }

    // Parses the file anew on each call, so it shows what has been written to disk and not what
    // the settings object holds in memory.
    nlohmann::json storedParts() { return stored()["scheme"]["parts"]; }
};

// One row of the preview table: the fields of a scheme and the file name expected from them. The
// name serves only to identify the row in a failure message.
struct PreviewCase {
    const char* name;
    std::vector<NamePart> parts;
    std::string separator;
    std::string dateFormat;
    std::string prefix;
    std::string suffix;
    Casing casing;
    const char* preview;
};

TEST_F(NamingTabTest, PreviewFollowsTheStoredScheme) {
    // The separator goes between blocks only; prefix and suffix are attached as they are. With
    // prefix "A_" and separator "_" the result is "A_Stadtwerke Beispiel_Rechnung.pdf", without a
    // second underscore after the prefix. Slash and colon turn into "-", an empty block list gives
    // "Dokument", and upper casing leaves ".pdf" alone.
    const std::vector<PreviewCase> cases{
        {"standard", {datum, firma, typ, betreff}, " ", "yyyy-MM-dd", "", "", Casing::asIs,
         "2025-03-14 Stadtwerke Beispiel Rechnung Strom Jahresabrechnung.pdf"},
        {"underscore, compact date at the end", {firma, typ, datum}, "_", "yyyyMMdd", "", "", Casing::asIs,
         "Stadtwerke Beispiel_Rechnung_20250314.pdf"},
        {"prefix glued on", {firma, typ}, "_", "yyyy-MM-dd", "A_", "", Casing::asIs, "A_Stadtwerke Beispiel_Rechnung.pdf"},
        {"amount block", {typ, betrag}, " - ", "yyyy-MM-dd", "", "", Casing::asIs, "Rechnung - 119,00 EUR.pdf"},
        {"no blocks", {}, " ", "yyyy-MM-dd", "", "", Casing::asIs, "Dokument.pdf"},
        {"slash and colon in prefix and suffix", {typ}, " ", "yyyy-MM-dd", "a/b ", " c:d", Casing::asIs,
         "a-b Rechnung c-d.pdf"},
        {"stored upper casing, extension stays lower", {datum, firma}, "-", "dd.MM.yyyy", "", "", Casing::upper,
         "14.03.2025-STADTWERKE BEISPIEL.pdf"},
    };
    makeSettings();
    // One window serves the whole table, so each row also checks that the tab follows a scheme
    // replaced while it is open.
    openWindow(2);
    for (const PreviewCase& row : cases) {
        SCOPED_TRACE(row.name);
        NamingScheme scheme;
        scheme.parts = row.parts;
        scheme.separator = row.separator;
        scheme.dateFormat = row.dateFormat;
        scheme.prefix = row.prefix;
        scheme.suffix = row.suffix;
        scheme.casing = row.casing;
        settings->setScheme(scheme);
        EXPECT_EQ(tab().preview().toStdString(), row.preview);
    }
}

TEST_F(NamingTabTest, OneKeystrokeInPrefixStoresTheWholeScheme) {
    makeSettings();
    openWindow(2);
    tab().prefixField()->setFocus();
    // The field keeps the focus after this key, so the checks below show that storing does not
    // wait for the focus to leave or for Return.
    QTest::keyClicks(tab().prefixField(), "X");

    // A list of pairs that each start with a string becomes a JSON object, while the four block
    // names become an array. Comparing the whole object shows that the untouched fields are
    // written along with the prefix.
    const nlohmann::json expected = {{"parts", {"datum", "firma", "typ", "betreff"}},
                                     {"separator", " "},
                                     {"dateFormat", "yyyy-MM-dd"},
                                     {"prefix", "X"},
                                     {"suffix", ""},
                                     {"casing", "asIs"}};
    EXPECT_EQ(stored()["scheme"], expected);
    EXPECT_EQ(tab().preview(), "X2025-03-14 Stadtwerke Beispiel Rechnung Strom Jahresabrechnung.pdf");

    // Typed text is not rewritten under the cursor; a slash shows as "-" in the preview.
    QTest::keyClicks(tab().prefixField(), "/");
    EXPECT_EQ(tab().prefixField()->text(), "X/");
    EXPECT_EQ(stored()["scheme"]["prefix"], "X/");
    EXPECT_TRUE(tab().preview().startsWith("X-2025-03-14"));
    tab().suffixField()->setFocus();
    QTest::keyClicks(tab().suffixField(), "_v2");
    EXPECT_EQ(stored()["scheme"]["suffix"], "_v2");
    screenshot(window.get(), QStringLiteral("settings-benennung"));
}

TEST_F(NamingTabTest, ArrowsAreDisabledAtTheEndsAndMovesArePersisted) {
    NamingScheme scheme;
    scheme.parts = {typ};
    makeSettings().setScheme(scheme);
    openWindow(2);
    ASSERT_EQ(tab().rowCount(), 1);
    // The second argument picks the button within a row: 0 moves the block up, 1 moves it down, 2
    // removes it. A single row is both first and last, so both arrows are disabled.
    EXPECT_FALSE(tab().rowButton(0, 0)->isEnabled());
    EXPECT_FALSE(tab().rowButton(0, 1)->isEnabled());
    EXPECT_TRUE(tab().rowButton(0, 2)->isEnabled());

    settings->setScheme(NamingScheme::standard());
    // The row count goes from 1 to 4 here; pending events are processed before the rows are
    // counted and their buttons fetched.
    QApplication::processEvents();
    ASSERT_EQ(tab().rowCount(), 4);
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(tab().rowButton(row, 0)->isEnabled(), row > 0);
        EXPECT_EQ(tab().rowButton(row, 1)->isEnabled(), row < 3);
    }

    // Row 1 swaps with row 2, which puts firma at index 2; the next click therefore uses row 2 to
    // bring it back.
    QTest::mouseClick(tab().rowButton(1, 1), Qt::LeftButton);  // Firma down
    EXPECT_EQ(storedParts(), nlohmann::json({"datum", "typ", "firma", "betreff"}));
    QApplication::processEvents();
    QTest::mouseClick(tab().rowButton(2, 0), Qt::LeftButton);  // and up again
    EXPECT_EQ(storedParts(), nlohmann::json({"datum", "firma", "typ", "betreff"}));
    QApplication::processEvents();
    QTest::mouseClick(tab().rowButton(0, 2), Qt::LeftButton);  // remove Datum
    EXPECT_EQ(storedParts(), nlohmann::json({"firma", "typ", "betreff"}));
}

TEST_F(NamingTabTest, TheAddMenuOffersExactlyTheBlocksNotInUse) {
    makeSettings();
    openWindow(2);
    EXPECT_EQ(menuEntries(), QStringList{"Betrag"});

    // Triggering the action stands for picking the entry. The block is appended at the end,
    // whatever its place in the menu's own order.
    tab().addMenu()->actions().front()->trigger();
    EXPECT_EQ(storedParts(), nlohmann::json({"datum", "firma", "typ", "betreff", "betrag"}));
    EXPECT_TRUE(tab().preview().contains("119,00 EUR"));
    QApplication::processEvents();
    EXPECT_TRUE(menuEntries().isEmpty());
    // With all five blocks in use the menu is empty, yet the button stays enabled.
    EXPECT_TRUE(tab().addButton()->isEnabled());

    QTest::mouseClick(tab().rowButton(2, 2), Qt::LeftButton);  // remove Typ
    QApplication::processEvents();
    EXPECT_EQ(menuEntries(), QStringList{"Typ"});

    NamingScheme none;
    // A new NamingScheme already contains blocks, so the list has to be emptied explicitly.
    none.parts = {};
    settings->setScheme(none);
    EXPECT_EQ(menuEntries(), (QStringList{"Datum", "Firma", "Typ", "Betreff", "Betrag"}));
    EXPECT_EQ(tab().preview(), "Dokument.pdf");
}

TEST_F(NamingTabTest, PickersOfferTheFourOptionsAndStoreTheChoice) {
    makeSettings();
    openWindow(2);
    QComboBox* separator = tab().separatorPicker();
    QComboBox* date = tab().datePicker();
    QStringList separators, dates;
    for (int i = 0; i < separator->count(); ++i) separators << separator->itemText(i);
    for (int i = 0; i < date->count(); ++i) dates << date->itemText(i);
    EXPECT_EQ(separators, (QStringList{"Leerzeichen", "Bindestrich ( - )", "Unterstrich", "Strich"}));
    EXPECT_EQ(dates, (QStringList{"2025-03-14", "20250314", "14.03.2025", "2025_03_14"}));

    separator->setFocus();
    // A Down key moves a closed combo box one entry on: from the space to " - " here, and with two
    // presses from "2025-03-14" past "20250314" to "14.03.2025" below.
    QTest::keyClick(separator, Qt::Key_Down);
    EXPECT_EQ(stored()["scheme"]["separator"], " - ");
    date->setFocus();
    QTest::keyClick(date, Qt::Key_Down);
    QTest::keyClick(date, Qt::Key_Down);
    EXPECT_EQ(stored()["scheme"]["dateFormat"], "dd.MM.yyyy");
    EXPECT_EQ(tab().preview(), "14.03.2025 - Stadtwerke Beispiel - Rechnung - Strom Jahresabrechnung.pdf");
}

TEST_F(NamingTabTest, AStoredSeparatorThatIsNoOptionShowsAsItselfAndStays) {
    NamingScheme scheme;
    scheme.separator = ";";
    makeSettings().setScheme(scheme);
    openWindow(2);
    // Index -1 means that no entry is selected, and the box then shows its placeholder text, here
    // the unknown separator in quotation marks. The preview still joins the blocks with ";", so
    // opening the tab has not replaced the value by one of the options.
    EXPECT_EQ(tab().separatorPicker()->currentIndex(), -1);
    EXPECT_EQ(tab().separatorPicker()->placeholderText(), "„;“");
    EXPECT_TRUE(tab().preview().contains("2025-03-14;Stadtwerke Beispiel;"));
}

}  // namespace
}  // namespace fildor::testing
