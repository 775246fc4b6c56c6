/*
 * Posts notifications over the bus and turns the server's signals back into responses for the
 * handler. ready() and filed() go through post(), which waits until the server's markup support is
 * known, then notify() sends the call and its reply brings the id. Under that id remember() keeps
 * the file and the offered actions, which onActionInvoked() looks up and onNotificationClosed()
 * drops. For one file only a single ready notification is in flight at a time, because the next
 * one needs its id to replace it. The call watchers are children of the notifier, so their
 * callbacks end with it.
 */
#include "platform/DBusNotifier.h"

#include <algorithm>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace fildor {
namespace {

constexpr const char* kAppName = "Fildor";
// Answers kept for notifications the server never reports closed; the oldest go first.
constexpr std::size_t kMaxRemembered = 256;

QString qt(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// serverWatcher_ is built from bus_, so bus_ must stay declared before it in the class.
DBusNotifier::DBusNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent),
      bus_(std::move(bus)),
      serverWatcher_(QString::fromLatin1(kService), bus_, QDBusServiceWatcher::WatchForOwnerChange) {
    connect(&serverWatcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, &DBusNotifier::serverChanged);
}

QString DBusNotifier::escapeMarkup(const QString& body) {
    QString escaped;
    escaped.reserve(body.size());
    // One pass over the source text, so the ampersand of an entity just written is not escaped
    // again: the three characters a&b come out as seven.
    for (const QChar c : body) {
        if (c == u'&') {
            escaped += QStringLiteral("&amp;");
        } else if (c == u'<') {
            escaped += QStringLiteral("&lt;");
        } else if (c == u'>') {
            escaped += QStringLiteral("&gt;");
        } else {
            escaped += c;
        }
    }
    return escaped;
}

void DBusNotifier::setup() { listen(); }

void DBusNotifier::setResponseHandler(ResponseHandler handler) { handler_ = std::move(handler); }

void DBusNotifier::listen() {
    // Without a connection listening_ stays false, so the next ready() or filed() tries again.
    if (listening_ || !bus_.isConnected()) return;
    // Naming the service makes the bus deliver only signals sent by the name's owner: another
    // program on the bus cannot click our notifications.
    bus_.connect(kService, kPath, kInterface, "ActionInvoked", this, SLOT(onActionInvoked(uint, QString)));
    bus_.connect(kService, kPath, kInterface, "NotificationClosed", this, SLOT(onNotificationClosed(uint, uint)));
    listening_ = true;
}

void DBusNotifier::ready(const std::string& name, const std::filesystem::path& file) {
    listen();
    if (!bus_.isConnected()) return;
    // The id to replace is unknown until the pending call is answered, so only the latest name is
    // kept: a, b and c in quick succession post a and then c.
    if (readyPending_.count(file)) {
        readyWaiting_[file] = name;
        return;
    }
    const auto shown = readyIds_.find(file);
    // An id of 0 asks the server for a new notification.
    const uint replaces = shown == readyIds_.end() ? 0 : shown->second;
    // Marked before post(), so the time spent asking for capabilities counts as pending too.
    readyPending_.insert(file);
    post(replaces, QStringLiteral("Vorschlag bereit"), qt(name), {"default"}, {QStringLiteral("Öffnen")},
         [this, file](std::optional<uint> id) { readyAnswered(file, id); });
}

void DBusNotifier::readyAnswered(const std::filesystem::path& file, std::optional<uint> id) {
    // Must come before the ready() call below, which would otherwise only queue the name again.
    // This also runs when posting failed, so the file does not stay blocked.
    readyPending_.erase(file);
    if (id) {
        readyIds_[file] = *id;
        remember(*id, Posted{file, true, {"default"}});
    }
    const auto waiting = readyWaiting_.find(file);
    if (waiting != readyWaiting_.end()) {
        const std::string name = waiting->second;
        readyWaiting_.erase(waiting);
        ready(name, file);
    }
}

void DBusNotifier::filed(const std::string& name, const std::string& folder, const std::filesystem::path& file) {
    listen();
    if (!bus_.isConnected()) return;
    // Keys and titles are paired by index, so both lists need the same length and order. By the
    // notification standard, "default" is the action for a click on the notification itself.
    const std::vector<std::string> actions{"default", "open", "mail", "finder"};
    post(0, QStringLiteral("Abgelegt"), qt(name) + QStringLiteral(" → ") + qt(folder), actions,
         {QStringLiteral("Öffnen"), QStringLiteral("Öffnen"), QStringLiteral("Per Mail"),
          QStringLiteral("Im Dateimanager")},
         [this, file, actions](std::optional<uint> id) {
             // The id does not enter readyIds_, so a later ready() for the same file leaves this
             // notification alone.
             if (id) remember(*id, Posted{file, false, actions});
         });
}

void DBusNotifier::serverChanged() {
    // Another server (or none) owns the name now: what the last one could show says nothing.
    ++serverGeneration_;
    bodyMarkup_.reset();
}

// Runs the callback at once when the answer is known. Otherwise it is queued, and one
// GetCapabilities call serves everything queued until its answer arrives.
void DBusNotifier::withCapabilities(std::function<void(bool bodyMarkup)> then) {
    if (bodyMarkup_) {
        then(*bodyMarkup_);
        return;
    }
    waitingForCapabilities_.push_back(std::move(then));
    if (askingCapabilities_) return;
    askingCapabilities_ = true;
    // Remembered so that the answer can be matched to the server it was asked of: asked at
    // generation 2 and answered at 3, it is not kept for later notifications.
    const unsigned asked = serverGeneration_;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, asked](QDBusPendingCallWatcher* finished) {
        QDBusPendingReply<QStringList> answer = *finished;
        finished->deleteLater();
        if (answer.isError()) {
            capabilitiesAnswered(asked, std::nullopt);
        } else {
            capabilitiesAnswered(asked, answer.value().contains(QStringLiteral("body-markup")));
        }
    });
}

void DBusNotifier::capabilitiesAnswered(unsigned asked, std::optional<bool> bodyMarkup) {
    askingCapabilities_ = false;
    // Without an answer (no server, or one without the call) the body goes as plain text and the
    // next notification asks again.
    if (asked == serverGeneration_) bodyMarkup_ = bodyMarkup;
    std::vector<std::function<void(bool)>> waiting;
    // Swapped out first, so that a callback queued meanwhile goes into a fresh list and not the
    // one being walked.
    waiting.swap(waitingForCapabilities_);
    for (auto& post : waiting) post(bodyMarkup.value_or(false));
}

void DBusNotifier::post(uint replaces, const QString& summary, const QString& body,
                        const std::vector<std::string>& actions, const std::vector<QString>& titles, Reply reply) {
    // Mutable because the reply is moved out of the closure, which works because each queued
    // callback runs once.
    withCapabilities([this, replaces, summary, body, actions, titles, reply = std::move(reply)](bool markup) mutable {
        notify(replaces, summary, markup ? escapeMarkup(body) : body, actions, titles, std::move(reply));
    });
}

void DBusNotifier::notify(uint replaces, const QString& summary, const QString& body,
                          const std::vector<std::string>& actions, const std::vector<QString>& titles, Reply reply) {
    QStringList actionList;
    // The protocol wants one flat list of key, title, key, title; the four actions of filed() make
    // eight entries.
    for (std::size_t i = 0; i < actions.size(); ++i) actionList << qt(actions[i]) << titles[i];
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry));
    hints.insert(QStringLiteral("sound-name"), QString::fromLatin1(kSound));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The order and types follow the signature of Notify; the final -1 leaves the display time to
    // the server.
    call << QString::fromLatin1(kAppName) << replaces << QString::fromLatin1(kDesktopEntry) << summary << body
         << actionList << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [reply = std::move(reply)](QDBusPendingCallWatcher* finished) {
                QDBusPendingReply<uint> answer = *finished;
                finished->deleteLater();
                // No server, or one that refused: nothing was posted, which is not the user's concern.
                if (answer.isError()) {
                    // The failure is passed on because readyAnswered() must clear its pending mark
                    // either way.
                    reply(std::nullopt);
                } else {
                    reply(answer.value());
                }
            });
}

void DBusNotifier::remember(uint id, Posted posted) {
    posted_[id] = std::move(posted);
    // The map is sorted by id, so the lowest id counts as the oldest. Its readyIds_ entry goes
    // with it, and the next ready() for that file starts a new notification.
    while (posted_.size() > kMaxRemembered) {
        const uint oldest = posted_.begin()->first;
        posted_.erase(posted_.begin());
        std::erase_if(readyIds_, [oldest](const auto& entry) { return entry.second == oldest; });
    }
}

void DBusNotifier::onActionInvoked(uint id, const QString& action) {
    const auto found = posted_.find(id);
    // The server's signals also concern other programs' notifications; ids not posted here are
    // ignored.
    if (found == posted_.end()) return;
    const std::string key = action.toStdString();
    const auto& offered = found->second.actions;
    if (std::find(offered.begin(), offered.end(), key) == offered.end()) return;
    if (!handler_) return;
    // Path and flag are copied out, so the handler may cause changes to posted_ without affecting
    // its response.
    Response response;
    response.action = key;
    response.path = found->second.path;
    response.panel = found->second.panel;
    handler_(response);
}

void DBusNotifier::onNotificationClosed(uint id, uint) {
    posted_.erase(id);
    // A closed notification cannot be replaced, so the next ready() for its file passes 0 again.
    std::erase_if(readyIds_, [id](const auto& entry) { return entry.second == id; });
}

}  // namespace fildor
