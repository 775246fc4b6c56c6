// Fildor: files scanned documents for one person. Lives in the system tray; its panel holds the
// search, the inbox and the recent filings.
#include <QApplication>
#include <QDBusConnection>
#include <QMessageBox>
#include <QSessionManager>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "core/AppError.h"
#include "core/QuietCrashes.h"
#include "core/Store.h"
#include "fildor/Program.h"
#include "fildor/ShutdownSignals.h"
#include "platform/SingleInstance.h"

namespace {

// Before the tray icon exists the only place a person sees is a dialog of its own.
int failedStart(const QString& reason) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Fildor"), QStringLiteral("Fildor kann nicht starten."),
                    QMessageBox::Ok);
    box.setInformativeText(reason);
    box.exec();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    fildor::quietCrashes();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Fildor"));
    QApplication::setDesktopFileName(QStringLiteral("de.korvanteum.fildor"));
    QApplication::setQuitOnLastWindowClosed(false);

    // In place before anything else takes a resource: a signal from here on ends the program
    // through its event loop (or, when this start ends early anyway, is dropped with it).
    fildor::ShutdownSignals stopSignals;
    const auto end = [] { fildor::Program::endApplication(); };
    QObject::connect(&stopSignals, &fildor::ShutdownSignals::requested, &application, end);
    // The end of the desktop session ends the program like "Beenden".
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &application,
                     [end](QSessionManager&) { end(); });

    // One instance per user: a second start shows the running one's panel and ends.
    fildor::SingleInstance instance(QDBusConnection::sessionBus(), fildor::Store::dataFolder() / "fildor.lock");
    switch (instance.claim()) {
        case fildor::SingleInstance::Role::AskedRunning: return 0;
        case fildor::SingleInstance::Role::NotAnswering:
            std::fputs("Fildor läuft bereits, antwortet aber nicht. Beende das hängende Fildor und starte es "
                       "dann erneut.\n",
                       stderr);
            return 1;
        case fildor::SingleInstance::Role::RunningElsewhere:
            std::fputs("Fildor läuft bereits in einer anderen Sitzung dieses Benutzers.\n", stderr);
            return 0;
        case fildor::SingleInstance::Role::Primary: break;
    }

    std::unique_ptr<fildor::Program> program;
    try {
        program = std::make_unique<fildor::Program>();
    } catch (const fildor::AppError& error) {
        return failedStart(QString::fromStdString(error.description()));
    } catch (const std::exception&) {
        // Its text may be a library's, in English: the person gets ours.
        return failedStart(QStringLiteral("Ein unerwarteter Fehler trat beim Start auf."));
    }
    QObject::connect(&instance, &fildor::SingleInstance::showPanelRequested, program.get(),
                     &fildor::Program::showPanel);
    QObject::connect(program.get(), &fildor::Program::quitRequested, &application, end);
    QObject::connect(&stopSignals, &fildor::ShutdownSignals::ending, program.get(), &fildor::Program::holdWindows);
    program->start();
    const int status = QApplication::exec();
    // What must be kept is kept: the moves under way finish, what was learned is written, the
    // database is closed. The analyses being cancelled are not waited for, nor (beyond a second)
    // the threads caught in calls on a share that stopped answering; no destructor runs after.
    program->stop();
    std::fflush(nullptr);
    // A thread left behind in a call on a share that stopped answering keeps the process from being
    // reaped until the share answers: the kernel waits for a request a FUSE server has taken, also
    // for a process that has ended. Its descriptors go now, so that the bus name, the lock of the
    // single instance and the tray icon go at once and a new start finds no one in its way.
    if (program->threadsLeftBehind() > 0) ::close_range(3, ~0U, 0);
    std::_Exit(status);
}
