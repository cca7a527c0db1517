#include "platform/http/operation_manager.h"

namespace platform::http {

URLPtr with_directory_path(const URLPtr& url) {
    if (!url || url->path().empty() || url->path().back() == '/') return url;
    std::string text = url->absolute_string();
    auto end = text.find_first_of("?#");
    text.insert(end == std::string::npos ? text.size() : end, "/");
    auto fixed = URL::with_string(text);
    return fixed ? fixed : url;
}

RequestOperationManager::RequestOperationManager(URLPtr base_url)
    : base_url_(with_directory_path(base_url)),
      request_serializer_(RequestSerializer::serializer()),
      response_serializer_(JSONResponseSerializer::serializer()),
      operation_queue_(OperationQueue::create("request operations")) {}

RequestOperationManager::~RequestOperationManager() = default;

std::shared_ptr<RequestOperationManager> RequestOperationManager::manager() { return create(nullptr); }

std::shared_ptr<RequestOperationManager> RequestOperationManager::create(URLPtr base_url) {
    return std::make_shared<RequestOperationManager>(std::move(base_url));
}

RequestSerializerPtr RequestOperationManager::request_serializer() const {
    std::lock_guard lock(mutex_);
    return request_serializer_;
}

void RequestOperationManager::set_request_serializer(RequestSerializerPtr serializer) {
    std::lock_guard lock(mutex_);
    request_serializer_ = serializer ? std::move(serializer) : RequestSerializer::serializer();
}

ResponseSerializerPtr RequestOperationManager::response_serializer() const {
    std::lock_guard lock(mutex_);
    return response_serializer_;
}

void RequestOperationManager::set_response_serializer(ResponseSerializerPtr serializer) {
    std::lock_guard lock(mutex_);
    response_serializer_ = serializer ? std::move(serializer) : ResponseSerializer::serializer();
}

OperationQueuePtr RequestOperationManager::operation_queue() const {
    std::lock_guard lock(mutex_);
    return operation_queue_;
}

void RequestOperationManager::set_operation_queue(OperationQueuePtr queue) {
    std::lock_guard lock(mutex_);
    operation_queue_ = std::move(queue);
}

platform::dispatch::QueuePtr RequestOperationManager::completion_queue() const {
    std::lock_guard lock(mutex_);
    return completion_queue_;
}

void RequestOperationManager::set_completion_queue(platform::dispatch::QueuePtr queue) {
    std::lock_guard lock(mutex_);
    completion_queue_ = std::move(queue);
}

URLPtr RequestOperationManager::resolve(std::string_view url_string) const {
    return URL::with_string(url_string, base_url_);
}

RequestOperationPtr RequestOperationManager::http_request_operation_with_request(URLRequest request, Success success,
                                                                                 Failure failure) {
    auto op = RequestOperation::create(std::move(request));
    op->set_response_serializer(response_serializer());
    op->set_completion_queue(completion_queue());
    op->set_completion_block_with_success_failure(std::move(success), std::move(failure));
    return op;
}

void RequestOperationManager::report_unbuilt(const ErrorPtr& error, Failure failure) const {
    if (!failure) return;
    auto queue = completion_queue();
    if (!queue) queue = platform::dispatch::main_queue();
    queue->async([error, failure = std::move(failure)] { failure(nullptr, error); });
}

void RequestOperationManager::enqueue(const RequestOperationPtr& op) const {
    if (auto queue = operation_queue()) queue->add_operation(op);
    else op->start();
}

RequestOperationPtr RequestOperationManager::issue(std::string_view method, std::string_view url_string,
                                                   const Value& parameters, Success success, Failure failure) {
    auto url = resolve(url_string);
    if (!url) {
        report_unbuilt(make_error(ErrorCode::CannotBuildRequest, "Not a valid URL: \"" + std::string(url_string) + "\""),
                       std::move(failure));
        return nullptr;
    }
    auto built = request_serializer()->request_with_method(method, url->absolute_string(), parameters);
    if (!built.request) {
        report_unbuilt(built.error, std::move(failure));
        return nullptr;
    }
    auto op = http_request_operation_with_request(std::move(*built.request), std::move(success), std::move(failure));
    enqueue(op);
    return op;
}

RequestOperationPtr RequestOperationManager::GET(std::string_view url, const Value& p, Success s, Failure f) {
    return issue("GET", url, p, std::move(s), std::move(f));
}

RequestOperationPtr RequestOperationManager::HEAD(std::string_view url, const Value& p, HeadSuccess s, Failure f) {
    Success wrapped;
    if (s) wrapped = [s = std::move(s)](const RequestOperationPtr& op, const Value&) { s(op); };
    return issue("HEAD", url, p, std::move(wrapped), std::move(f));
}

RequestOperationPtr RequestOperationManager::POST(std::string_view url, const Value& p, Success s, Failure f) {
    return issue("POST", url, p, std::move(s), std::move(f));
}

RequestOperationPtr RequestOperationManager::POST(std::string_view url_string, const Value& parameters,
                                                  const FormFiller& filler, Success success, Failure failure) {
    auto url = resolve(url_string);
    if (!url) {
        report_unbuilt(make_error(ErrorCode::CannotBuildRequest, "Not a valid URL: \"" + std::string(url_string) + "\""),
                       std::move(failure));
        return nullptr;
    }
    auto built = request_serializer()->multipart_form_request_with_method("POST", url->absolute_string(), parameters,
                                                                          filler);
    if (!built.request) {
        report_unbuilt(built.error, std::move(failure));
        return nullptr;
    }
    auto op = http_request_operation_with_request(std::move(*built.request), std::move(success), std::move(failure));
    enqueue(op);
    return op;
}

RequestOperationPtr RequestOperationManager::PUT(std::string_view url, const Value& p, Success s, Failure f) {
    return issue("PUT", url, p, std::move(s), std::move(f));
}

RequestOperationPtr RequestOperationManager::PATCH(std::string_view url, const Value& p, Success s, Failure f) {
    return issue("PATCH", url, p, std::move(s), std::move(f));
}

RequestOperationPtr RequestOperationManager::DELETE(std::string_view url, const Value& p, Success s, Failure f) {
    return issue("DELETE", url, p, std::move(s), std::move(f));
}

}  // namespace platform::http
