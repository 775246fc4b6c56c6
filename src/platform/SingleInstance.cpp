/*
 * Two guards are taken in turn by claim(), the bus name first and then an flock on a file, and the
 * returned role tells which of them another process holds. The object, the name and the lock
 * descriptor stay held until the destructor gives them back. A later start's ShowPanel call
 * arrives at the slot here and goes on to the program as a signal.
 */
#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <system_error>

namespace fildor {

namespace {

constexpr int kAskTimeoutMs = 2000;

}  // namespace

SingleInstance::SingleInstance(QDBusConnection bus, std::filesystem::path lockFile, QString serviceName, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), lockFile_(std::move(lockFile)), serviceName_(std::move(serviceName)) {}

SingleInstance::~SingleInstance() {
    if (ownsName_) {
        bus_.unregisterObject(QString::fromLatin1(kObjectPath));
        bus_.unregisterService(serviceName_);
    }
    if (lockFd_ >= 0) ::close(lockFd_);  // closing drops the lock
}

SingleInstance::Role SingleInstance::claim() {
    const bool onBus = bus_.isConnected();
    if (onBus) {
        // The object is in place before the name is taken, so a second start that sees the name
        // can always reach it.
        bus_.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportScriptableSlots);
        const auto reply = bus_.interface()->registerService(serviceName_,
                                                              QDBusConnectionInterface::DontQueueService,
                                                              QDBusConnectionInterface::DontAllowReplacement);
        // DontQueueService makes a held name come back as a refusal at once, not as a place in a
        // queue. An invalid reply is treated the same way.
        if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
            bus_.unregisterObject(QString::fromLatin1(kObjectPath));
            return askRunning() ? Role::AskedRunning : Role::NotAnswering;
        }
        ownsName_ = true;
    }
    // If the folder cannot be made, open() fails too and claim() still returns Primary.
    std::error_code ignored;
    std::filesystem::create_directories(lockFile_.parent_path(), ignored);
    lockFd_ = ::open(lockFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A lock file that cannot be made leaves the bus name as the only guard.
    if (lockFd_ >= 0 && ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(lockFd_);
        // Reset so that the destructor does not close the descriptor a second time.
        lockFd_ = -1;
        return Role::RunningElsewhere;
    }
    return Role::Primary;
}

bool SingleInstance::askRunning() {
    auto call = QDBusMessage::createMethodCall(serviceName_, QString::fromLatin1(kObjectPath),
                                               QString::fromLatin1(kServiceName), QStringLiteral("ShowPanel"));
    // Blocks the caller for up to two seconds; an error reply or a timeout gives false.
    return bus_.call(call, QDBus::Block, kAskTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::ShowPanel() { Q_EMIT showPanelRequested(); }

}  // namespace fildor
