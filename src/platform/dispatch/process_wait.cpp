#include "platform/dispatch/process_wait.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/run_loop.h"

namespace platform::dispatch {

platform::ProcessWait main_loop_process_wait() {
    auto stop_seen = std::make_shared<bool>(false);
    return [stop_seen](pollfd* fds, std::size_t count, int timeout_ms) -> int {
        if (!RunLoop::is_main_thread() || *stop_seen || timeout_ms == 0) return ::poll(fds, count, timeout_ms);
        RunLoop& loop = RunLoop::main();
        int ready = 0;
        bool due = false;
        SourceId timer = 0;
        // The watches point into this frame and the caller's descriptors: they go on every way
        // out of it, a throw from the run included, or a later turn would write into freed stack.
        std::vector<SourceId> sources;
        struct Unwatch {
            RunLoop& loop;
            std::vector<SourceId>& sources;
            SourceId& timer;
            ~Unwatch() {
                for (SourceId id : sources) loop.remove_fd(id);
                if (timer) loop.cancel_timer(timer);
            }
        } unwatch{loop, sources, timer};
        sources.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            fds[i].revents = 0;
            sources.push_back(loop.add_fd(fds[i].fd, fds[i].events, [&ready, fds, i](short revents) {
                if (revents && !fds[i].revents) ++ready;
                fds[i].revents = static_cast<short>(fds[i].revents | revents);
            }));
        }
        const TimePoint deadline = timeout_ms > 0 ? deadline_in(timeout_ms / 1000.0) : TimePoint::max();
        if (timeout_ms > 0)
            timer = loop.add_timer(deadline, [&due, &timer] {
                timer = 0;
                due = true;
            });
        std::string mode = loop.current_mode();
        if (mode.empty()) mode = kDefaultRunLoopMode;
        // The clock too: the timer only wakes the loop, and one that other timers keep behind
        // must not make the child's wait endless.
        RunLoop::RunResult result =
            loop.run_until_done([&] { return ready > 0 || due || now() >= deadline; }, mode);
        if (result == RunLoop::RunResult::Stopped) {
            *stop_seen = true;
            loop.stop();
        }
        return ready;
    };
}

}  // namespace platform::dispatch
