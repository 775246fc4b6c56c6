#pragma once
// Writes an imported scan into the import folder as "Scan <date time>.pdf" or ".jpg" and hands the
// new file on. PDF bytes are kept as they are; an image is stored as JPEG at quality 85. A name
// that exists already gets " 2", " 3", … before its extension: an import never replaces a file.

#include <QByteArray>
#include <QImage>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/Clock.h"

namespace fildor {

class ImportWriter {
public:
    using OnImport = std::function<void(const std::filesystem::path&)>;

    // What an import delivers: PDF bytes, encoded image bytes, or both (then only the PDF is kept).
    struct Payload {
        std::optional<QByteArray> pdf;
        std::optional<QByteArray> image;
    };

    explicit ImportWriter(std::filesystem::path folder, const Clock& clock = Clock::system());

    // <data folder>/Import.
    static std::filesystem::path defaultFolder();
    // "Scan yyyy-MM-dd HH.mm.ss" in local time.
    static QString baseName(std::chrono::system_clock::time_point when);

    const std::filesystem::path& folder() const { return folder_; }
    void setOnImport(OnImport onImport) { onImport_ = std::move(onImport); }

    // True when a file was written (and then handed to the action, if one is set). Every failure
    // ends quietly with false: nothing is written, nothing is called.
    bool read(const Payload& payload);
    bool writeImage(const QImage& image);

private:
    bool store(const QByteArray& bytes, const char* extension);

    std::filesystem::path folder_;
    const Clock& clock_;
    OnImport onImport_;
};

}  // namespace fildor
