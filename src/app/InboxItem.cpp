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

namespace {

bool filingBegun(const ItemStatus& status) {
    return status.kind() == ItemStatus::Kind::filing || status.kind() == ItemStatus::Kind::done;
}

}  // namespace

void applyUpdate(InboxItem& item, const PipelineUpdate& update) {
    // A report of a run that was overtaken by the user's confirmation must not turn the item back
    // (and with it re-enable the card's button).
    if (filingBegun(item.status)) return;
    item.status = update.status;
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
