/*
 * Turns a method, a URL string and parameters into a request and gives it to send(), which the
 * concrete manager overrides. issue() and POST() differ just in the build step they pass to
 * build_and_send(), which resolves the URL, builds and sends. If either of the first two fails,
 * report_unbuilt() posts the error and the caller gets null. The mutex covers serializers and
 * queues, and getters return shared pointers, so a setting replaced meanwhile stays alive for
 * whoever is using it.
 */
#include "platform/http/request_manager.h"

#include "platform/http/operation_manager.h"
#include "platform/http/request_faults.h"
#include "platform/http/session.h"

namespace platform::http {

// Relative resolution replaces what follows the last slash: "users" against /v1 gives /users, but
// against /v1/ gives /v1/users. The slash goes before any query or fragment, so /v1?x=1 becomes
// /v1/?x=1. A null URL, an empty path or one that ends in a slash comes back unchanged, as does a
// URL whose new text does not parse.
URLPtr with_directory_path(const URLPtr& url) {
    if (!url || url->path().empty() || url->path().back() == '/') return url;
    std::string text = url->absolute_string();
    auto end = text.find_first_of("?#");
    text.insert(end == std::string::npos ? text.size() : end, "/");
    auto fixed = URL::with_string(text);
    return fixed ? fixed : url;
}

template <typename Task>
RequestManager<Task>::RequestManager(URLPtr base_url, std::string queue_name)
    : base_url_(with_directory_path(base_url)),
      request_serializer_(RequestSerializer::serializer()),
      response_serializer_(JSONResponseSerializer::serializer()),
      operation_queue_(OperationQueue::create(std::move(queue_name))) {}

template <typename Task>
RequestManager<Task>::~RequestManager() = default;

template <typename Task>
RequestSerializerPtr RequestManager<Task>::request_serializer() const {
    std::lock_guard lock(mutex_);
    return request_serializer_;
}

template <typename Task>
void RequestManager<Task>::set_request_serializer(RequestSerializerPtr serializer) {
    std::lock_guard lock(mutex_);
    // Null selects the default, because build_and_send() dereferences the serializer unchecked.
    request_serializer_ = serializer ? std::move(serializer) : RequestSerializer::serializer();
}

template <typename Task>
ResponseSerializerPtr RequestManager<Task>::response_serializer() const {
    std::lock_guard lock(mutex_);
    return response_serializer_;
}

template <typename Task>
void RequestManager<Task>::set_response_serializer(ResponseSerializerPtr serializer) {
    std::lock_guard lock(mutex_);
    // Null selects the plain serializer, not the JSON one that the constructor installs.
    response_serializer_ = serializer ? std::move(serializer) : ResponseSerializer::serializer();
}

template <typename Task>
OperationQueuePtr RequestManager<Task>::operation_queue() const {
    std::lock_guard lock(mutex_);
    return operation_queue_;
}

template <typename Task>
void RequestManager<Task>::set_operation_queue(OperationQueuePtr queue) {
    std::lock_guard lock(mutex_);
    operation_queue_ = std::move(queue);
}

template <typename Task>
platform::dispatch::QueuePtr RequestManager<Task>::completion_queue() const {
    std::lock_guard lock(mutex_);
    return completion_queue_;
}

template <typename Task>
void RequestManager<Task>::set_completion_queue(platform::dispatch::QueuePtr queue) {
    std::lock_guard lock(mutex_);
    completion_queue_ = std::move(queue);
}

template <typename Task>
URLPtr RequestManager<Task>::resolve(std::string_view url_string) const {
    return URL::with_string(url_string, base_url_);
}

// No task exists at this point, so the callback gets null in its place and must not dereference
// it.
template <typename Task>
void RequestManager<Task>::report_unbuilt(const ErrorPtr& error, Failure failure) const {
    if (!failure) return;
    auto queue = completion_queue();
    if (!queue) queue = platform::dispatch::main_queue();
    queue->async([error, failure = std::move(failure)] { failure(nullptr, error); });
}

template <typename Task>
auto RequestManager<Task>::build_and_send(std::string_view url_string, Success success, Failure failure,
                                          const Build& build) -> TaskPtr {
    // Lives until the function returns, so the step covers send() as well as the building.
    detail::StepScope building(RequestStep::Build);
    auto url = resolve(url_string);
    if (!url) {
        report_unbuilt(make_error(ErrorCode::CannotBuildRequest, "Not a valid URL: \"" + std::string(url_string) + "\""),
                       std::move(failure));
        return nullptr;
    }
    // The temporary shared_ptr lasts until the end of this statement, so the serializer outlives
    // the build even if another thread replaces it.
    auto built = build(*request_serializer(), url->absolute_string());
    if (!built.request) {
        report_unbuilt(built.error, std::move(failure));
        return nullptr;
    }
    return send(std::move(*built.request), std::move(success), std::move(failure));
}

// The lambda may capture by reference, since build_and_send() calls it before returning and does
// not keep it.
template <typename Task>
auto RequestManager<Task>::issue(std::string_view method, std::string_view url_string, const Value& parameters,
                                 Success success, Failure failure) -> TaskPtr {
    return build_and_send(url_string, std::move(success), std::move(failure),
                          [&](const RequestSerializer& serializer, const std::string& url) {
                              return serializer.request_with_method(method, url, parameters);
                          });
}

template <typename Task>
auto RequestManager<Task>::HEAD(std::string_view url, const Value& p, HeadSuccess s, Failure f) -> TaskPtr {
    Success wrapped;
    // An empty callback stays empty: a wrapper around it would count as set and throw
    // std::bad_function_call when run.
    if (s) wrapped = [s = std::move(s)](const TaskPtr& task, const Value&) { s(task); };
    return issue("HEAD", url, p, std::move(wrapped), std::move(f));
}

template <typename Task>
auto RequestManager<Task>::POST(std::string_view url_string, const Value& parameters, const FormFiller& filler,
                                Success success, Failure failure) -> TaskPtr {
    return build_and_send(url_string, std::move(success), std::move(failure),
                          [&](const RequestSerializer& serializer, const std::string& url) {
                              return serializer.multipart_form_request_with_method("POST", url, parameters, filler);
                          });
}

// The member templates are defined in this source file, so the task types used elsewhere are
// instantiated here; a further task type needs its own line.
template class RequestManager<RequestOperation>;
template class RequestManager<URLSessionDataTask>;

}  // namespace platform::http
