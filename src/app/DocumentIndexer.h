#pragma once
// Puts a filed document into the search index, off the main thread: the text of all its pages (the
// pipeline's text when the file gives none), its sentence vector, keyed by the file's identity.
// A note in the store says which filed documents still await their entry: it is written at once
// with the learning record and removed with the entry, so a document whose indexing the end of
// the program cut short (or whose entry the database refused until then) is indexed at the next
// start. Notes and entries go through the state's store writes, in order.

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "app/Background.h"
#include "app/Filed.h"
#include "app/InboxItem.h"
#include "app/StoreWrites.h"
#include "core/SentenceEmbedding.h"
#include "core/Store.h"

namespace fildor {

class DocumentIndexer {
public:
    using FullText = std::function<std::string(const std::filesystem::path&)>;
    using Identify = std::function<std::optional<FileIdentity>(const std::filesystem::path&)>;

    // `identify` reads a file's identity at start (without one, FileIdentity::of).
    DocumentIndexer(Store& store, Background& background, StoreWrites& writes, FullText fullText,
                    const SentenceEmbedding* embedding, Identify identify = {});

    // `item` as it was confirmed; `identity` of the filed file (absent: the document is not indexed).
    void index(const InboxItem& item, const std::filesystem::path& target, std::optional<FileIdentity> identity);
    // After an undo: the index entry (or its note) follows the file.
    void moved(const FileIdentity& identity, const std::filesystem::path& path);
    // At start: indexes the documents whose notes an earlier run left; a note whose file is gone
    // or is another file now is dropped. The file is told by its path, inode, size and
    // modification time: its device number may have changed with a new mount.
    void resume();

    // "firma typ betreff name text", one blank between each two, also around empty parts.
    static std::string embeddingInput(const DocFields& fields, const std::filesystem::path& target,
                                      const std::string& text);

private:
    // Reads and indexes the document of `note`; not when `stop` was requested first.
    void indexNow(const PendingIndex& note, std::stop_token stop) const;
    // Whether the file now at the note's path is the one noted.
    static bool noted(const PendingIndex& note, const FileIdentity& now);

    Store& store_;
    Background& background_;
    StoreWrites& writes_;
    FullText fullText_;
    const SentenceEmbedding* embedding_;
    Identify identify_;
};

}  // namespace fildor
