#pragma once
// SIGTERM, SIGINT and SIGHUP end the program through its event loop, as "Beenden" does, however
// busy the main thread is: the handler only writes to a pipe; a thread of its own reads it, ends the
// main event loop at once (QThread::exit may be called from any thread) and lets only queued calls
// through from then on, so that the loop does not first work through what was already waiting
// (painting, layouts, input). requested() follows on the main thread.

#include <QObject>

#include <atomic>
#include <thread>

namespace fildor {

class ShutdownSignals : public QObject {
    Q_OBJECT
public:
    explicit ShutdownSignals(QObject* parent = nullptr);
    ~ShutdownSignals() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // On the main thread, once a signal arrived (also when it came before the event loop ran).
    void requested();
    // On the main thread, at the first queued call delivered after a signal: whatever follows the
    // program's state should stop doing for its windows.
    void ending();

private:
    std::atomic<bool> signalled_{false};
    bool announced_ = false;
    std::thread reader_;
};

}  // namespace fildor
