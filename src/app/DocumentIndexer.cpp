#include "app/DocumentIndexer.h"

#include "core/DocSearch.h"
#include "core/UnicodeText.h"

namespace fildor {

DocumentIndexer::DocumentIndexer(Store& store, Background& background, StoreWrites& writes, FullText fullText,
                                 const SentenceEmbedding* embedding, Identify identify)
    : store_(store), background_(background), writes_(writes), fullText_(std::move(fullText)),
      embedding_(embedding), identify_(identify ? std::move(identify) : Identify(&FileIdentity::of)) {}

std::string DocumentIndexer::embeddingInput(const DocFields& fields, const std::filesystem::path& target,
                                            const std::string& text) {
    return fields.firma + " " + fields.typ + " " + fields.betreff + " " + target.stem().string() + " " + text;
}

void DocumentIndexer::indexNow(const PendingIndex& note, std::stop_token stop) const {
    const std::filesystem::path target = note.path;
    std::string text = fullText_ ? fullText_(target) : std::string();
    if (stop.stop_requested()) return;
    if (text::trimSpacesAndLineBreaks(text::fromUtf8(text)).isEmpty()) text = note.text;
    DocFields fields;
    fields.firma = note.firma;
    fields.typ = note.typ;
    fields.betreff = note.betreff;
    std::optional<std::vector<float>> vector;
    if (embedding_) vector = DocSearch::embed(embeddingInput(fields, target, text), embedding_);
    // Among the other writes, in order: the entry removes the note, which is queued before it, and
    // an entry the database refuses is kept and made with them once it can be written (beyond what
    // memory keeps, it is left to the note, and the document indexed from there).
    writes_.write(StoreWrite{StoreWrite::Entry{note.fileID, note.path, std::move(text), note.firma, note.typ,
                                               note.datum, std::move(vector)}});
}

void DocumentIndexer::index(const InboxItem& item, const std::filesystem::path& target,
                            std::optional<FileIdentity> identity) {
    if (!identity) return;
    PendingIndex note{identity->text(), target.string(), item.text,   item.fields.firma,
                      item.fields.typ,  item.fields.betreff,  item.fields.datum};
    note.size = identity->size;
    note.modifiedNs = identity->modifiedNs;
    writes_.write(StoreWrite{StoreWrite::Note{note}});
    background_.write([this, note](std::stop_token stop) { indexNow(note, stop); });
}

void DocumentIndexer::moved(const FileIdentity& identity, const std::filesystem::path& path) {
    // Twice: at once among the writes the end keeps, and behind the indexing, so that an entry
    // indexed later under the old path follows as well. Both are the same update.
    const StoreWrite update{StoreWrite::PathUpdate{identity.text(), path.string()}};
    writes_.write(update);
    background_.write([this, update](std::stop_token) { writes_.write(update); });
}

namespace {

bool folderThere(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_directory(folder, error);
}

}  // namespace

bool DocumentIndexer::noted(const PendingIndex& note, const FileIdentity& now) {
    // A note of an earlier version knows only device and inode.
    if (!note.size || !note.modifiedNs) return now.text() == note.fileID;
    // The device aside: FUSE mounts (sshfs, gocryptfs, rclone) and some network shares are
    // numbered afresh at each mount. The key keeps the noted device; the inode follows its ":".
    const std::string inode = ":" + std::to_string(static_cast<unsigned long long>(now.inode));
    return note.fileID.ends_with(inode) && now.size == *note.size && now.modifiedNs == *note.modifiedNs;
}

void DocumentIndexer::resume() {
    background_.write([this](std::stop_token stop) {
        for (const PendingIndex& note : store_.unindexed()) {
            if (stop.stop_requested()) return;
            const auto now = identify_(note.path);
            if (now && noted(note, *now)) {
                indexNow(note, stop);
            } else if (!now && !folderThere(std::filesystem::path(note.path).parent_path())) {
                // Its folder is not there: a disk or network share not mounted yet. The note
                // stays for the next start.
                continue;
            } else {
                writes_.write(StoreWrite{StoreWrite::NoteDropped{note.fileID}});
            }
        }
    });
}

}  // namespace fildor
