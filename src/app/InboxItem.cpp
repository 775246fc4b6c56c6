#include "app/InboxItem.h"

#include <algorithm>

namespace fildor {

InboxItem InboxItem::forFile(std::filesystem::path url) {
    InboxItem item;
    item.url = std::move(url);
    item.name = item.baseName();
    return item;
}

std::string InboxItem::baseName() const { return url.stem().string(); }

void applyUpdate(InboxItem& item, const PipelineUpdate& update) {
    // A report of a run that was overtaken by the user's confirmation must not turn the item back
    // (and with it re-enable the card's button) while the move runs or once it is filed.
    const auto kind = item.status.kind();
    if (kind == ItemStatus::Kind::filing || kind == ItemStatus::Kind::done) return;
    // After a failed move the error stays shown until the person acts; what the analysis found
    // still reaches the card.
    if (kind != ItemStatus::Kind::failed) item.status = update.status;
    if (update.text) item.text = *update.text;
    if (update.fields) item.fields = *update.fields;
    if (update.emails) item.emails = *update.emails;
    if (update.source) item.source = *update.source;
    if (update.suggestions) {
        const std::vector<std::string>& list = *update.suggestions;
        const bool untouched = item.name == item.baseName() || item.name.empty() ||
                               std::find(list.begin(), list.end(), item.name) != list.end();
        item.suggestions = list;
        if (untouched && !list.empty()) item.name = list.front();
    }
    if (update.folders) {
        item.folders = *update.folders;
        if (!item.chosenFolder && !item.folders.empty()) item.chosenFolder = item.folders.front().url;
    }
}

}  // namespace fildor
