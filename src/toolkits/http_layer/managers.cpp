/*
 * Turns a method name, parameters and callbacks into calls on the package's two managers. The
 * layer's blocks are first wrapped into the callback types of Base; request_with_result skips that
 * step where it can and builds the package callbacks directly from the result callback. Both
 * routes end in send_by_method, except HEAD, whose success callback has another shape. The
 * multipart PUT builds its own request, and the end of the code connects each manager's upload
 * progress to the layer's callback.
 */
#include "http_layer/managers.h"

#include <stdexcept>

namespace HTTPLayer {

namespace {

using platform::Value;

// The layer's blocks in the shape of the package's callbacks for `Base`.
template <typename Base>
typename Base::Success package_success(SuccessBlock s) {
    // An empty block must stay an empty function: wrapped in a lambda it would look set, and
    // calling it would throw std::bad_function_call.
    if (!s) return nullptr;
    return [s = std::move(s)](const typename Base::TaskPtr& task, const Value& object) { s(task, object); };
}

template <typename Base>
typename Base::Failure package_failure(FailureBlock f) {
    if (!f) return nullptr;
    return [f = std::move(f)](const typename Base::TaskPtr& task, const ErrorPtr& error) { f(task, error); };
}

[[noreturn]] void no_such_method(const std::string& method) {
    throw std::invalid_argument("No request operation for the HTTP method \"" + method + "\"");
}

[[noreturn]] void unreadable_url(std::string_view url) {
    throw std::invalid_argument("Not a valid URL for a multipart PUT: \"" + std::string(url) + "\"");
}

}  // namespace

// ---------------------------------------------------------------- LayerManager

template <typename Manager, typename Base>
auto LayerManager<Manager, Base>::send_by_method(const std::string& method, std::string_view path,
                                                 const Value& parameters, typename Base::Success success,
                                                 typename Base::Failure failure) -> Handle {
    // The match is case-sensitive, so "get" ends in no_such_method, and so does "HEAD", which
    // callers must handle before coming here.
    if (method == "GET") return this->GET(path, parameters, std::move(success), std::move(failure));
    if (method == "POST") return this->POST(path, parameters, std::move(success), std::move(failure));
    // Qualified with Base to reach the package's plain PUT rather than this class's multipart one.
    if (method == "PUT") return Base::PUT(path, parameters, std::move(success), std::move(failure));
    if (method == "DELETE") return this->DELETE(path, parameters, std::move(success), std::move(failure));
    if (method == "PATCH") return this->PATCH(path, parameters, std::move(success), std::move(failure));
    no_such_method(method);
}

template <typename Manager, typename Base>
auto LayerManager<Manager, Base>::request_for_method(const std::string& method, std::string_view path,
                                                     const Value& parameters, SuccessBlock success,
                                                     FailureBlock failure) -> Handle {
    // Copied, not moved, because the HEAD branch below still needs the original block.
    auto s = package_success<Base>(success);
    auto f = package_failure<Base>(failure);
    if (method == "HEAD") {
        typename Base::HeadSuccess head_success;
        // HEAD's success callback brings no object, so the block gets a nil value in its place.
        // With no block given, head_success stays empty.
        if (success) head_success = [success](const Handle& handle) { success(handle, Value()); };
        return this->HEAD(path, parameters, std::move(head_success), std::move(f));
    }
    return send_by_method(method, path, parameters, std::move(s), std::move(f));
}

template <typename Manager, typename Base>
auto LayerManager<Manager, Base>::request_with_result(const std::string& method, std::string_view path,
                                                      const Value& parameters, ResultCallback callback) -> Handle {
    // HEAD needs its own success shape, and an empty callback needs the blocks that test it before
    // calling. The lambdas below call it untested, so neither case may reach them.
    if (method == "HEAD" || !callback)
        return request_for_method(method, path, parameters, Operation::success_block_for_http_method(method, callback),
                                  Operation::failure_block(callback));
    // What those blocks do, in the package's own shape: each request makes two function
    // objects instead of four, and each outcome makes one call through them instead of two.
    auto success = [callback](const Handle& task, const Value& object) {
        // The object is copied inside outcome_result, whose noexcept fallback keeps a failed copy
        // from skipping the callback.
        callback(outcome_result(task, object, nullptr));
    };
    auto failure = [callback](const Handle& task, const ErrorPtr& error) {
        // task may be null when the request could not be built; the result then has neither
        // operation nor task, and its object is nil.
        callback(HTTPResult(task, failure_object(task), error));
    };
    return send_by_method(method, path, parameters, std::move(success), std::move(failure));
}

template <typename Manager, typename Base>
auto LayerManager<Manager, Base>::multipart_post_request(
    std::string_view path, const Value& parameters, const platform::http::RequestSerializer::FormFiller& filler,
    SuccessBlock success, FailureBlock failure) -> Handle {
    return this->POST(path, parameters, filler, package_success<Base>(success), package_failure<Base>(failure));
}

template <typename Manager, typename Base>
auto LayerManager<Manager, Base>::PUT(std::string_view url_string, const MultipartPutOptions& options) -> Handle {
    // The resolved URL is used only as a test, before anything is built or sent; the original text
    // is what gets passed on.
    if (!this->resolve(url_string)) unreadable_url(url_string);
    return this->build_and_send(url_string, package_success<Base>(options.success),
                                package_failure<Base>(options.failure),
                                [&](const platform::http::RequestSerializer& serializer, const std::string& url) {
                                    // The lambda holds options by reference, so it may run only
                                    // while this PUT call is still active.
                                    return serializer.multipart_form_request_with_method(
                                        "PUT", url, options.parameters, options.constructingBodyWithBlock);
                                });
}

// The member templates are defined in this source file and the header declares these two
// instantiations extern, so a further manager class needs its own line here and there.
template class LayerManager<OperationManager, platform::http::RequestOperationManager>;
template class LayerManager<SessionManager, platform::http::SessionManager>;

// ---------------------------------------------------------------- OperationManager

std::shared_ptr<OperationManager> OperationManager::create(URLPtr base_url) {
    return std::make_shared<OperationManager>(std::move(base_url));
}

void OperationManager::install_upload_progress(const Handle& op, UploadProgress progress) {
    // The integer counts become doubles and then Amounts that are always set: 512, 1024 and 2048
    // arrive as 512.0, 1024.0 and 2048.0. Unlike the session route, no count is reported as
    // unknown here, and an expected total of zero or less is passed on unchanged. progress is
    // called without a test, so it must not be empty.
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

void SessionManager::install_upload_progress(const Handle& task, UploadProgress progress) {
    // create has already registered the observer with the task when set_observer receives it, so
    // progress can be relayed from then on.
    set_observer(SessionObserver::create(task, std::move(progress)));
}

}  // namespace HTTPLayer
