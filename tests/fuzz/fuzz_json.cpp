#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/json.h"

// Whatever reads must write and read back; no document followed by a stray byte is a document
// (a reader that stops early, at a NUL say, would take the rest for nothing). Every fault is an
// error result: an exception escaping the reader ends the fuzzer as well.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = platform::json::parse(text);
    if (value) {
        auto dumped = platform::json::dump(*value);
        if (!dumped) __builtin_trap();
        auto again = platform::json::parse(*dumped);
        if (!again) __builtin_trap();
        if (platform::json::parse(std::string(text) + "x")) __builtin_trap();
    }
    return 0;
}
