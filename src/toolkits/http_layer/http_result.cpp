/*
 * Sorts the object that carried a request into an operation or a task, and builds the results that
 * callbacks receive. outcome_result and failure_object are noexcept and turn a failed copy of the
 * response into a result or a nil object, so the callback can still be called. status_code and
 * body then answer from whichever carrier was stored.
 */
#include "http_layer/http_result.h"

#include <stdexcept>
#include <typeinfo>

namespace HTTPLayer {

HTTPResult::HTTPResult(const platform::ObjectRef& operation_or_task, platform::Value object, ErrorPtr error)
    : object_(std::move(object)), error_(std::move(error)) {
    // Operations are of one final class: recognised without a cast's search of the class tree.
    const platform::Object* target = operation_or_task.get();
    // The null test must come first: typeid on a dereferenced null pointer throws std::bad_typeid.
    if (target && typeid(*target) == typeid(platform::http::RequestOperation))
        operation_ = std::static_pointer_cast<platform::http::RequestOperation>(operation_or_task);
    else if (auto task = std::dynamic_pointer_cast<platform::http::URLSessionTask>(operation_or_task))
        task_ = task;
}

HTTPResult outcome_result(const platform::ObjectRef& operation_or_task, const platform::Value& object,
                          ErrorPtr error) noexcept {
    try {
        return HTTPResult(operation_or_task, object, std::move(error));
    } catch (...) {
        // A spare error is used because the caller's may already have been moved into the
        // arguments of the attempt that threw.
        return HTTPResult(operation_or_task, platform::Value(),
                          platform::http::spare_error(platform::http::ErrorCode::CannotDecodeContent));
    }
}

platform::Value failure_object(const platform::ObjectRef& operation_or_task) noexcept {
    const platform::Object* target = operation_or_task.get();
    // The exact type match is what makes the static_cast below valid.
    if (!target || typeid(*target) != typeid(platform::http::RequestOperation)) return platform::Value();
    try {
        return static_cast<const platform::http::RequestOperation*>(target)->response_object();
    } catch (...) {
        return platform::Value();
    }
}

std::optional<int> HTTPResult::status_code() const {
    if (operation_)
        if (auto response = operation_->response()) return response->status_code();
    // Also reached when an operation is set but has no response yet.
    if (task_)
        if (auto response = task_->response()) return response->status_code();
    return std::nullopt;
}

std::optional<std::string> HTTPResult::body() const {
    if (task_) throw std::runtime_error("Cannot call result.body of a task");
    if (operation_) return operation_->response_string();
    return std::nullopt;
}

}  // namespace HTTPLayer
