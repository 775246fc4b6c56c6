#pragma once
// One write of the application to the store, held as data rather than as a call: a write the
// database refuses can then be kept, in memory and past the end of a run in a file beside the
// database (KeptWritesFile), and made later as it was meant, with the time it happened.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/DocFields.h"
#include "core/Store.h"

namespace fildor {

struct StoreWrite {
    // The learning record of a filing (Store::recordFiling), at the time the document was filed.
    struct Filing {
        std::string firma;
        std::string typ;
        std::string folder;
        std::string suggested;
        std::string finalName;
        Date filedAt{};
        bool operator==(const Filing&) const = default;
    };
    // A recipient learned by mailing (Store::recordRecipient), at the time it was mailed.
    struct Recipient {
        std::string firma;
        std::string email;
        Date at{};
        bool operator==(const Recipient&) const = default;
    };
    // The note that a filed document awaits its index entry (Store::noteUnindexed).
    struct Note {
        PendingIndex pending;
        bool operator==(const Note&) const = default;
    };
    // The index entry itself (Store::index). Not needed past the end of a run: the document's note
    // stays until an entry is written, and the next start indexes it from there.
    struct Entry {
        std::string fileID;
        std::string path;
        std::string text;
        std::string firma;
        std::string typ;
        std::optional<Date> datum;
        std::optional<std::vector<float>> embedding;
        bool operator==(const Entry&) const = default;
    };
    // An entry and its note follow the file (Store::updatePath).
    struct PathUpdate {
        std::string fileID;
        std::string path;
        bool operator==(const PathUpdate&) const = default;
    };
    // The note of a document that can no longer be indexed goes (Store::forgetUnindexed).
    struct NoteDropped {
        std::string fileID;
        bool operator==(const NoteDropped&) const = default;
    };

    std::variant<Filing, Recipient, Note, Entry, PathUpdate, NoteDropped> what;

    bool operator==(const StoreWrite&) const = default;

    // Makes the write; false when nothing was written (see Store::lastWriteRefused()).
    bool applyTo(Store& store) const;
    // About how much memory it holds beyond its own size: its texts and vector.
    std::size_t bytes() const;
    // Whether a later start still needs it when it could not be made in this run: all but an index
    // entry, which is made again from its note.
    bool lasting() const;

    // One line of JSON without a line break, and back; nothing for a line that is no such write.
    std::string toLine() const;
    static std::optional<StoreWrite> fromLine(std::string_view line);
};

}  // namespace fildor
