#include "platform/http/decode.h"

#include <memory>

#include "platform/dispatch/queue.h"
#include "platform/foundation/error.h"

namespace platform::http::detail {

namespace {
constexpr std::size_t kDecodeInlineLimit = 256 * 1024;
}

bool decodes_at_once(const TransferResult& result) {
    return result.error || !result.response || result.body.size() <= kDecodeInlineLimit;
}

Decoded decode(const ResponseSerializerPtr& serializer, const ErrorPtr& error, const ResponsePtr& response,
               const std::string& body) {
    if (error || !response) {
        Decoded d;
        d.error = error ? error : make_error(ErrorCode::NetworkConnectionLost, "The server sent no response");
        return d;
    }
    if (!serializer) return Decoded{Value(platform::Data(std::string_view(body))), nullptr};
    return serializer->response_object(*response, body);
}

Decoded failed_decode(const std::exception_ptr& failure, const ResponsePtr& response) {
    Decoded d;
    d.error = make_error(ErrorCode::CannotDecodeContent, "The reply could not be decoded: " + cause_of(failure),
                         response ? response->url() : std::string(), response);
    return d;
}

void decode_then(const ResponseSerializerPtr& serializer, TransferResult result,
                 std::function<void(Decoded)> on_main) {
    if (decodes_at_once(result) || !serializer) {
        Decoded decoded;
        try {
            decoded = decode(serializer, result.error, result.response, result.body);
        } catch (...) {
            decoded = failed_decode(std::current_exception(), result.response);
        }
        on_main(std::move(decoded));
        return;
    }
    auto shared = std::make_shared<TransferResult>(std::move(result));
    // The queue's guard would swallow what the decode throws, and the request would never end:
    // a decode that fails is the request's failure, handed back as any other outcome.
    platform::dispatch::global_queue()->async([serializer, shared, on_main = std::move(on_main)]() mutable {
        Decoded decoded;
        try {
            decoded = serializer->response_object(*shared->response, shared->body);
        } catch (...) {
            decoded = failed_decode(std::current_exception(), shared->response);
        }
        auto outcome = std::make_shared<Decoded>(std::move(decoded));
        platform::dispatch::main_queue()->async([outcome, on_main = std::move(on_main)] { on_main(std::move(*outcome)); });
    });
}

bool delivers_at_once(const platform::dispatch::QueuePtr& queue) {
    return queue->is_main() && platform::dispatch::current_queue()->is_main();
}

}  // namespace platform::http::detail
