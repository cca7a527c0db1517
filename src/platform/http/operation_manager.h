// The operation-based request manager: a base URL, a request serializer, a response
// serializer and an operation queue. Each request method builds its request with the current
// request serializer, makes an operation that carries the current response serializer, adds
// it to the queue (where it starts) and returns it. A request that cannot be built returns
// null and reports its error to the failure callback, asynchronously, like any failure.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/dispatch/queue.h"
#include "platform/foundation/value.h"
#include "platform/http/extensible.h"
#include "platform/http/operation.h"
#include "platform/http/request_serializer.h"
#include "platform/http/response_serializer.h"
#include "platform/http/url.h"

namespace platform::http {

// `url` with "/" appended to a non-empty path that lacks one, so relative paths resolve
// under it; the URL itself when nothing changes (or when it is null).
URLPtr with_directory_path(const URLPtr& url);

class RequestOperationManager : public platform::Object,
                                public Extensible,
                                public std::enable_shared_from_this<RequestOperationManager> {
public:
    using Success = RequestOperation::Success;
    using Failure = RequestOperation::Failure;
    using HeadSuccess = std::function<void(const RequestOperationPtr&)>;
    using FormFiller = RequestSerializer::FormFiller;

    // A manager without base URL.
    static std::shared_ptr<RequestOperationManager> manager();
    static std::shared_ptr<RequestOperationManager> create(URLPtr base_url);
    // Holds the base URL (see with_directory_path), a form request serializer, a JSON
    // response serializer and an operation queue of its own.
    explicit RequestOperationManager(URLPtr base_url);
    ~RequestOperationManager() override;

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

    // An operation for a ready request with the current response serializer; not started.
    RequestOperationPtr http_request_operation_with_request(URLRequest request, Success success, Failure failure);

    RequestOperationPtr GET(std::string_view url_string, const Value& parameters, Success success, Failure failure);
    RequestOperationPtr HEAD(std::string_view url_string, const Value& parameters, HeadSuccess success,
                             Failure failure);
    RequestOperationPtr POST(std::string_view url_string, const Value& parameters, Success success, Failure failure);
    // A multipart/form-data POST; `filler` appends parts while the request is built.
    RequestOperationPtr POST(std::string_view url_string, const Value& parameters, const FormFiller& filler,
                             Success success, Failure failure);
    RequestOperationPtr PUT(std::string_view url_string, const Value& parameters, Success success, Failure failure);
    RequestOperationPtr PATCH(std::string_view url_string, const Value& parameters, Success success, Failure failure);
    RequestOperationPtr DELETE(std::string_view url_string, const Value& parameters, Success success,
                               Failure failure);

    // Reports an error for a request that could not be built, on the completion queue.
    void report_unbuilt(const ErrorPtr& error, Failure failure) const;
    // Adds an operation to the operation queue (or starts it when there is none).
    void enqueue(const RequestOperationPtr& op) const;

    std::string class_name() const override { return "RequestOperationManager"; }

private:
    RequestOperationPtr issue(std::string_view method, std::string_view url_string, const Value& parameters,
                              Success success, Failure failure);

    URLPtr base_url_;
    mutable std::mutex mutex_;
    RequestSerializerPtr request_serializer_;
    ResponseSerializerPtr response_serializer_;
    OperationQueuePtr operation_queue_;
    platform::dispatch::QueuePtr completion_queue_;
};

using RequestOperationManagerPtr = std::shared_ptr<RequestOperationManager>;

}  // namespace platform::http
