// Internal, shared by request operations and session tasks: runs a response serializer over
// a finished transfer and hands the outcome back on the main thread.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "platform/dispatch/queue.h"
#include "platform/http/response_serializer.h"
#include "platform/http/transport.h"

namespace platform::http::detail {

// Transport errors pass through undecoded. Small bodies are decoded at once; large ones on
// the shared concurrent queue, so that a big reply never stalls the main loop. A decode that
// throws (memory that runs out, say) hands on a decoding error instead: once this returns,
// `on_main` is called in every case, on the main thread. A throw means that the decode could
// not be set going and `on_main` will never be called.
void decode_then(const ResponseSerializerPtr& serializer, TransferResult result,
                 std::function<void(Decoded)> on_main);

// Whether decode_then would decode `result` at once; then `decode` gives what it would hand on.
bool decodes_at_once(const TransferResult& result);
// What a decode that threw `failure` comes to: the request's failure, saying why (with the
// spare error when even that cannot be said).
Decoded failed_decode(const std::exception_ptr& failure, const ResponsePtr& response) noexcept;
// The outcome for a transfer's error, response and body.
Decoded decode(const ResponseSerializerPtr& serializer, const ErrorPtr& error, const ResponsePtr& response,
               const std::string& body);

}  // namespace platform::http::detail
