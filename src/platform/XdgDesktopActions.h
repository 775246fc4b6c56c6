#pragma once
// Opens files with their default application through xdg-open, and shows a file selected in the
// file manager through org.freedesktop.FileManager1, else opens its folder. Nothing here waits:
// the D-Bus call is answered on the thread's event loop.

#include <QDBusConnection>
#include <QObject>

#include "app/DesktopActions.h"

namespace fildor {

class XdgDesktopActions final : public DesktopActions {
public:
    static constexpr const char* kService = "org.freedesktop.FileManager1";
    static constexpr const char* kPath = "/org/freedesktop/FileManager1";
    static constexpr const char* kInterface = "org.freedesktop.FileManager1";

    explicit XdgDesktopActions(QDBusConnection bus = QDBusConnection::sessionBus());

    void open(const std::filesystem::path& file) override;
    void reveal(const std::filesystem::path& file) override;

private:
    QDBusConnection bus_;
    // Owns the pending calls' watchers, so none outlives this object.
    QObject calls_;
};

}  // namespace fildor
