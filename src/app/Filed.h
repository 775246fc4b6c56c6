#pragma once
// One completed filing, kept for the list of recent filings and for undo.

#include <filesystem>
#include <optional>
#include <string>

#include <QUuid>

#include "app/FileIdentity.h"
#include "core/DocFields.h"

namespace fildor {

struct Filed {
    // Every filing makes a new record; two records are the same when their ids are equal.
    QUuid id = QUuid::createUuid();
    // The new file name, extension included.
    std::string name;
    // The folder it was filed into.
    std::filesystem::path folder;
    // The document's new location.
    std::filesystem::path url;
    // Where the document was before filing.
    std::filesystem::path from;
    // When the filing was recorded.
    Date date{};
    // The first proposed recipient at the time of filing.
    std::optional<std::string> email{};
    // The filed file as it was right after the move; absent when it could not be read (undo then
    // refuses, since it cannot tell the file from another).
    std::optional<FileIdentity> identity{};
};

}  // namespace fildor
