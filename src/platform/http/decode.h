// Internal, shared by request operations and session tasks: runs a response serializer over
// a finished transfer and hands the outcome back on the main thread, then delivers it to the
// callbacks on their completion queue.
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
// throws (memory that runs out, say) hands on a decoding error instead: `on_main` is called in
// every case.
void decode_then(const ResponseSerializerPtr& serializer, TransferResult result,
                 std::function<void(Decoded)> on_main);

// Whether decode_then would decode `result` at once; then `decode` gives what it would hand on.
bool decodes_at_once(const TransferResult& result);
// What a decode that threw `failure` comes to: the request's failure, saying why.
Decoded failed_decode(const std::exception_ptr& failure, const ResponsePtr& response);
// The outcome for a transfer's error, response and body.
Decoded decode(const ResponseSerializerPtr& serializer, const ErrorPtr& error, const ResponsePtr& response,
               const std::string& body);

// Whether deliver_on runs its work at once.
bool delivers_at_once(const platform::dispatch::QueuePtr& queue);

// Runs `deliver` on `queue`, behind the exception barrier (`context` names it in the log).
// Completion always runs in a main-queue item, long after the request call returned; when the
// callbacks belong there too they run now instead of one loop turn later, where they lie
// rather than moved into a new function object.
template <typename Deliver>
void deliver_on(const platform::dispatch::QueuePtr& queue, const char* context, Deliver&& deliver) {
    if (delivers_at_once(queue)) platform::dispatch::run_guarded(context, [&deliver] { deliver(); });
    else queue->async(std::forward<Deliver>(deliver));
}

}  // namespace platform::http::detail
