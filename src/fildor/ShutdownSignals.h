#pragma once
// SIGTERM, SIGINT and SIGHUP end the program through its event loop, as "Beenden" does: the
// handler only writes to a pipe, and the loop quits when it reads it.

#include <QObject>

class QSocketNotifier;

namespace fildor {

class ShutdownSignals : public QObject {
    Q_OBJECT
public:
    explicit ShutdownSignals(QObject* parent = nullptr);
    ~ShutdownSignals() override;

signals:
    void requested();

private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace fildor
