#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foundation/plist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = platform::plist::parse(text);
    if (value) {
        // Whatever reads must write and read back the same.
        auto xml = platform::plist::to_xml(*value);
        if (xml) {
            auto again = platform::plist::parse(*xml);
            if (!again || !(*again == *value)) __builtin_trap();
        }
        (void)value->describe();
    }
    return 0;
}
