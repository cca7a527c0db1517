#include "platform/http/decode.h"

#include <memory>

#include "platform/dispatch/queue.h"
#include "platform/foundation/error.h"
#include "platform/http/operation.h"
#include "platform/http/request_faults.h"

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

Decoded failed_decode(const std::exception_ptr& failure, const ResponsePtr& response) noexcept {
    Decoded d;
    d.error = error_or_spare(ErrorCode::CannotDecodeContent, [&] {
        return make_error(ErrorCode::CannotDecodeContent, "The reply could not be decoded: " + cause_of(failure),
                          response ? response->url() : std::string(), response);
    });
    return d;
}

namespace {

// A decode on the shared queue, with its way back to the main thread made before it starts:
// the outcome reaches `on_main` however little memory is left once the decode is done.
struct AsideDecode final : platform::dispatch::ReservedWork {
    ResponseSerializerPtr serializer;
    TransferResult result;
    std::function<void(Decoded)> on_main;
    Decoded decoded;
    std::shared_ptr<AsideDecode> returning;  // itself, while on its way back

    AsideDecode(ResponseSerializerPtr s, TransferResult r, std::function<void(Decoded)> f)
        : serializer(std::move(s)), result(std::move(r)), on_main(std::move(f)) {}

    // On the shared queue. The queue's guard would swallow what the decode throws, and the
    // request would never end: a decode that fails is the request's failure, handed back as
    // any other outcome.
    void decode(const std::shared_ptr<AsideDecode>& self) noexcept {
        try {
            decoded = serializer->response_object(*result.response, result.body);
        } catch (...) {
            decoded = failed_decode(std::current_exception(), result.response);
        }
        result.body = std::string();
        returning = self;
        detail::StepScope handover(RequestStep::Handover);
        post();
    }

private:
    void run() override {
        const auto self = std::move(returning);
        const auto handler = std::move(on_main);
        handler(std::move(decoded));
    }
};

}  // namespace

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
    auto job = std::make_shared<AsideDecode>(serializer, std::move(result), std::move(on_main));
    platform::dispatch::global_queue()->async([job] { job->decode(job); });
}

bool delivers_at_once(const platform::dispatch::QueuePtr& queue) {
    return queue->is_main() && platform::dispatch::current_queue()->is_main();
}

}  // namespace platform::http::detail
