// Temporary placeholder so dependants link while the module is being written.
#include <stdexcept>

#include "platform/dispatch/directory_watch.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/timer_source.h"

namespace platform::dispatch {
namespace detail {
// Does nothing instead of throwing, so a caller that reports a clock change carries on as if it
// had been handled.
void clock_changed() {}
}
// The noreturn attribute lets bodies that must yield a value or a reference consist of this call
// alone, with no return statement.
[[noreturn]] static void todo() { throw std::logic_error("dispatch: not implemented yet"); }
RunLoop& RunLoop::main() { todo(); }
RunLoop& RunLoop::current() { todo(); }
bool RunLoop::is_main_thread() { todo(); }
RunLoop::~RunLoop() = default;
void RunLoop::run() { todo(); }
RunLoop::RunResult RunLoop::run_until(TimePoint) { todo(); }
RunLoop::RunResult RunLoop::run_until(platform::Date) { todo(); }
void RunLoop::stop() { todo(); }
void RunLoop::wake() { todo(); }
void RunLoop::post(Work) { todo(); }
SourceId RunLoop::add_fd(int, short, FdHandler) { todo(); }
bool RunLoop::modify_fd(SourceId, short) { todo(); }
bool RunLoop::remove_fd(SourceId) { todo(); }
SourceId RunLoop::add_timer(TimePoint, TimerHandler) { todo(); }
bool RunLoop::cancel_timer(SourceId) { todo(); }
int RunLoop::depth() const { todo(); }
void Queue::after(double, Work) { todo(); }
QueuePtr main_queue() { todo(); }
QueuePtr global_queue() { todo(); }
QueuePtr make_serial_queue(std::string) { todo(); }
QueuePtr make_concurrent_queue(std::string) { todo(); }
QueuePtr current_queue() { todo(); }
// Throws before calling the function it is given, so the guarded work never starts and the
// logic_error reaches the caller.
bool run_guarded(const char*, const std::function<void()>&) { todo(); }
std::shared_ptr<TimerSource> TimerSource::create(QueuePtr) { todo(); }
std::shared_ptr<TimerSource> TimerSource::start(QueuePtr, TimePoint, std::optional<Duration>, Handler) { todo(); }
// Compiles with State only declared, because a shared_ptr fixes its deleter when it is first given
// the object.
TimerSource::~TimerSource() = default;
void TimerSource::set_timer(TimePoint, std::optional<Duration>, Duration) { todo(); }
void TimerSource::set_event_handler(Handler) { todo(); }
void TimerSource::resume() { todo(); }
void TimerSource::suspend() { todo(); }
void TimerSource::cancel() { todo(); }
bool TimerSource::is_cancelled() const { todo(); }
QueuePtr TimerSource::queue() const { todo(); }
// Failure arrives as the exception alone; the error_code pointer is never written.
std::unique_ptr<DirectoryWatch> DirectoryWatch::watch(const std::string&, QueuePtr, Handler, std::error_code*) { todo(); }
// Must not call cancel(), whose throw would end the process from a destructor.
DirectoryWatch::~DirectoryWatch() = default;
void DirectoryWatch::cancel() { todo(); }
bool DirectoryWatch::is_cancelled() const { todo(); }
}  // namespace platform::dispatch
