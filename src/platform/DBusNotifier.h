#pragma once
// Desktop notifications through org.freedesktop.Notifications on the session bus. Calls are
// asynchronous; each posted notification's file and panel flag stay here, keyed by the id the
// server returned, so an answer from the bus only chooses among our own notifications. Without a
// notification server nothing is posted and nothing is reported. Every notification asks for the
// desktop's sound and names the program's desktop entry and icon; where the server reads markup in
// the body, the body is escaped so that a name shows as typed.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>

#include "app/Notifier.h"

namespace fildor {

class DBusNotifier final : public QObject, public Notifier {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";
    // The program's name towards the desktop: its desktop entry and its icon in the theme.
    static constexpr const char* kDesktopEntry = "de.korvanteum.fildor";
    // The freedesktop sound naming's sound for a new message.
    static constexpr const char* kSound = "message-new-instant";

    // `body` as a server that announces "body-markup" shows it: `&`, `<` and `>` as entities.
    static QString escapeMarkup(const QString& body);

    // Lives on the main thread; answers reach the handler there.
    explicit DBusNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    void setup() override;
    void ready(const std::string& name, const std::filesystem::path& file) override;
    void filed(const std::string& name, const std::string& folder, const std::filesystem::path& file) override;
    void setResponseHandler(ResponseHandler handler) override;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Posted {
        std::filesystem::path path;
        bool panel = false;
        std::vector<std::string> actions;
    };
    using Reply = std::function<void(std::optional<uint> id)>;

    void listen();
    // Runs `then` once the current server has said whether it reads markup in the body (false
    // when it could not be asked).
    void withCapabilities(std::function<void(bool bodyMarkup)> then);
    void capabilitiesAnswered(unsigned asked, std::optional<bool> bodyMarkup);
    void serverChanged();
    void post(uint replaces, const QString& summary, const QString& body, const std::vector<std::string>& actions,
              const std::vector<QString>& titles, Reply reply);
    void notify(uint replaces, const QString& summary, const QString& body, const std::vector<std::string>& actions,
                const std::vector<QString>& titles, Reply reply);
    void remember(uint id, Posted posted);
    void readyAnswered(const std::filesystem::path& file, std::optional<uint> id);

    QDBusConnection bus_;
    QDBusServiceWatcher serverWatcher_;
    bool listening_ = false;
    // Whether the server owning the name takes markup in the body; unknown until it has been asked,
    // and again when another server takes the name.
    std::optional<bool> bodyMarkup_;
    bool askingCapabilities_ = false;
    // Counts the servers seen; an answer from a server that has since gone is not kept.
    unsigned serverGeneration_ = 0;
    std::vector<std::function<void(bool)>> waitingForCapabilities_;
    ResponseHandler handler_;
    std::map<uint, Posted> posted_;
    // The ready notification shown for a file, so that the next one replaces it.
    std::map<std::filesystem::path, uint> readyIds_;
    // A ready notification on its way: a newer one for the same file waits for its id.
    std::set<std::filesystem::path> readyPending_;
    std::map<std::filesystem::path, std::string> readyWaiting_;
};

}  // namespace fildor
