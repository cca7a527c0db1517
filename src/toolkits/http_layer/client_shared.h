// ClientShared: what the layer adds to both request managers (the operation-based and the
// session-based one): header access, authorization, request creation by method name and the
// multipart upload helpers. `Manager` supplies the package calls:
//   Handle request_for_method(upper-case method, path, parameters, SuccessBlock, FailureBlock)
//   Handle request_with_result(upper-case method, path, parameters, ResultCallback): the same
//     with the blocks of Operation::success_block_for_http_method and failure_block
//   Handle multipart_post_request(path, parameters, FormFiller, SuccessBlock, FailureBlock)
//   Handle PUT(path, const MultipartPutOptions&)
//   void install_upload_progress(const Handle&, UploadProgress)
#pragma once

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "http_layer/header_wrapper.h"
#include "http_layer/multipart.h"
#include "http_layer/operation.h"

namespace HTTPLayer {

inline std::string upper_method(std::string_view method) {
    std::string m(method);
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return m;
}

template <typename Manager, typename Handle>
class ClientShared {
public:
    // The header wrapper of the current request serializer.
    std::shared_ptr<HeaderWrapper> headers() { return HTTPLayer::headers(self().request_serializer()); }

    // A snapshot of every field the current request serializer sets, defaults included.
    platform::Value all_headers() const {
        auto out = platform::Value::dictionary();
        for (const auto& [k, v] : self().request_serializer()->http_request_headers()) out.set(k, v);
        return out;
    }

    // `authorization=`: hands the value to the current request serializer; answers it.
    platform::Value set_authorization(const platform::Value& value = platform::Value::dictionary()) {
        HTTPLayer::set_authorization(self().request_serializer(), value);
        return value;
    }

    // Issues a request by method name (any letter case): the package's request operation for
    // that method, with blocks that hand `callback` one HTTPResult. Answers the queued
    // operation (or the running task); null when the request could not be built, whose
    // failure still reaches `callback`. A method without request operation throws
    // std::invalid_argument before anything is sent.
    Handle create_operation(std::string_view method, std::string_view path, const platform::Value& parameters,
                            ResultCallback callback) {
        return self().request_with_result(upper_method(method), path, parameters, std::move(callback));
    }
    // Without parameters: an empty dictionary.
    Handle create_operation(std::string_view method, std::string_view path, ResultCallback callback) {
        return create_operation(method, path, platform::Value::dictionary(), std::move(callback));
    }
    Handle create_task(std::string_view method, std::string_view path, const platform::Value& parameters,
                       ResultCallback callback) {
        return create_operation(method, path, parameters, std::move(callback));
    }
    Handle create_task(std::string_view method, std::string_view path, ResultCallback callback) {
        return create_operation(method, path, std::move(callback));
    }

    Handle multipart_post(std::string_view path, const platform::Value& parameters, MultipartCallback callback) {
        return create_multipart_operation("post", path, parameters, std::move(callback));
    }
    Handle multipart_post(std::string_view path, MultipartCallback callback) {
        return multipart_post(path, platform::Value::dictionary(), std::move(callback));
    }
    Handle multipart_put(std::string_view path, const platform::Value& parameters, MultipartCallback callback) {
        return create_multipart_operation("put", path, parameters, std::move(callback));
    }
    Handle multipart_put(std::string_view path, MultipartCallback callback) {
        return multipart_put(path, platform::Value::dictionary(), std::move(callback));
    }

    // A multipart request: "post" (any case) through the package's multipart POST, any other
    // method through the layer's multipart PUT. Throws std::invalid_argument without a
    // callback, before anything is sent.
    Handle create_multipart_operation(std::string_view method, std::string_view path,
                                      const platform::Value& parameters, MultipartCallback callback) {
        int count = callback.parameter_count();
        if (count == 0) throw std::invalid_argument("A multipart request needs a result callback");
        platform::http::RequestSerializer::FormFiller filler;
        if (count > 1)
            filler = [callback](MultipartFormData& form) {
                callback(std::nullopt, &form, std::nullopt, std::nullopt, std::nullopt);
            };
        UploadProgress progress;
        if (count > 2)
            progress = [callback](Amount step, Amount written, Amount expected) {
                callback(std::nullopt, nullptr, step, written, expected);
            };
        ResultCallback to_dispatcher = [callback](HTTPResult result) {
            callback(std::move(result), nullptr, std::nullopt, std::nullopt, std::nullopt);
        };
        auto success = Operation::success_block_for_http_method("post", to_dispatcher);
        auto failure = Operation::failure_block(to_dispatcher);
        Handle handle;
        if (upper_method(method) == "POST")
            handle = self().multipart_post_request(path, parameters, filler, success, failure);
        else
            handle = self().PUT(path, MultipartPutOptions{parameters, filler, success, failure});
        if (progress && handle) self().install_upload_progress(handle, progress);
        return handle;
    }

    // The observer of the latest session-task upload with progress (session manager only).
    const std::shared_ptr<SessionObserver>& observer() const { return observer_; }
    void set_observer(std::shared_ptr<SessionObserver> observer) { observer_ = std::move(observer); }

private:
    Manager& self() { return static_cast<Manager&>(*this); }
    const Manager& self() const { return static_cast<const Manager&>(*this); }
    std::shared_ptr<SessionObserver> observer_;
};

}  // namespace HTTPLayer
