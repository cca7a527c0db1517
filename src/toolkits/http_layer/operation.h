// The callbacks the layer hands to the HTTP package: every outcome of a request becomes one
// HTTPResult for the caller's result callback.
#pragma once

#include <functional>
#include <string_view>

#include "http_layer/http_result.h"
#include "platform/http/message.h"
#include "platform/http/operation.h"

namespace HTTPLayer {

// Called once per request, on the main queue (the manager's completion queue).
using ResultCallback = std::function<void(HTTPResult)>;
// What the package calls on success: the operation (or session task) and the decoded object.
using SuccessBlock = std::function<void(const platform::ObjectRef& operation_or_task, const platform::Value& object)>;
// What the package calls on failure: the operation or task (null when the request could not
// be built) and the error.
using FailureBlock = std::function<void(const platform::ObjectRef& operation_or_task, const ErrorPtr& error)>;

struct Operation {
    // For "head" (any letter case) the result carries no object; otherwise the decoded one.
    static SuccessBlock success_block_for_http_method(std::string_view method, ResultCallback callback);
    // The result carries the operation's decoded body (a reply refused for its status still
    // has one); a task or a missing operation gives none.
    static FailureBlock failure_block(ResultCallback callback);
    // A new request operation for a ready request, with both blocks set; not started.
    static RequestOperationPtr for_request(platform::http::URLRequest request, ResultCallback callback);
};

}  // namespace HTTPLayer
