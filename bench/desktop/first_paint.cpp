/*
 * Lets a Qt program measure its own start: an event filter on the application object waits for the
 * first paint event of a widget, then queues a call that prints the figures and ends the process.
 * The application object must exist before the filter is installed, and its event loop must run
 * for the queued call to arrive.
 */
#include "first_paint.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QWidget>
#include <cstdio>
#include <fstream>

namespace bench {

namespace {

double processor_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long long resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    // Both fields count pages, hence the multiplication by the page size.
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

class FirstPaint final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_ && watched->isWidgetType()) {
            seen_ = true;
            // Once this paint is done and on its way to the screen.
            QMetaObject::invokeMethod(
                this,
                [] {
                    std::printf("%.6f %lld\n", processor_seconds(), resident_bytes());
                    // _exit does not flush stdio, so without this a piped line would be lost.
                    std::fflush(stdout);
                    ::_exit(0);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool seen_ = false;
};

}  // namespace

void report_first_paint() { QCoreApplication::instance()->installEventFilter(new FirstPaint); }

}  // namespace bench
