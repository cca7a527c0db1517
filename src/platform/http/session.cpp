/*
 * Runs each HTTP request as a task that moves from suspended to running to completed, and tells
 * its observers and one completion handler how it ended. resume() starts the transfer, whose
 * result goes through transfer_done() to the decoder and then to complete(), which records the
 * outcome and queues the handler. One mutex per task guards its changing state, and callbacks run
 * with it released, so they may call back into the task. The session manager builds tasks from its
 * current serializer and queue, and splits their outcome into success or failure.
 */
#include "platform/http/session.h"

#include <algorithm>
#include <stdexcept>

#include "platform/foundation/error.h"
#include "platform/http/decode.h"
#include "platform/http/transport.h"

namespace platform::http {

namespace {
// Shared by the tasks of every manager, and atomic because tasks may be created on several threads
// at once; the first one gets 1.
std::atomic<std::uint64_t> g_next_task{1};
}

// ---------------------------------------------------------------- URLSessionConfiguration

URLSessionConfigurationPtr URLSessionConfiguration::default_session_configuration() {
    return std::make_shared<URLSessionConfiguration>(Kind::Default, "");
}

URLSessionConfigurationPtr URLSessionConfiguration::ephemeral_session_configuration() {
    return std::make_shared<URLSessionConfiguration>(Kind::Ephemeral, "");
}

URLSessionConfigurationPtr URLSessionConfiguration::background_session_configuration(const std::string& identifier) {
    if (identifier.empty()) throw std::invalid_argument("A background session configuration needs an identifier");
    return std::make_shared<URLSessionConfiguration>(Kind::Background, identifier);
}

// ---------------------------------------------------------------- URLSessionTask

URLSessionTask::URLSessionTask(URLRequest request, ResponseSerializerPtr serializer,
                               platform::dispatch::QueuePtr completion_queue, Completion completion)
    : identifier_(g_next_task++),
      request_(std::move(request)),
      serializer_(std::move(serializer)),
      completion_queue_(completion_queue ? std::move(completion_queue) : platform::dispatch::main_queue()),
      completion_(std::move(completion)) {}

URLSessionTask::~URLSessionTask() = default;

URLSessionTask::State URLSessionTask::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

// Set when the transfer ends, before the body is decoded, so it can be non-null while the task is
// not yet completed.
ResponsePtr URLSessionTask::response() const {
    std::lock_guard lock(mutex_);
    return response_;
}

// Written under the same lock as the Completed state: it is null until then, and stays null after
// a success.
ErrorPtr URLSessionTask::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

std::int64_t URLSessionTask::count_of_bytes_sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

// Needs no lock, since the request is const for the task's whole life.
std::int64_t URLSessionTask::count_of_bytes_expected_to_send() const {
    return request_.body ? static_cast<std::int64_t>(request_.body->size()) : 0;
}

// Jumps from 0 to the full body size when the transfer ends, with no steps between. A transfer
// that failed hands over no body and leaves it at 0.
std::int64_t URLSessionTask::count_of_bytes_received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void URLSessionTask::resume() noexcept {
    bool cancelled;
    {
        std::lock_guard lock(mutex_);
        // The check and the state change share one lock, so of two threads calling resume()
        // together only one starts the transfer.
        if (state_ != State::Suspended) return;
        // A cancel() that came first left the state Suspended and set only this flag, so the call
        // gets past the check above and must end the task here.
        cancelled = cancel_requested_;
        state_ = cancelled ? State::Canceling : State::Running;
    }
    if (cancelled) {
        ending_.unstarted(shared_from_this(), error_or_spare(ErrorCode::Cancelled, [&] { return cancelled_error(request_); }));
        return;
    }
    try {
        auto self = shared_from_this();
        TransferHandlers handlers;
        // Holds the task weakly: progress is of no use once the task is gone. The completed
        // handler below holds it strongly instead, which keeps a running task alive when its
        // caller drops it.
        handlers.upload_progress = [weak = std::weak_ptr<URLSessionTask>(self)](std::int64_t, std::int64_t sent,
                                                                               std::int64_t) {
            auto task = weak.lock();
            if (!task) return;
            {
                std::lock_guard lock(task->mutex_);
                // The transport passes a running total here, so it is assigned, not added: steps
                // of 4000 and 6000 bytes arrive as 4000, then 10000.
                task->sent_ = sent;
            }
            task->notify("countOfBytesSent");
        };
        handlers.completed = [self](TransferResult result) { self->transfer_done(std::move(result)); };
        auto handle = start_transfer(request_, std::move(handlers));
        std::lock_guard lock(mutex_);
        // When resume() is called off the main thread, the transfer may finish there before this
        // line is reached. complete() has then already dropped the handle, and storing it now
        // would keep a finished transfer for as long as the task lives.
        if (state_ != State::Completed) transfer_ = std::move(handle);
    } catch (...) {
        // No transfer began (one that begins is reported by the transport, whatever happens).
        const std::exception_ptr failure = std::current_exception();
        // resume() is noexcept, so building the message must not throw either; error_or_spare
        // supplies a ready error if it does.
        ending_.unstarted(shared_from_this(), error_or_spare(ErrorCode::TransferFailed, [&] {
            return make_error(ErrorCode::TransferFailed, "The transfer could not start: " + platform::cause_of(failure),
                              request_.url ? request_.url->absolute_string() : std::string());
        }));
    }
}

// Only asks for the end: it neither completes the task nor calls anyone. A task that was never
// resumed stays suspended, and its handler hears of the cancellation only after resume().
void URLSessionTask::cancel() {
    std::shared_ptr<TransferHandle> transfer;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Completed || cancel_requested_) return;
        cancel_requested_ = true;
        // A suspended task keeps its state, because resume() ignores a task in any other one.
        if (state_ == State::Running) state_ = State::Canceling;
        transfer = transfer_;
    }
    if (transfer) transfer->cancel();
}

void URLSessionTask::transfer_done(TransferResult result) {
    {
        std::lock_guard lock(mutex_);
        received_ = static_cast<std::int64_t>(result.body.size());
        response_ = result.response;
    }
    // Copied out before the result is moved away, as both the decode callback and the catch branch
    // need it.
    auto response = result.response;
    try {
        detail::decode_then(serializer_, std::move(result), [self = shared_from_this(), response](Decoded decoded) {
            self->complete(response, std::move(decoded));
        });
    } catch (...) {
        // The decode could not even be handed on: the task still ends.
        complete(response, detail::failed_decode(std::current_exception(), response));
    }
}

// Every outcome ends here, and the first one wins: a later call finds Completed and changes
// nothing, so the handler is not queued twice.
void URLSessionTask::complete(ResponsePtr response, Decoded decoded) {
    bool any_completion;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Completed) return;
        state_ = State::Completed;
        error_ = std::move(decoded.error);
        completed_response_ = std::move(response);
        completed_object_ = std::move(decoded.object);
        transfer_.reset();
        any_completion = static_cast<bool>(completion_);
    }
    // The observers are told what they can be told: the handler is owed its outcome whatever.
    try {
        // The one notice given for "state": resume() and cancel() change it without telling
        // observers. It goes out before the handler is queued.
        notify("state");
    } catch (...) {
    }
    if (any_completion) hand_over();
}

void URLSessionTask::hand_over() { ending_.hand_over(shared_from_this(), completion_queue_, "task completion handler"); }

void URLSessionTask::run_callbacks() {
    Completion completion;
    {
        std::lock_guard lock(mutex_);
        completion = std::move(completion_);
        // A moved-from std::function is not guaranteed to be empty, so it is cleared explicitly; a
        // second run then finds nothing to call.
        completion_ = nullptr;
    }
    // The task stays alive until its handler has run, also when no caller kept it.
    const auto self = shared_from_this();
    // Read without the lock, which is sound because complete() wrote these fields before queuing
    // the handler and nothing changes them afterwards.
    if (completion) completion(completed_response_, completed_object_, error_);
}

// Duplicates are kept: an observer added twice for a key path is called twice per change and must
// be removed twice. A null observer is ignored.
void URLSessionTask::add_observer(std::shared_ptr<KeyValueObserver> observer, const std::string& key_path) {
    if (!observer) return;
    std::lock_guard lock(mutex_);
    observers_.emplace_back(key_path, std::move(observer));
}

void URLSessionTask::remove_observer(KeyValueObserver* observer, const std::string& key_path) {
    // Declared before the guard because locals are destroyed in reverse order. Were this the last
    // reference, an observer's destructor calling into the task under the lock would deadlock.
    std::shared_ptr<KeyValueObserver> released;  // dropped outside the lock
    std::lock_guard lock(mutex_);
    auto it = std::find_if(observers_.begin(), observers_.end(),
                           [&](const auto& e) { return e.first == key_path && e.second.get() == observer; });
    if (it == observers_.end())
        throw std::invalid_argument("Cannot remove an observer for the key path \"" + key_path +
                                    "\" because it is not registered as an observer");
    released = std::move(it->second);
    observers_.erase(it);
}

void URLSessionTask::notify(const std::string& key_path) {
    // A copy lets observers add or remove registrations while being called. One removed during the
    // round may still get this notice, and is kept alive for it.
    std::vector<std::shared_ptr<KeyValueObserver>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [path, observer] : observers_)
            if (path == key_path) targets.push_back(observer);
    }
    for (auto& observer : targets)
        platform::dispatch::run_guarded("key-value observer", [&] { observer->observe_value_for_key_path(key_path, *this); });
}

// ---------------------------------------------------------------- SessionManager

SessionManager::SessionManager(URLPtr base_url, URLSessionConfigurationPtr configuration)
    : RequestManager(std::move(base_url), "session delegate"),
      configuration_(configuration ? std::move(configuration) : URLSessionConfiguration::default_session_configuration()) {}

SessionManager::~SessionManager() = default;

std::shared_ptr<SessionManager> SessionManager::create(URLPtr base_url, URLSessionConfigurationPtr configuration) {
    return std::make_shared<SessionManager>(std::move(base_url), std::move(configuration));
}

// The serializer and queue are fixed at this point; setting others on the manager later affects
// only tasks made after that.
URLSessionDataTaskPtr SessionManager::data_task_with_request(URLRequest request, URLSessionTask::Completion completion) {
    return std::make_shared<URLSessionDataTask>(std::move(request), response_serializer(), completion_queue(),
                                                std::move(completion));
}

URLSessionDataTaskPtr SessionManager::run(URLRequest request, Success success, Failure failure) {
    // The handler must exist before the task it reports, so it reads the task from this holder,
    // filled in below. A strong pointer would form a cycle, the task owning a handler that owns
    // the task.
    auto holder = std::make_shared<std::weak_ptr<URLSessionDataTask>>();
    auto task = data_task_with_request(
        std::move(request), [holder, success = std::move(success), failure = std::move(failure)](
                                const ResponsePtr&, const Value& object, const ErrorPtr& error) {
            auto task = holder->lock();
            // The error decides, even when a body was decoded: a 404 with a JSON body, outside the
            // default 200 to 299, can carry both, and only failure is called. Without a failure
            // handler the error is dropped, not passed to success.
            if (error) {
                if (failure) failure(task, error);
            } else if (success) {
                success(task, object);
            }
        });
    *holder = task;
    // Must follow the filling of the holder, or a handler running on another thread could find it
    // empty and report a null task.
    task->resume();
    return task;
}

URLSessionDataTaskPtr SessionManager::send(URLRequest request, Success success, Failure failure) {
    return run(std::move(request), std::move(success), std::move(failure));
}

}  // namespace platform::http
