/*
 * Checks that the scanner button appears only while devices are known, lists them in its menu, and
 * cancels instead of opening the menu while a scan runs. The tests set its state directly and
 * watch its signals.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "ui/panel/ScannerButton.h"

namespace fildor::ui {
namespace {

TEST(ScannerButton, IsHiddenWithoutScannerAndOffersOneEntryPerScanner) {
    QWidget footer;
    ScannerButton button(&footer);
    // A child widget is visible only when its parent is, so the later checks for a visible button
    // need the footer shown.
    footer.show();
    EXPECT_FALSE(button.isVisible());
    EXPECT_EQ(button.toolTip(), QStringLiteral("Vom Scanner scannen"));
    EXPECT_EQ(button.size(), QSize(22, 22));

    button.setDevices({{"epson2:libusb:001:004", "Epson GT-S55"}, {"test:0", "Noname frontend-tester"}});
    EXPECT_TRUE(button.isVisible());
    QSignalSpy requested(&button, &ScannerButton::scanRequested);
    QStringList entries;
    for (QAction* action : button.deviceMenu()->actions()) entries << action->text();
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Epson GT-S55"), QStringLiteral("Noname frontend-tester")}));
    // The signal must carry the device's id, not the label the menu shows.
    button.deviceMenu()->actions().at(1)->trigger();
    ASSERT_EQ(requested.count(), 1);
    EXPECT_EQ(requested.at(0).at(0).toString(), QStringLiteral("test:0"));

    button.setDevices({});
    EXPECT_FALSE(button.isVisible());
}

TEST(ScannerButton, AClickOpensTheMenuBelowTheButtonAndWhileScanningCancels) {
    QWidget footer;
    ScannerButton button(&footer);
    footer.show();
    button.setDevices({{"test:0", "Noname frontend-tester"}});
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_TRUE(button.deviceMenu()->isVisible());
    // The menu belongs 4 pixels below the button with left edges aligned, compared in screen
    // coordinates.
    EXPECT_EQ(button.deviceMenu()->pos(), button.mapToGlobal(QPoint(0, button.height() + 4)));
    // Closed by hand, so that the check after the second click can tell that this click did not
    // open it again.
    button.deviceMenu()->hide();

    QSignalSpy cancelled(&button, &ScannerButton::cancelRequested);
    const qint64 idleIcon = button.icon().cacheKey();
    button.setScanning(true);
    EXPECT_NE(button.icon().cacheKey(), idleIcon);  // the spinner
    EXPECT_EQ(button.toolTip(), QStringLiteral("Scan abbrechen"));
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_FALSE(button.deviceMenu()->isVisible());

    button.setScanning(false);
    EXPECT_EQ(button.toolTip(), QStringLiteral("Vom Scanner scannen"));
    // The device list is unchanged, so the button stays after the scan.
    EXPECT_TRUE(button.isVisible());
}

}  // namespace
}  // namespace fildor::ui
