#pragma once
// A temporary home for the whole program in one test process: HOME and the XDG folders point into
// it, the model hub points at a closed port, and an empty private session bus (no services start on
// demand) stands in for the desktop's, so the keyring and the address book answer "not here" at
// once and nothing of the real user's is touched. The previous environment is restored at the end,
// but for the bus address.

#include <QByteArray>
#include <QCryptographicHash>
#include <QProcess>
#include <QStringList>
#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/TemporaryFolder.h"

namespace fildor::testing {

// An empty session bus of this test process: started once, it lives as long as the process (the
// shared GDBus connection ends the process when its bus goes away, so it is never stopped early),
// and the kernel ends it with the process.
inline std::string privateSessionBus() {
    static const std::string address = [] {
        TemporaryFolder scratch;
        const auto config = scratch / "bus.conf";
        writeFile(config,
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>\n"
                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>\n"
                  "</busconfig>\n");
        auto* bus = new QProcess;  // never deleted: deleting would stop the bus
        bus->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        bus->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bus->start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                    QStringLiteral("--config-file=") + QString::fromStdString(config.string())});
        if (!bus->waitForStarted(5000)) return std::string();
        QByteArray printed;
        while (!printed.contains('\n') && bus->waitForReadyRead(5000)) printed += bus->readAllStandardOutput();
        return printed.trimmed().toStdString();
    }();
    return address;
}

class ProgramHome {
public:
    ProgramHome() {
        set("HOME", folder_.path());
        set("XDG_CONFIG_HOME", folder_ / "config");
        set("XDG_DATA_HOME", folder_ / "data");
        set("XDG_CACHE_HOME", folder_ / "cache");
        set("HF_HUB_CACHE", folder_ / "cache/huggingface/hub");
        set("HF_HOME", folder_ / "cache/huggingface");
        // Port 9 (discard) is closed here: a model download would fail at once instead of going out.
        set("HF_ENDPOINT", "http://127.0.0.1:9");
        const std::string bus = privateSessionBus();
        busRunning_ = !bus.empty();
        // Kept after the end: the process's bus connections stay on this bus.
        if (busRunning_) ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    }

    ~ProgramHome() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

    ProgramHome(const ProgramHome&) = delete;
    ProgramHome& operator=(const ProgramHome&) = delete;

    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path operator/(std::string_view relative) const { return folder_ / relative; }
    bool busRunning() const { return busRunning_; }

private:
    void set(const char* name, const std::filesystem::path& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }

    TemporaryFolder folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    bool busRunning_ = false;
};

// What lies in a set of folders: every regular file (hidden ones too) by its path relative to the
// home, with the SHA-256 of its content.
using DiskContents = std::map<std::string, std::string>;

inline std::string sha256(const std::filesystem::path& file) {
    const std::string bytes = readFile(file);
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

inline DiskContents diskContents(const std::filesystem::path& home, const std::vector<std::filesystem::path>& folders) {
    DiskContents contents;
    for (const auto& folder : folders) {
        std::error_code error;
        if (!std::filesystem::exists(folder, error)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (entry.is_directory()) continue;
            contents[std::filesystem::relative(entry.path(), home).string()] =
                entry.is_regular_file() ? sha256(entry.path()) : std::string("(not a regular file)");
        }
    }
    return contents;
}

}  // namespace fildor::testing
