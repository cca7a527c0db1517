#include "platform/http/decode.h"

#include <memory>

#include "platform/dispatch/queue.h"

namespace platform::http::detail {

namespace {
constexpr std::size_t kDecodeInlineLimit = 256 * 1024;
}

void decode_then(const ResponseSerializerPtr& serializer, TransferResult result,
                 std::function<void(Decoded)> on_main) {
    if (result.error || !result.response) {
        Decoded d;
        d.error = result.error ? result.error
                               : make_error(ErrorCode::NetworkConnectionLost, "The server sent no response");
        on_main(std::move(d));
        return;
    }
    if (!serializer) {
        on_main(Decoded{Value(platform::Data(std::string_view(result.body))), nullptr});
        return;
    }
    if (result.body.size() <= kDecodeInlineLimit) {
        on_main(serializer->response_object(*result.response, result.body));
        return;
    }
    auto shared = std::make_shared<TransferResult>(std::move(result));
    platform::dispatch::global_queue()->async([serializer, shared, on_main = std::move(on_main)]() mutable {
        auto decoded = std::make_shared<Decoded>(serializer->response_object(*shared->response, shared->body));
        platform::dispatch::main_queue()->async([decoded, on_main = std::move(on_main)] { on_main(std::move(*decoded)); });
    });
}

void deliver_on(const platform::dispatch::QueuePtr& queue, const char* context, std::function<void()> deliver) {
    if (queue->is_main() && platform::dispatch::current_queue()->is_main()) platform::dispatch::run_guarded(context, deliver);
    else queue->async(std::move(deliver));
}

}  // namespace platform::http::detail
