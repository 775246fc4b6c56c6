#pragma once
// Asks the user for folders. The program uses the real file dialog; tests answer through their
// own picker.

#include <QStringList>

class QWidget;

namespace fildor {

class FolderPicker {
public:
    virtual ~FolderPicker() = default;

    // The chosen folders' absolute paths in the dialog's order, exactly as the dialog gives them;
    // empty when the user cancelled. With `several` false at most one path.
    virtual QStringList chooseFolders(QWidget* parent, bool several) = 0;
};

// A modal QFileDialog for directories only, with no title, prompt or start folder of its own.
class FileDialogFolderPicker final : public FolderPicker {
public:
    QStringList chooseFolders(QWidget* parent, bool several) override;
};

}  // namespace fildor
