#include "platform/appkit_qt/run_loop_bridge.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QThread>
#include <cerrno>
#include <map>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::appkit_qt {

namespace {

timespec monotonic_now() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec add(timespec a, timespec b) {
    timespec sum{a.tv_sec + b.tv_sec, a.tv_nsec + b.tv_nsec};
    if (sum.tv_nsec >= 1'000'000'000) {
        sum.tv_sec += 1;
        sum.tv_nsec -= 1'000'000'000;
    }
    return sum;
}

timespec to_timespec(dispatch::Duration d) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    return timespec{static_cast<time_t>(secs.count()), static_cast<long>((d - secs).count())};
}

bool is_zero(const timespec* t) { return t && t->tv_sec == 0 && t->tv_nsec == 0; }

int qt_loop_level() { return QThread::currentThread()->loopLevel(); }

}  // namespace

class RunLoopBridge::Waiter final : public dispatch::RunLoopWaiter {
public:
    explicit Waiter(dispatch::RunLoop& loop) : loop_(loop) {
        timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (timer_fd_ < 0) throw std::system_error(errno, std::generic_category(), "presenter: timerfd");
        timer_notifier_ = std::make_unique<QSocketNotifier>(timer_fd_, QSocketNotifier::Read);
        QObject::connect(timer_notifier_.get(), &QSocketNotifier::activated, [this] { activated(); });
    }

    ~Waiter() override {
        notifiers_.clear();
        retired_.clear();
        timer_notifier_.reset();
        ::close(timer_fd_);
    }

    int wait(pollfd* fds, nfds_t count, const timespec* timeout) override {
        // A turn served from inside a loop of Qt's own: that loop handles Qt's events, the turn
        // only needs to know what is ready.
        if (!frames_.empty() && frames_.back()->serving && is_zero(timeout)) {
            watch(std::vector<pollfd>(fds, fds + count));
            return poll_now(fds, count);
        }
        if (frames_.empty()) retired_.clear();

        Frame frame{std::vector<pollfd>(fds, fds + count), std::nullopt, qt_loop_level(), false};
        if (timeout && !is_zero(timeout)) frame.deadline = add(monotonic_now(), *timeout);
        frames_.push_back(&frame);
        watch(frame.fds);
        if (is_zero(timeout)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        } else {
            arm(frame.deadline);
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        frames_.pop_back();

        if (frames_.empty()) {
            if (qt_loop_level() == 0 && loop_.depth() <= 1)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        } else if (Frame& up = *frames_.back(); !up.serving && up.loop_level == qt_loop_level()) {
            // Back in the enclosing wait, which is still inside Qt's dispatcher.
            watch(up.fds);
            arm(up.deadline);
        } else {
            arm_for_next_timer();
        }
        return poll_now(fds, count);
    }

    void forget(int fd) override {
        for (int type : {QSocketNotifier::Read, QSocketNotifier::Write, QSocketNotifier::Exception}) {
            auto it = notifiers_.find({fd, type});
            if (it == notifiers_.end()) continue;
            // Never deleted here: this may run inside the notifier's own activation.
            it->second->setEnabled(false);
            retired_.push_back(std::move(it->second));
            notifiers_.erase(it);
        }
        // An enclosing wait must not watch the descriptor again when it resumes.
        for (Frame* frame : frames_)
            std::erase_if(frame->fds, [fd](const pollfd& p) { return p.fd == fd; });
    }

private:
    struct Frame {
        std::vector<pollfd> fds;
        std::optional<timespec> deadline;  // absolute, on CLOCK_MONOTONIC
        int loop_level;
        bool serving;  // serve_ready called from inside a loop of Qt's own
    };
    using Key = std::pair<int, int>;  // descriptor, QSocketNotifier::Type

    dispatch::RunLoop& loop_;
    int timer_fd_ = -1;
    std::unique_ptr<QSocketNotifier> timer_notifier_;
    std::map<Key, std::unique_ptr<QSocketNotifier>> notifiers_;
    std::vector<std::unique_ptr<QSocketNotifier>> retired_;
    std::vector<Frame*> frames_;

    static int poll_now(pollfd* fds, nfds_t count) {
        timespec zero{};
        return ::ppoll(fds, count, &zero, nullptr);
    }

    // Enables one notifier per descriptor and direction of `fds`, and disables the others.
    // A source that waits for errors only (no events) gets none: a read notifier would fire
    // for data that the source does not want, and never stop.
    void watch(const std::vector<pollfd>& fds) {
        std::vector<Key> wanted;
        for (const pollfd& p : fds) {
            if (p.events & POLLIN) wanted.emplace_back(p.fd, QSocketNotifier::Read);
            if (p.events & POLLOUT) wanted.emplace_back(p.fd, QSocketNotifier::Write);
            if (p.events & POLLPRI) wanted.emplace_back(p.fd, QSocketNotifier::Exception);
        }
        for (auto& [key, notifier] : notifiers_)
            if (std::find(wanted.begin(), wanted.end(), key) == wanted.end()) notifier->setEnabled(false);
        for (const Key& key : wanted) {
            auto& notifier = notifiers_[key];
            if (!notifier) {
                notifier = std::make_unique<QSocketNotifier>(key.first, static_cast<QSocketNotifier::Type>(key.second));
                QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { activated(); });
            }
            notifier->setEnabled(true);
        }
    }

    void arm(const std::optional<timespec>& deadline) {
        itimerspec spec{};  // all zero: disarmed
        if (deadline) {
            spec.it_value = *deadline;
            if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
        }
        ::timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
    }

    void arm_for_next_timer() {
        auto wait = loop_.next_timer_wait();
        arm(wait ? std::optional<timespec>(add(monotonic_now(), to_timespec(*wait))) : std::nullopt);
    }

    // A notifier fired. Inside one of our waits Qt's dispatcher returns by itself; while Qt
    // runs a loop of its own (the loop level differs from the wait's, or no wait of ours is
    // under it), our loop cannot turn, so it is served here.
    void activated() {
        int level = qt_loop_level();
        if (!frames_.empty() && !frames_.back()->serving && frames_.back()->loop_level == level) return;
        Frame marker{{}, std::nullopt, level, true};
        frames_.push_back(&marker);
        loop_.serve_ready();
        frames_.pop_back();
        // Re-arming also consumes an expiry of the timerfd, which would fire again otherwise.
        arm_for_next_timer();
    }
};

RunLoopBridge::RunLoopBridge(dispatch::RunLoop& loop)
    : loop_(loop), waiter_(std::make_shared<Waiter>(loop)), previous_(loop.set_waiter(waiter_)) {}

RunLoopBridge::~RunLoopBridge() { loop_.set_waiter(std::move(previous_)); }

}  // namespace platform::appkit_qt
