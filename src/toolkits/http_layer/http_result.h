// HTTPResult: what a result callback receives for a finished request: the operation (or the
// session task) that carried it, the decoded response object, and the error when it failed.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/value.h"
#include "platform/http/error.h"
#include "platform/http/operation.h"
#include "platform/http/session.h"

namespace HTTPLayer {

using platform::http::ErrorPtr;
using platform::http::RequestOperationPtr;
using platform::http::URLSessionTaskPtr;

class HTTPResult {
public:
    // A session task (any URLSessionTask) is stored as `task`; a request operation as
    // `operation`; anything else, or null, as neither.
    HTTPResult(const platform::ObjectRef& operation_or_task, platform::Value object, ErrorPtr error);

    const RequestOperationPtr& operation() const { return operation_; }
    void set_operation(RequestOperationPtr op) { operation_ = std::move(op); }
    const platform::Value& object() const { return object_; }
    void set_object(platform::Value object) { object_ = std::move(object); }
    const ErrorPtr& error() const { return error_; }
    void set_error(ErrorPtr error) { error_ = std::move(error); }
    const URLSessionTaskPtr& task() const { return task_; }
    void set_task(URLSessionTaskPtr task) { task_ = std::move(task); }

    bool failure() const { return error_ != nullptr; }
    bool success() const { return !failure(); }

    // The HTTP status of the operation's (else the task's) response; nullopt without one.
    std::optional<int> status_code() const;
    // The operation's response text. A task-based result throws std::runtime_error
    // "Cannot call result.body of a task".
    std::optional<std::string> body() const;

private:
    RequestOperationPtr operation_;
    platform::Value object_;
    ErrorPtr error_;
    URLSessionTaskPtr task_;
};

// The result a callback is given for an outcome: `object` and `error` as they came, or, should
// copying the object take memory that is not there, the request's failure without it. Every
// outcome reaches its callback.
HTTPResult outcome_result(const platform::ObjectRef& operation_or_task, const platform::Value& object,
                          ErrorPtr error) noexcept;
// The object a failed operation's result carries: its decoded body (a reply refused for its
// status still has one); none for a task, a missing operation, or a body that cannot be copied.
platform::Value failure_object(const platform::ObjectRef& operation_or_task) noexcept;

}  // namespace HTTPLayer
