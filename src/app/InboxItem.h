#pragma once
// One document in the inbox: its file, its stage and everything the pipeline proposed for it, with
// what the user chose on the review card. The rules by which a pipeline report changes an item
// live here, beside the record.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QUuid>

#include "ai/AnalyzerSource.h"
#include "app/ContentDigest.h"
#include "app/FileIdentity.h"
#include "app/ItemStatus.h"
#include "app/PipelineUpdate.h"
#include "core/DocFields.h"
#include "core/FolderCandidate.h"

namespace fildor {

struct InboxItem {
    // Identity; never changes. Two items are the same item when their ids are equal.
    QUuid id = QUuid::createUuid();
    std::filesystem::path url;
    // The file as it was when taken in; only that very file is filed. Absent when it could not be
    // read then.
    std::optional<FileIdentity> identity{};
    // When `identity` was seen (the program's clock).
    std::chrono::system_clock::time_point takenInAt{};
    // What that file held when the intake read it; absent until then, and when it changed
    // meanwhile or could not be read.
    std::optional<ContentDigest> digest{};
    ItemStatus status = ItemStatus::queued();
    // The extracted text, as the pipeline reported it.
    std::string text{};
    DocFields fields{};
    // Proposed file names without extension, best first.
    std::vector<std::string> suggestions{};
    // The chosen file name without extension; starts as the file's own base name.
    std::string name{};
    // Ranked target folders, best first.
    std::vector<FolderCandidate> folders{};
    std::optional<std::filesystem::path> chosenFolder{};
    // Proposed recipient addresses, best first.
    std::vector<std::string> emails{};
    std::optional<AnalyzerSource> source{};
    // Preview picture; null until drawn, and when the document has none.
    QImage thumbnail{};
    // Why the card is there when the person may wonder (its file replaced the one of an earlier
    // card), shown on the card; empty otherwise.
    std::string note{};
    // Taken in although its end looks missing (it stood still long enough): filed as it is.
    bool maybeIncomplete = false;

    // A new item for `url`, named after the file's base name ("Rechnung März.pdf" → "Rechnung März").
    static InboxItem forFile(std::filesystem::path url);

    // The file's name without its last extension.
    std::string baseName() const;
};

// Applies one pipeline report to `item`: the status always; text, fields, recipients and source
// when given; new suggestions replace the name only while it is still the file's base name, one
// of the new suggestions, or empty; new folders choose the first one only when none is chosen.
// While the move runs and once the item is filed a report changes nothing; after a failed move it
// brings its findings but leaves the status (the error stays shown).
void applyUpdate(InboxItem& item, const PipelineUpdate& update);

}  // namespace fildor
