// Runs in a process of its own, so that the drawings here are the process's first.

#include <latch>
#include <thread>
#include <vector>

#include <QImage>
#include <gtest/gtest.h>

#include "core/PdfLibrary.h"
#include "core/TextExtractor.h"
#include "support/PdfFixture.h"
#include "support/TemporaryFolder.h"

namespace fildor {
namespace {

// A stack of scans arriving right after the start: previews and recognition drawn on many threads
// at once, none of them the process's first on its own.
TEST(FirstDrawing, NothingIsDrawnBesideTheFirstDrawingOfTheProcess) {
    testing::TemporaryFolder folder;
    const auto letter = folder.path() / "brief.pdf";
    testing::writePdf(letter, {testing::textPage({"Sehr geehrte Damen und Herren,", "anbei die Rechnung."})});
    QImage scanned(300, 200, QImage::Format_Grayscale8);
    scanned.fill(Qt::white);
    const auto scan = folder.path() / "scan.pdf";
    testing::writePdf(scan, {testing::picturePage(scanned)});

    constexpr int kThreads = 12;
    std::latch start(kThreads);
    std::vector<QImage> previews(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            if (i % 3 == 2) {
                (void)TextExtractor::extract(scan);
            } else {
                previews[i] = TextExtractor::thumbnail(i % 2 == 0 ? letter : scan);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(PdfLibrary::drawingsBesideTheFirst(), 0u);
    for (int i = 0; i < kThreads; ++i) {
        if (i % 3 != 2) {
            EXPECT_FALSE(previews[i].isNull()) << "preview " << i;
        }
    }
}

}  // namespace
}  // namespace fildor
