// Internal: runs a response serializer over a finished transfer and hands the outcome back
// on the main thread.
#pragma once

#include <functional>
#include <string>

#include "platform/http/response_serializer.h"
#include "platform/http/transport.h"

namespace platform::http::detail {

// Transport errors pass through undecoded. Small bodies are decoded at once; large ones on
// the shared concurrent queue, so that a big reply never stalls the main loop.
void decode_then(const ResponseSerializerPtr& serializer, TransferResult result,
                 std::function<void(Decoded)> on_main);

}  // namespace platform::http::detail
