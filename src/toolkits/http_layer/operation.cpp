/*
 * Wraps one result callback into a success block and a failure block that each deliver a single
 * HTTPResult. for_request attaches such a pair to a new operation and leaves starting it to the
 * caller.
 */
#include "http_layer/operation.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace HTTPLayer {

namespace {
bool is_head(std::string_view method) {
    std::string m(method);
    // Taking unsigned char matters: std::tolower is undefined for negative char values other than
    // EOF.
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return m == "head";
}
}  // namespace

SuccessBlock Operation::success_block_for_http_method(std::string_view method, ResultCallback callback) {
    // The method is judged once, when the block is made, so the block needs no copy of its name.
    if (is_head(method))
        return [callback = std::move(callback)](const platform::ObjectRef& op, const platform::Value&) {
            if (callback) callback(HTTPResult(op, platform::Value(), nullptr));
        };
    return [callback = std::move(callback)](const platform::ObjectRef& op, const platform::Value& object) {
        // The test sits inside the block, so the block itself is never empty, even without a
        // callback.
        if (callback) callback(outcome_result(op, object, nullptr));
    };
}

FailureBlock Operation::failure_block(ResultCallback callback) {
    return [callback = std::move(callback)](const platform::ObjectRef& op, const ErrorPtr& error) {
        if (callback) callback(HTTPResult(op, failure_object(op), error));
    };
}

RequestOperationPtr Operation::for_request(platform::http::URLRequest request, ResultCallback callback) {
    // Copied first, because the request is moved into the operation on the next line.
    std::string method = request.method;
    auto op = platform::http::RequestOperation::create(std::move(request));
    auto success = success_block_for_http_method(method, callback);
    auto failure = failure_block(callback);
    // The lambdas adapt the operation pointer to the general object reference that the blocks
    // take.
    op->set_completion_block_with_success_failure(
        [success](const RequestOperationPtr& o, const platform::Value& object) { success(o, object); },
        [failure](const RequestOperationPtr& o, const ErrorPtr& error) { failure(o, error); });
    return op;
}

}  // namespace HTTPLayer
