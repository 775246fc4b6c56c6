// Fildor: files scanned documents for one person. Lives in the system tray; its panel holds the
// search, the inbox and the recent filings.
#include <QApplication>
#include <QDBusConnection>
#include <QSessionManager>
#include <cstdio>
#include <cstdlib>

#include "core/Store.h"
#include "fildor/Program.h"
#include "fildor/ShutdownSignals.h"
#include "platform/SingleInstance.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Fildor"));
    QApplication::setDesktopFileName(QStringLiteral("de.korvanteum.fildor"));
    QApplication::setQuitOnLastWindowClosed(false);

    // One instance per user: a second start shows the running one's panel and ends.
    fildor::SingleInstance instance(QDBusConnection::sessionBus(), fildor::Store::dataFolder() / "fildor.lock");
    switch (instance.claim()) {
        case fildor::SingleInstance::Role::AskedRunning: return 0;
        case fildor::SingleInstance::Role::RunningElsewhere:
            std::fputs("Fildor läuft bereits in einer anderen Sitzung dieses Benutzers.\n", stderr);
            return 0;
        case fildor::SingleInstance::Role::Primary: break;
    }

    fildor::ShutdownSignals stopSignals;
    const auto end = [] { fildor::Program::endApplication(); };
    QObject::connect(&stopSignals, &fildor::ShutdownSignals::requested, &application, end);
    // The end of the desktop session ends the program like "Beenden".
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &application,
                     [end](QSessionManager&) { end(); });

    {
        fildor::Program program;
        QObject::connect(&instance, &fildor::SingleInstance::showPanelRequested, &program,
                         &fildor::Program::showPanel);
        QObject::connect(&program, &fildor::Program::quitRequested, &application, end);
        QObject::connect(&stopSignals, &fildor::ShutdownSignals::ending, &program, &fildor::Program::holdWindows);
        program.start();
        const int status = QApplication::exec();
        // What must be kept is kept: the moves under way finish, what was learned is written, the
        // database is closed. The analyses being cancelled are not waited for.
        program.stop();
        std::fflush(nullptr);
        std::_Exit(status);
    }
}
