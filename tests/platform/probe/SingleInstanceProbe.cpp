// A stand-in for a start of the program, for the single-instance tests: claims the instance and
// prints its role. The one that wins waits until `expected` other starts have asked it to show its
// panel (or 10 s pass) and prints how many did. Arguments: lock file, expected asks, bus name.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "platform/SingleInstance.h"
#include "core/QuietCrashes.h"

int main(int argc, char** argv) {
    fildor::quietCrashes();
    QCoreApplication app(argc, argv);
    if (argc != 4) return 2;
    const int expected = std::atoi(argv[2]);
    fildor::SingleInstance instance(QDBusConnection::sessionBus(), argv[1], QString::fromLocal8Bit(argv[3]));
    switch (instance.claim()) {
        case fildor::SingleInstance::Role::AskedRunning: std::puts("asked"); return 0;
        case fildor::SingleInstance::Role::RunningElsewhere: std::puts("elsewhere"); return 0;
        case fildor::SingleInstance::Role::NotAnswering: std::puts("not answering"); return 0;
        case fildor::SingleInstance::Role::Primary: break;
    }
    std::puts("primary");
    std::fflush(stdout);
    int shown = 0;
    QObject::connect(&instance, &fildor::SingleInstance::showPanelRequested, [&] {
        if (++shown >= expected) app.quit();
    });
    QTimer::singleShot(10000, &app, &QCoreApplication::quit);
    if (expected > 0) app.exec();
    std::printf("shown %d\n", shown);
    return 0;
}
