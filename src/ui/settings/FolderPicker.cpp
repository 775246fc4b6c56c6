#include "ui/settings/FolderPicker.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QListView>
#include <QTreeView>

namespace fildor {

QStringList FileDialogFolderPicker::chooseFolders(QWidget* parent, bool several) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (several) {
        // A directory dialog selects one folder; Qt's own dialog takes more once its two views
        // allow it (the desktop's dialogs cannot be told to).
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        for (QAbstractItemView* view : dialog.findChildren<QAbstractItemView*>()) {
            if (qobject_cast<QListView*>(view) || qobject_cast<QTreeView*>(view)) {
                view->setSelectionMode(QAbstractItemView::ExtendedSelection);
            }
        }
    }
    if (dialog.exec() != QDialog::Accepted) return {};
    QStringList chosen = dialog.selectedFiles();
    if (!several && chosen.size() > 1) chosen = chosen.mid(0, 1);
    return chosen;
}

}  // namespace fildor
