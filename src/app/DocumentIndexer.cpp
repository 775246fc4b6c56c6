#include "app/DocumentIndexer.h"

#include "core/DocSearch.h"
#include "core/UnicodeText.h"

namespace fildor {

DocumentIndexer::DocumentIndexer(Store& store, Background& background, FullText fullText,
                                 const SentenceEmbedding* embedding)
    : store_(store), background_(background), fullText_(std::move(fullText)), embedding_(embedding) {}

std::string DocumentIndexer::embeddingInput(const DocFields& fields, const std::filesystem::path& target,
                                            const std::string& text) {
    return fields.firma + " " + fields.typ + " " + fields.betreff + " " + target.stem().string() + " " + text;
}

void DocumentIndexer::index(const InboxItem& item, const std::filesystem::path& target,
                            std::optional<FileIdentity> identity) {
    if (!identity) return;
    Store& store = store_;
    background_.write([&store, fullText = fullText_, embedding = embedding_, target, identity = *identity,
                        pipelineText = item.text, fields = item.fields](std::stop_token) {
        std::string text = fullText ? fullText(target) : std::string();
        if (text::trimSpacesAndLineBreaks(text::fromUtf8(text)).isEmpty()) text = pipelineText;
        std::optional<std::vector<float>> vector;
        if (embedding) vector = DocSearch::embed(embeddingInput(fields, target, text), embedding);
        store.index(identity.text(), target.string(), text, fields.firma, fields.typ, fields.datum, vector);
    });
}

void DocumentIndexer::moved(const FileIdentity& identity, const std::filesystem::path& path) {
    Store& store = store_;
    background_.write([&store, key = identity.text(), path = path.string()](std::stop_token) {
        store.updatePath(key, path);
    });
}

}  // namespace fildor
