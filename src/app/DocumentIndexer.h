#pragma once
// Puts a filed document into the search index, off the main thread: the text of all its pages (the
// pipeline's text when the file gives none), its sentence vector, keyed by the file's identity.

#include <filesystem>
#include <functional>
#include <string>

#include "app/Background.h"
#include "app/Filed.h"
#include "app/InboxItem.h"
#include "core/SentenceEmbedding.h"
#include "core/Store.h"

namespace fildor {

class DocumentIndexer {
public:
    using FullText = std::function<std::string(const std::filesystem::path&)>;

    DocumentIndexer(Store& store, Background& background, FullText fullText, const SentenceEmbedding* embedding);

    // `item` as it was confirmed; `identity` of the filed file (absent: the document is not indexed).
    void index(const InboxItem& item, const std::filesystem::path& target, std::optional<FileIdentity> identity);
    // After an undo: the index entry follows the file.
    void moved(const FileIdentity& identity, const std::filesystem::path& path);

    // "firma typ betreff name text", one blank between each two, also around empty parts.
    static std::string embeddingInput(const DocFields& fields, const std::filesystem::path& target,
                                      const std::string& text);

private:
    Store& store_;
    Background& background_;
    FullText fullText_;
    const SentenceEmbedding* embedding_;
};

}  // namespace fildor
