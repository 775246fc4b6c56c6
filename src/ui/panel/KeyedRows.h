#pragma once
// A column of rows kept by key (an item's id, a path): a new list adds the rows for new keys,
// removes those whose keys left and puts the rest in order, without making a kept row anew, so a
// row keeps what the user is doing in it.

#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

namespace fildor::ui {

class KeyedRows : public QWidget {
    Q_OBJECT
public:
    using Make = std::function<QWidget*(const QString& key, int position)>;
    using Update = std::function<void(QWidget* row, const QString& key, int position)>;

    explicit KeyedRows(QWidget* parent = nullptr);

    // `update` runs for rows that were kept; may be empty.
    void sync(const std::vector<QString>& keys, const Make& make, const Update& update = {});
    QWidget* row(const QString& key) const;
    const std::vector<QString>& keys() const { return keys_; }
    bool isEmpty() const { return keys_.empty(); }

private:
    QVBoxLayout* column_;
    std::map<QString, QWidget*> rows_;
    std::vector<QString> keys_;
};

}  // namespace fildor::ui
