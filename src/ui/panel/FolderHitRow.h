#pragma once
// A folder that matches the search: a folder symbol and the folder's last three path components. A
// click anywhere on the row opens the folder in the file manager.

#include <QWidget>
#include <filesystem>
#include <string>
#include <vector>

#include "app/DesktopActions.h"

namespace fildor {
class Breadcrumb;
}

namespace fildor::ui {

class FolderHitRow : public QWidget {
    Q_OBJECT
public:
    FolderHitRow(const std::filesystem::path& folder, DesktopActions& desktop, QWidget* parent = nullptr);

    // The last three components of `folder`, outermost first; the root "/" counts as one.
    static std::vector<std::string> parts(const std::filesystem::path& folder);

    const std::filesystem::path& folder() const { return folder_; }
    Breadcrumb* breadcrumb() const { return breadcrumb_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    DesktopActions& desktop_;
    std::filesystem::path folder_;
    Breadcrumb* breadcrumb_;
};

}  // namespace fildor::ui
