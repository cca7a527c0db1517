#include "platform/http/decode.h"

#include <memory>

#include "platform/dispatch/queue.h"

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

void decode_then(const ResponseSerializerPtr& serializer, TransferResult result,
                 std::function<void(Decoded)> on_main) {
    if (decodes_at_once(result) || !serializer) {
        on_main(decode(serializer, result.error, result.response, result.body));
        return;
    }
    auto shared = std::make_shared<TransferResult>(std::move(result));
    platform::dispatch::global_queue()->async([serializer, shared, on_main = std::move(on_main)]() mutable {
        auto decoded = std::make_shared<Decoded>(serializer->response_object(*shared->response, shared->body));
        platform::dispatch::main_queue()->async([decoded, on_main = std::move(on_main)] { on_main(std::move(*decoded)); });
    });
}

bool delivers_at_once(const platform::dispatch::QueuePtr& queue) {
    return queue->is_main() && platform::dispatch::current_queue()->is_main();
}

}  // namespace platform::http::detail
