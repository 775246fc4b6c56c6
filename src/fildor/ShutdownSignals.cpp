#include "fildor/ShutdownSignals.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace fildor {

namespace {

int pipeEnds[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(pipeEnds[1], &byte, 1);
}

}  // namespace

ShutdownSignals::ShutdownSignals(QObject* parent) : QObject(parent) {
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return;
    if (QCoreApplication* application = QCoreApplication::instance()) application->installEventFilter(this);
    reader_ = std::thread([this, end = pipeEnds[0]] {
        char byte = 0;
        ssize_t got = 0;
        while ((got = ::read(end, &byte, 1)) < 0 && errno == EINTR) {
        }
        if (got != 1 || byte != 1) return;  // 0: the destructor asked the thread to end
        // A second signal ends the process at once (the moves' journal finishes a move cut short
        // at the next start), should the end wait too long.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &fallback, nullptr);
        signalled_ = true;
        QMetaObject::invokeMethod(this, [this] { emit requested(); }, Qt::QueuedConnection);
        // A loop not yet running misses this; the queued requested() ends it once it runs.
        if (QCoreApplication* application = QCoreApplication::instance()) application->thread()->exit(0);
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

ShutdownSignals::~ShutdownSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
    if (reader_.joinable()) {
        const char stop = 0;
        [[maybe_unused]] const auto written = ::write(pipeEnds[1], &stop, 1);
        reader_.join();
    }
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

bool ShutdownSignals::eventFilter(QObject*, QEvent* event) {
    if (!signalled_.load(std::memory_order_relaxed)) return false;
    if (event->type() != QEvent::MetaCall) return true;
    if (!announced_) {
        announced_ = true;
        emit ending();
    }
    return false;
}

}  // namespace fildor
