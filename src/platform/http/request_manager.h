// What the operation-based and the session-based request managers share: a base URL, a
// request serializer, a response serializer, an operation queue and a completion queue, and
// one request call per HTTP method. Each call builds its request with the current request
// serializer and hands it to the manager's `send` (a queued operation, or a resumed data
// task), which it answers. A request that cannot be built answers null and reports its error
// to the failure callback, asynchronously, like any failure. A call that throws (memory that
// runs out while the request is built or handed on) began nothing: no callback will run.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/dispatch/queue.h"
#include "platform/foundation/value.h"
#include "platform/http/error.h"
#include "platform/http/extensible.h"
#include "platform/http/message.h"
#include "platform/http/operation.h"
#include "platform/http/request_serializer.h"
#include "platform/http/response_serializer.h"
#include "platform/foundation/url.h"

namespace platform::http {

// `url` with "/" appended to a non-empty path that lacks one, so relative paths resolve
// under it; the URL itself when nothing changes (or when it is null).
URLPtr with_directory_path(const URLPtr& url);

// `Task` is what carries one request: a request operation or a session data task.
template <typename Task>
class RequestManager : public platform::Object, public Extensible {
public:
    using TaskPtr = std::shared_ptr<Task>;
    using Success = std::function<void(const TaskPtr&, const Value& response_object)>;
    using HeadSuccess = std::function<void(const TaskPtr&)>;
    using Failure = std::function<void(const TaskPtr&, const ErrorPtr&)>;
    using FormFiller = RequestSerializer::FormFiller;

    ~RequestManager() override;

    const URLPtr& base_url() const { return base_url_; }
    RequestSerializerPtr request_serializer() const;
    void set_request_serializer(RequestSerializerPtr serializer);
    ResponseSerializerPtr response_serializer() const;
    void set_response_serializer(ResponseSerializerPtr serializer);
    OperationQueuePtr operation_queue() const;
    void set_operation_queue(OperationQueuePtr queue);
    // Where callbacks run; null means the main queue.
    platform::dispatch::QueuePtr completion_queue() const;
    void set_completion_queue(platform::dispatch::QueuePtr queue);

    // `url_string` resolved against the base URL; null when it cannot be read as a URL.
    URLPtr resolve(std::string_view url_string) const;

    TaskPtr GET(std::string_view url_string, const Value& parameters, Success success, Failure failure) {
        return issue("GET", url_string, parameters, std::move(success), std::move(failure));
    }
    TaskPtr HEAD(std::string_view url_string, const Value& parameters, HeadSuccess success, Failure failure);
    TaskPtr POST(std::string_view url_string, const Value& parameters, Success success, Failure failure) {
        return issue("POST", url_string, parameters, std::move(success), std::move(failure));
    }
    // A multipart/form-data POST; `filler` appends parts while the request is built.
    TaskPtr POST(std::string_view url_string, const Value& parameters, const FormFiller& filler, Success success,
                 Failure failure);
    TaskPtr PUT(std::string_view url_string, const Value& parameters, Success success, Failure failure) {
        return issue("PUT", url_string, parameters, std::move(success), std::move(failure));
    }
    TaskPtr PATCH(std::string_view url_string, const Value& parameters, Success success, Failure failure) {
        return issue("PATCH", url_string, parameters, std::move(success), std::move(failure));
    }
    TaskPtr DELETE(std::string_view url_string, const Value& parameters, Success success, Failure failure) {
        return issue("DELETE", url_string, parameters, std::move(success), std::move(failure));
    }

    // Reports an error for a request that could not be built, on the completion queue.
    void report_unbuilt(const ErrorPtr& error, Failure failure) const;

protected:
    using Build = std::function<BuiltRequest(const RequestSerializer&, const std::string& absolute_url)>;

    // Holds the base URL (see with_directory_path), a form request serializer, a JSON
    // response serializer and an operation queue of its own named `queue_name`.
    RequestManager(URLPtr base_url, std::string queue_name);

    // Sends a request that was built; answers what carries it.
    virtual TaskPtr send(URLRequest request, Success success, Failure failure) = 0;

    // Resolves `url_string`, lets `build` make the request with the current request
    // serializer and sends it; null when either step fails, whose error reaches `failure`.
    TaskPtr build_and_send(std::string_view url_string, Success success, Failure failure, const Build& build);

private:
    TaskPtr issue(std::string_view method, std::string_view url_string, const Value& parameters, Success success,
                  Failure failure);

    URLPtr base_url_;
    mutable std::mutex mutex_;
    RequestSerializerPtr request_serializer_;
    ResponseSerializerPtr response_serializer_;
    OperationQueuePtr operation_queue_;
    platform::dispatch::QueuePtr completion_queue_;
};

}  // namespace platform::http
