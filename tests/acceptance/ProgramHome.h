#pragma once
// A temporary home for the whole program in one test process: HOME and the XDG folders point into
// it, the model hub points at a closed port, and an empty private session bus (no services start on
// demand) stands in for the desktop's, so the keyring and the address book answer "not here" at
// once and nothing of the real user's is touched. The previous environment is restored at the end.

#include <QByteArray>
#include <QCryptographicHash>
#include <QProcess>
#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/TemporaryFolder.h"

namespace fildor::testing {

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
        startBus();
    }

    ~ProgramHome() {
        if (bus_.state() != QProcess::NotRunning) {
            bus_.kill();
            bus_.waitForFinished(5000);
        }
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
    bool busRunning() const { return bus_.state() == QProcess::Running; }

private:
    void set(const char* name, const std::filesystem::path& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }

    void startBus() {
        const auto config = folder_ / "bus.conf";
        writeFile(config,
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>\n"
                  "<policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/></policy>\n"
                  "</busconfig>\n");
        bus_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                    QStringLiteral("--config-file=") + QString::fromStdString(config.string())});
        if (!bus_.waitForStarted(5000)) return;
        QByteArray address;
        while (!address.contains('\n') && bus_.waitForReadyRead(5000)) address += bus_.readAllStandardOutput();
        address = address.trimmed();
        if (!address.isEmpty()) set("DBUS_SESSION_BUS_ADDRESS", address.toStdString());
    }

    TemporaryFolder folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    QProcess bus_;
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
