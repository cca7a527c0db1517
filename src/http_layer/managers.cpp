/*
 * Puts one callback style over the HTTP library's two managers, the operation-based and the
 * session-based one. The lower-case helpers pass a method name, path, parameters and callback to
 * create_operation, while request_for_method picks the library call for an upper-case name. On the
 * way, small adapters turn the shared success and failure blocks into the callback types of each
 * library manager. Multipart PUT is put together here in steps: resolve the URL, build the
 * request, then start it.
 */
#include "http_layer/managers.h"

#include <stdexcept>

namespace HTTPLayer {

namespace {

using platform::Value;
using platform::http::RequestOperation;

// An empty block becomes a null callback, so the library sees that there is none instead of
// getting a wrapper around nothing. The other three adapters keep the same rule.
RequestOperation::Success op_success(SuccessBlock s) {
    if (!s) return nullptr;
    return [s = std::move(s)](const RequestOperationPtr& op, const Value& object) { s(op, object); };
}

RequestOperation::Failure op_failure(FailureBlock f) {
    if (!f) return nullptr;
    return [f = std::move(f)](const RequestOperationPtr& op, const ErrorPtr& error) { f(op, error); };
}

// The session counterpart of op_success: the same block type is used, but its first argument is
// now a data task instead of an operation.
platform::http::SessionManager::Success task_success(SuccessBlock s) {
    if (!s) return nullptr;
    return [s = std::move(s)](const URLSessionDataTaskPtr& task, const Value& object) { s(task, object); };
}

platform::http::SessionManager::Failure task_failure(FailureBlock f) {
    if (!f) return nullptr;
    return [f = std::move(f)](const URLSessionDataTaskPtr& task, const ErrorPtr& error) { f(task, error); };
}

// Being noreturn, this can close request_for_method without a return value after it. An unknown
// method therefore ends in an exception and not in the failure callback.
[[noreturn]] void no_such_method(const std::string& method) {
    throw std::invalid_argument("No request operation for the HTTP method \"" + method + "\"");
}

[[noreturn]] void unreadable_url(std::string_view url) {
    throw std::invalid_argument("Not a valid URL for a multipart PUT: \"" + std::string(url) + "\"");
}

}  // namespace

// ---------------------------------------------------------------- OperationManager

std::shared_ptr<OperationManager> OperationManager::create(URLPtr base_url) {
    return std::make_shared<OperationManager>(std::move(base_url));
}

// Each use defines two overloads, one with parameters and one without. The latter passes the
// macro's empty argument in their place.
#define HTTP_LAYER_HELPERS(Class, name, method, empty)                                                          \
    Class::Handle Class::name(std::string_view path, ResultCallback callback) {                                \
        return create_operation(method, path, empty, std::move(callback));                                    \
    }                                                                                                           \
    Class::Handle Class::name(std::string_view path, const Value& parameters, ResultCallback callback) {       \
        return create_operation(method, path, parameters, std::move(callback));                                \
    }

// The two managers differ in what stands for missing parameters: nil for OperationManager, an
// empty dictionary for SessionManager. The name delete_ has its underscore because delete is a C++
// keyword; the method string passed on is still "delete".
HTTP_LAYER_HELPERS(OperationManager, get, "get", Value())
HTTP_LAYER_HELPERS(OperationManager, post, "post", Value())
HTTP_LAYER_HELPERS(OperationManager, put, "put", Value())
HTTP_LAYER_HELPERS(OperationManager, delete_, "delete", Value())
HTTP_LAYER_HELPERS(OperationManager, patch, "patch", Value())
HTTP_LAYER_HELPERS(OperationManager, head, "head", Value())
HTTP_LAYER_HELPERS(SessionManager, get, "get", Value::dictionary())
HTTP_LAYER_HELPERS(SessionManager, post, "post", Value::dictionary())
HTTP_LAYER_HELPERS(SessionManager, put, "put", Value::dictionary())
HTTP_LAYER_HELPERS(SessionManager, delete_, "delete", Value::dictionary())
HTTP_LAYER_HELPERS(SessionManager, patch, "patch", Value::dictionary())
HTTP_LAYER_HELPERS(SessionManager, head, "head", Value::dictionary())

#undef HTTP_LAYER_HELPERS

OperationManager::Handle OperationManager::request_for_method(const std::string& method, std::string_view path,
                                                              const Value& parameters, SuccessBlock success,
                                                              FailureBlock failure) {
    // The comparison is case-sensitive and expects upper case: "GET" is sent, while "get" would
    // fall through to the exception at the end.
    if (method == "GET") return GET(path, parameters, op_success(success), op_failure(failure));
    if (method == "POST") return POST(path, parameters, op_success(success), op_failure(failure));
    // The base class is named because this class declares a PUT of its own for multipart bodies,
    // which hides the inherited overloads from plain lookup.
    if (method == "PUT") return RequestOperationManager::PUT(path, parameters, op_success(success), op_failure(failure));
    if (method == "DELETE") return DELETE(path, parameters, op_success(success), op_failure(failure));
    if (method == "PATCH") return PATCH(path, parameters, op_success(success), op_failure(failure));
    if (method == "HEAD") {
        // The library's HEAD callback carries no response object, so the block is called with a
        // nil value in its place. Without a success block head_success stays empty, as with the
        // adapters.
        HeadSuccess head_success;
        if (success) head_success = [success](const RequestOperationPtr& op) { success(op, Value()); };
        return HEAD(path, parameters, std::move(head_success), op_failure(failure));
    }
    no_such_method(method);
}

// The filler goes to the library's multipart overload of POST, which uses it to add the parts of
// the body.
OperationManager::Handle OperationManager::multipart_post_request(
    std::string_view path, const Value& parameters, const platform::http::RequestSerializer::FormFiller& filler,
    SuccessBlock success, FailureBlock failure) {
    return POST(path, parameters, filler, op_success(success), op_failure(failure));
}

// The library's plain PUT is not used for multipart bodies, so the request is built by the
// serializer and queued here. A URL that can't be resolved throws, whereas a request that can't be
// built is reported through the failure callback.
OperationManager::Handle OperationManager::PUT(std::string_view url_string, const MultipartPutOptions& options) {
    auto serializer = request_serializer();
    auto url = resolve(url_string);
    if (!url) unreadable_url(url_string);
    auto built = serializer->multipart_form_request_with_method("PUT", url->absolute_string(), options.parameters,
                                                                options.constructingBodyWithBlock);
    // No operation exists at this point, so the result is a null handle; callers have to test it
    // before using it, for example before installing upload progress.
    if (!built.request) {
        report_unbuilt(built.error, op_failure(options.failure));
        return nullptr;
    }
    auto op = http_request_operation_with_request(std::move(*built.request), op_success(options.success),
                                                  op_failure(options.failure));
    // The callbacks were already given to the operation when it was made, so they are in place
    // before it can start.
    enqueue(op);
    return op;
}

// Turns the library's integer byte counts into doubles in the same order: this step, sent so far,
// expected in total. Counts of 1024, 3072 and 4096 mean that three quarters have been sent. The
// handle must not be null, since the block is set on the operation itself.
void OperationManager::install_upload_progress(const Handle& op, UploadProgress progress) {
    op->set_upload_progress_block([progress = std::move(progress)](std::int64_t step, std::int64_t sent,
                                                                   std::int64_t expected) {
        progress(static_cast<double>(step), static_cast<double>(sent), static_cast<double>(expected));
    });
}

// ---------------------------------------------------------------- SessionManager

std::shared_ptr<SessionManager> SessionManager::create(URLPtr base_url,
                                                       platform::http::URLSessionConfigurationPtr configuration) {
    return std::make_shared<SessionManager>(std::move(base_url), std::move(configuration));
}

SessionManager::Handle SessionManager::request_for_method(const std::string& method, std::string_view path,
                                                          const Value& parameters, SuccessBlock success,
                                                          FailureBlock failure) {
    using Base = platform::http::SessionManager;
    // Follows the same rules as OperationManager's version: upper-case names only, and an
    // exception for any other. The blocks are wrapped for data tasks here.
    if (method == "GET") return GET(path, parameters, task_success(success), task_failure(failure));
    if (method == "POST") return POST(path, parameters, task_success(success), task_failure(failure));
    // Base is needed here too, because the multipart PUT of this class hides the inherited one.
    if (method == "PUT") return Base::PUT(path, parameters, task_success(success), task_failure(failure));
    if (method == "DELETE") return DELETE(path, parameters, task_success(success), task_failure(failure));
    if (method == "PATCH") return PATCH(path, parameters, task_success(success), task_failure(failure));
    if (method == "HEAD") {
        HeadSuccess head_success;
        // The block is copied into the closure, and nil stands in for the response object that
        // HEAD doesn't deliver.
        if (success) head_success = [success](const URLSessionDataTaskPtr& task) { success(task, Value()); };
        return HEAD(path, parameters, std::move(head_success), task_failure(failure));
    }
    no_such_method(method);
}

// Differs from the operation version only in the adapters, which give the blocks a data task as
// first argument.
SessionManager::Handle SessionManager::multipart_post_request(
    std::string_view path, const Value& parameters, const platform::http::RequestSerializer::FormFiller& filler,
    SuccessBlock success, FailureBlock failure) {
    return POST(path, parameters, filler, task_success(success), task_failure(failure));
}

// Goes through the same steps as OperationManager's multipart PUT, but hands the finished request
// to run instead of making and queueing an operation.
SessionManager::Handle SessionManager::PUT(std::string_view url_string, const MultipartPutOptions& options) {
    auto url = resolve(url_string);
    // This check must come before the next statement, which reads the absolute string through the
    // pointer.
    if (!url) unreadable_url(url_string);
    auto built = request_serializer()->multipart_form_request_with_method("PUT", url->absolute_string(),
                                                                          options.parameters,
                                                                          options.constructingBodyWithBlock);
    // As no task was made, the error goes to the failure callback and the caller gets a null
    // handle.
    if (!built.request) {
        report_unbuilt(built.error, task_failure(options.failure));
        return nullptr;
    }
    // A failed transfer never reaches `success`: without a failure callback it reaches nothing.
    return run(std::move(*built.request), task_success(options.success), task_failure(options.failure));
}

// Where the operation version sets a block on the operation, this one makes an observer from the
// task and the callback and gives it to the manager through set_observer.
void SessionManager::install_upload_progress(const Handle& task, UploadProgress progress) {
    set_observer(SessionObserver::create(task, std::move(progress)));
}

}  // namespace HTTPLayer
