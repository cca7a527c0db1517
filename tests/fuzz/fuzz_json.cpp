#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foundation/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = platform::json::parse(text);
    if (value) {
        auto dumped = platform::json::dump(*value);
        if (!dumped) __builtin_trap();
        auto again = platform::json::parse(*dumped);
        if (!again) __builtin_trap();
    }
    return 0;
}
