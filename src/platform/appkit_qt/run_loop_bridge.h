// Qt under our run loop. The run loop stays the master: while a bridge lives, each turn's
// wait lets Qt block in its own event dispatcher, which watches the loop's descriptors (one
// socket notifier each) and its time-out (a timerfd), so that Qt's events are handled in
// every turn, nested runs included, and nothing polls while idle. After Qt returns, the
// kernel says which of our descriptors are ready: a nested run may have drained them.
//
// When Qt runs a loop of its own (a QEventLoop::exec under a handler), our loop cannot turn,
// so a notifier that fires there serves the loop on the spot (RunLoop::serve_ready).
// Objects deleted later (QObject::deleteLater) go at the end of a wait of the outermost run
// only, never under a nested run that may still use them.
#pragma once

#include <memory>

#include "platform/dispatch/run_loop.h"

namespace platform::appkit_qt {

class RunLoopBridge {
public:
    // Installs the Qt wait step on `loop`, which must be the loop of this thread; a
    // QCoreApplication must exist. Throws std::system_error when no timerfd can be made.
    explicit RunLoopBridge(dispatch::RunLoop& loop = dispatch::RunLoop::main());
    // Puts the loop's previous wait step back. Before the QCoreApplication goes.
    ~RunLoopBridge();
    RunLoopBridge(const RunLoopBridge&) = delete;
    RunLoopBridge& operator=(const RunLoopBridge&) = delete;

    class Waiter;

private:
    dispatch::RunLoop& loop_;
    std::shared_ptr<Waiter> waiter_;
    std::shared_ptr<dispatch::RunLoopWaiter> previous_;
};

}  // namespace platform::appkit_qt
