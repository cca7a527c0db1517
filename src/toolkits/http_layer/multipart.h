// Multipart uploads: one callback serves three purposes, chosen by how many parameters it
// takes. With one it receives the result; with two also the form data while the body is
// being built (to append parts); with three also the upload progress as a fraction; with
// five the byte counts instead of the fraction.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "http_layer/http_result.h"
#include "http_layer/operation.h"
#include "platform/http/request_serializer.h"
#include "platform/http/session.h"

namespace HTTPLayer {

using platform::http::MultipartFormData;
using Amount = std::optional<double>;
// Bytes written in the latest step, total written, total expected (each may be unknown).
using UploadProgress = std::function<void(Amount step, Amount written, Amount expected)>;

class MultipartCallback {
public:
    using MaybeResult = std::optional<HTTPResult>;
    using One = std::function<void(MaybeResult)>;
    using Two = std::function<void(MaybeResult, MultipartFormData*)>;
    using Three = std::function<void(MaybeResult, MultipartFormData*, Amount progress)>;
    using Five = std::function<void(MaybeResult, MultipartFormData*, Amount step, Amount written, Amount expected)>;

    MultipartCallback() = default;
    MultipartCallback(std::nullptr_t) {}
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, MultipartCallback> &&
                                                      !std::is_same_v<std::decay_t<F>, std::nullptr_t>>>
    MultipartCallback(F f) : fn_(by_parameter_count(std::move(f))) {}

    // 0 for an empty callback.
    int parameter_count() const;
    // Calls the callback with the inputs its parameter count asks for.
    void operator()(MaybeResult result, MultipartFormData* form, Amount step, Amount written, Amount expected) const;

private:
    using Variant = std::variant<std::monostate, One, Two, Three, Five>;

    template <typename F>
    static Variant by_parameter_count(F f) {
        if constexpr (std::is_invocable_v<F&, MaybeResult>) return Variant(std::in_place_type<One>, std::move(f));
        else if constexpr (std::is_invocable_v<F&, MaybeResult, MultipartFormData*>)
            return Variant(std::in_place_type<Two>, std::move(f));
        else if constexpr (std::is_invocable_v<F&, MaybeResult, MultipartFormData*, Amount>)
            return Variant(std::in_place_type<Three>, std::move(f));
        else if constexpr (std::is_invocable_v<F&, MaybeResult, MultipartFormData*, Amount, Amount, Amount>)
            return Variant(std::in_place_type<Five>, std::move(f));
        else static_assert(sizeof(F) == 0, "a multipart callback takes 1, 2, 3 or 5 parameters");
    }

    Variant fn_;
};

// Relays the upload progress of a session task, watched through its "state" and
// "countOfBytesSent" key paths, and stops watching once the task has completed.
class SessionObserver : public platform::http::KeyValueObserver, public std::enable_shared_from_this<SessionObserver> {
public:
    // Registers for "state", then "countOfBytesSent". The task keeps the observer alive until
    // the observer removes itself.
    static std::shared_ptr<SessionObserver> create(const platform::http::URLSessionTaskPtr& task, UploadProgress callback);
    explicit SessionObserver(UploadProgress callback) : callback_(std::move(callback)) {}

    const UploadProgress& callback() const { return callback_; }
    void observe_value_for_key_path(const std::string& key_path, platform::http::URLSessionTask& task) override;

private:
    UploadProgress callback_;
};

// The options of the layer's multipart PUT.
struct MultipartPutOptions {
    platform::Value parameters;  // nil when absent
    platform::http::RequestSerializer::FormFiller constructingBodyWithBlock;
    SuccessBlock success;
    FailureBlock failure;
};

}  // namespace HTTPLayer
