#pragma once
// "Mail an" and the first proposed address on a tinted capsule: a click writes to that address,
// the context menu offers every proposed address.

#include <memory>
#include <string>
#include <vector>

#include <QMenu>
#include <QWidget>

class QLabel;

namespace fildor {

class ElidedLabel;

class MailChip : public QWidget {
    Q_OBJECT

public:
    explicit MailChip(QWidget* parent = nullptr);

    void setAddresses(const std::vector<std::string>& addresses);
    const std::vector<std::string>& addresses() const { return addresses_; }
    QString text() const;
    // The context menu as it would open: one entry per address, in order.
    std::unique_ptr<QMenu> menu();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void clicked();
    void addressPicked(const QString& address);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    std::vector<std::string> addresses_;
    QLabel* icon_;
    ElidedLabel* label_;
};

}  // namespace fildor
