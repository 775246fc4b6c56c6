#pragma once
// Keeps Fildor to one running instance per user. The first start takes the well-known name on the
// session bus and a lock file in the data folder; a later start asks the running one over the bus to
// show its panel and then ends.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <filesystem>

namespace fildor {

class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "de.korvanteum.fildor")
public:
    static constexpr const char* kServiceName = "de.korvanteum.fildor";
    static constexpr const char* kObjectPath = "/de/korvanteum/fildor";

    enum class Role {
        Primary,           // this process is the one instance
        AskedRunning,      // another instance runs and was asked to show its panel
        NotAnswering,      // another instance holds the name on this bus but did not answer the ask
        RunningElsewhere,  // another instance holds the lock but not the name (another session)
    };

    // `lockFile`: held with flock for the whole run, so that two sessions of the same user (each
    // with its own bus) never watch the same scan folder.
    // `serviceName`: the well-known name; only tests pass another.
    SingleInstance(QDBusConnection bus, std::filesystem::path lockFile,
                   QString serviceName = QString::fromLatin1(kServiceName), QObject* parent = nullptr);
    ~SingleInstance() override;

    Role claim();

public Q_SLOTS:
    // Called over the bus by a second start.
    Q_SCRIPTABLE void ShowPanel();

Q_SIGNALS:
    void showPanelRequested();

private:
    bool askRunning();

    QDBusConnection bus_;
    std::filesystem::path lockFile_;
    QString serviceName_;
    int lockFd_ = -1;
    bool ownsName_ = false;
};

}  // namespace fildor
