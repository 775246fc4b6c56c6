#pragma once
// Writes small PDF files for tests: pages with text in a standard font (a real text layer),
// pages that hold only a picture (a scan), rotated pages, no pages, or a password lock.

#include <filesystem>
#include <string>
#include <vector>

#include <QImage>

// writeFile comes from here: one definition for every test program.
#include "support/TemporaryFolder.h"

namespace fildor::testing {

struct PdfPage {
    // Lines drawn in Helvetica 12 pt from the top left; UTF-8, only Latin-1 characters.
    std::vector<std::string> lines;
    // Drawn over the whole page when not null (as a grey picture, like a scanner's output).
    QImage picture;
    double width = 595;   // A4 in points
    double height = 842;
    int rotate = 0;
    double fontSize = 12;
};

PdfPage textPage(std::vector<std::string> lines);
PdfPage picturePage(QImage picture);

struct PdfOptions {
    // Adds a standard security handler whose password is unknown: the file opens only locked.
    bool passwordLocked = false;
};

std::string pdfBytes(const std::vector<PdfPage>& pages, const PdfOptions& options = {});
void writePdf(const std::filesystem::path& file, const std::vector<PdfPage>& pages, const PdfOptions& options = {});

}  // namespace fildor::testing
