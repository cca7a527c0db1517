// The session-based side of the package: session configurations, session tasks (observable
// by key path) and the session manager, whose requests run as data tasks. Task completion
// handlers run on the manager's completion queue, the main queue unless set; a task's
// observers are told of "countOfBytesSent" and "state" changes on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dispatch/queue.h"
#include "platform/foundation/value.h"
#include "platform/http/error.h"
#include "platform/http/extensible.h"
#include "platform/http/message.h"
#include "platform/http/operation.h"
#include "platform/http/request_manager.h"
#include "platform/http/request_serializer.h"
#include "platform/http/response_serializer.h"
#include "platform/foundation/url.h"

namespace platform::http {

class URLSessionConfiguration final : public platform::Object {
public:
    enum class Kind { Default, Ephemeral, Background };

    static std::shared_ptr<URLSessionConfiguration> default_session_configuration();
    static std::shared_ptr<URLSessionConfiguration> ephemeral_session_configuration();
    // A background configuration needs a non-empty identifier (std::invalid_argument).
    static std::shared_ptr<URLSessionConfiguration> background_session_configuration(const std::string& identifier);

    Kind kind() const { return kind_; }
    const std::string& identifier() const { return identifier_; }
    std::string class_name() const override { return "URLSessionConfiguration"; }

    URLSessionConfiguration(Kind kind, std::string identifier) : kind_(kind), identifier_(std::move(identifier)) {}

private:
    Kind kind_;
    std::string identifier_;
};

using URLSessionConfigurationPtr = std::shared_ptr<URLSessionConfiguration>;

class URLSessionTask;

class KeyValueObserver {
public:
    virtual ~KeyValueObserver() = default;
    virtual void observe_value_for_key_path(const std::string& key_path, URLSessionTask& task) = 0;
};

class URLSessionTask : public platform::Object, public std::enable_shared_from_this<URLSessionTask> {
public:
    enum class State { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };
    using Completion = std::function<void(const ResponsePtr&, const Value& response_object, const ErrorPtr&)>;

    URLSessionTask(URLRequest request, ResponseSerializerPtr serializer, platform::dispatch::QueuePtr completion_queue,
                   Completion completion);
    ~URLSessionTask() override;

    std::uint64_t task_identifier() const { return identifier_; }
    const URLRequest& original_request() const { return request_; }
    const URLRequest& current_request() const { return request_; }
    State state() const;
    ResponsePtr response() const;
    ErrorPtr error() const;
    std::int64_t count_of_bytes_sent() const;
    std::int64_t count_of_bytes_expected_to_send() const;
    std::int64_t count_of_bytes_received() const;

    // Starts a suspended task; later calls do nothing. A task cancelled before, or whose
    // transfer cannot begin, completes with that failure from the main queue, as every
    // outcome does: resume never throws.
    void resume() noexcept;
    // Ends the task; it completes with a cancellation error.
    void cancel();

    // Registers `observer` for one key path ("state" or "countOfBytesSent"). The task keeps
    // the observer alive until it is removed.
    void add_observer(std::shared_ptr<KeyValueObserver> observer, const std::string& key_path);
    // Throws std::invalid_argument when `observer` is not registered for `key_path`.
    void remove_observer(KeyValueObserver* observer, const std::string& key_path);

    std::string class_name() const override { return "URLSessionTask"; }

private:
    friend class detail::Ending<URLSessionTask>;
    void transfer_done(TransferResult result);
    void complete(ResponsePtr response, Decoded decoded);
    void finish_unstarted(Decoded decoded) { complete(nullptr, std::move(decoded)); }
    void notify(const std::string& key_path);
    // Hands the outcome to the completion handler on its queue (see detail::Ending).
    void hand_over();
    void run_callbacks();

    const std::uint64_t identifier_;
    const URLRequest request_;
    const ResponseSerializerPtr serializer_;
    const platform::dispatch::QueuePtr completion_queue_;
    mutable std::mutex mutex_;
    Completion completion_;
    State state_ = State::Suspended;
    std::shared_ptr<TransferHandle> transfer_;
    ResponsePtr response_;
    ErrorPtr error_;
    // What the completion handler is given: kept here from completion on, read only since.
    ResponsePtr completed_response_;
    Value completed_object_;
    std::int64_t sent_ = 0, received_ = 0;
    bool cancel_requested_ = false;
    std::vector<std::pair<std::string, std::shared_ptr<KeyValueObserver>>> observers_;
    detail::Ending<URLSessionTask> ending_;
};

class URLSessionDataTask final : public URLSessionTask {
public:
    using URLSessionTask::URLSessionTask;
    std::string class_name() const override { return "URLSessionDataTask"; }
};

using URLSessionTaskPtr = std::shared_ptr<URLSessionTask>;
using URLSessionDataTaskPtr = std::shared_ptr<URLSessionDataTask>;

extern template class RequestManager<URLSessionDataTask>;

// Its operation queue is the queue the session reports to, kept for callers that choose one.
class SessionManager : public RequestManager<URLSessionDataTask>, public std::enable_shared_from_this<SessionManager> {
public:
    // A null configuration takes the default one. The base URL is treated as in
    // RequestOperationManager; a new manager has a form request serializer and a JSON
    // response serializer.
    static std::shared_ptr<SessionManager> create(URLPtr base_url, URLSessionConfigurationPtr configuration = nullptr);
    SessionManager(URLPtr base_url, URLSessionConfigurationPtr configuration);
    ~SessionManager() override;

    const URLSessionConfigurationPtr& session_configuration() const { return configuration_; }

    // A suspended data task for a ready request; its response is judged by the current
    // response serializer.
    URLSessionDataTaskPtr data_task_with_request(URLRequest request, URLSessionTask::Completion completion);

    // A resumed data task whose outcome reaches exactly one of `success` and `failure`.
    URLSessionDataTaskPtr run(URLRequest request, Success success, Failure failure);

    std::string class_name() const override { return "SessionManager"; }

private:
    URLSessionDataTaskPtr send(URLRequest request, Success success, Failure failure) override;

    URLSessionConfigurationPtr configuration_;
};

using SessionManagerPtr = std::shared_ptr<SessionManager>;

}  // namespace platform::http
