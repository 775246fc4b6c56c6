#pragma once
// One document found by the search: its number, title and up to two lines of the matching text. A
// click opens the document; its context menu opens it, shows it in the file manager or mails it.

#include <QWidget>
#include <memory>

#include "app/DesktopActions.h"
#include "app/MailComposer.h"
#include "core/DocSearch.h"

class QMenu;

namespace fildor::ui {

class ClampedText;

class DocRow : public QWidget {
    Q_OBJECT
public:
    DocRow(int index, const DocHit& hit, DesktopActions& desktop, MailComposer& mail, QWidget* parent = nullptr);
    ~DocRow() override;

    void setHit(int index, const DocHit& hit);
    int index() const { return index_; }
    const DocHit& hit() const { return hit_; }
    QString titleText() const;
    // Empty and hidden when the hit has no snippet.
    ClampedText* snippet() const { return snippet_; }
    // "Öffnen", "Im Dateimanager zeigen", "Per Mail senden".
    QMenu* contextMenu() const { return menu_.get(); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    class Badge;

    DesktopActions& desktop_;
    MailComposer& mail_;
    int index_ = 0;
    DocHit hit_;
    Badge* badge_;
    ClampedText* title_;
    ClampedText* snippet_;
    std::unique_ptr<QMenu> menu_;
};

}  // namespace fildor::ui
