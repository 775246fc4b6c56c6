/*
 * Brings a column of widgets in line with a list of keys: rows whose keys left go first, then each
 * distinct key, in order, gets its kept or new row at the next layout index.
 */
#include "ui/panel/KeyedRows.h"

#include <algorithm>
#include <set>

namespace fildor::ui {

KeyedRows::KeyedRows(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(16);
}

void KeyedRows::sync(const std::vector<QString>& keys, const Make& make, const Update& update) {
    const std::set<QString> wanted(keys.begin(), keys.end());
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        // deleteLater() leaves the row alive until control is back in the event loop, in case one
        // of its own signals led here; hiding it keeps it from being drawn meanwhile.
        column_->removeWidget(it->second);
        it->second->hide();
        it->second->deleteLater();
        it = rows_.erase(it);
    }
    std::vector<QString> shown;
    std::set<QString> seen;
    // Counts rows shown, not keys read: for a, a, b the row of b gets 1.
    int position = 0;
    for (const QString& key : keys) {
        if (!seen.insert(key).second) continue;  // a key shows once
        QWidget* row = nullptr;
        if (auto found = rows_.find(key); found != rows_.end()) {
            row = found->second;
            if (update) update(row, key, position);
        } else {
            row = make(key, position);
            row->setParent(this);
            rows_[key] = row;
        }
        // Moves the row only when it is not in its place yet.
        const QLayoutItem* there = column_->itemAt(position);
        // The places before `position` are final, so going from a, b, c to c, a, b moves only c.
        if (!there || there->widget() != row) {
            column_->removeWidget(row);
            column_->insertWidget(position, row);
        }
        row->show();
        shown.push_back(key);
        ++position;
    }
    keys_ = std::move(shown);
}

QWidget* KeyedRows::row(const QString& key) const {
    const auto found = rows_.find(key);
    return found == rows_.end() ? nullptr : found->second;
}

}  // namespace fildor::ui
