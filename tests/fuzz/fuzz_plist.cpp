#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/foundation/plist.h"

namespace {

// Equal as an XML property list can keep them: dates to the second.
bool same_after_writing(const platform::Value& read, const platform::Value& again) {
    using Type = platform::Value::Type;
    if (read.type() != again.type()) return false;
    switch (read.type()) {
        case Type::Date:
            return std::floor(read.as_date().seconds) == again.as_date().seconds;
        case Type::Array: {
            if (read.size() != again.size()) return false;
            for (std::size_t i = 0; i < read.size(); ++i)
                if (!same_after_writing(read.items()[i], again.items()[i])) return false;
            return true;
        }
        case Type::Dictionary: {
            if (read.size() != again.size()) return false;
            auto a = read.entries();
            auto b = again.entries();
            for (std::size_t i = 0; i < a.size(); ++i)
                if (a[i].first != b[i].first || !same_after_writing(a[i].second, b[i].second)) return false;
            return true;
        }
        default:
            return read == again;
    }
}

}  // namespace

// Whatever reads must write and read back the same, and write the same text again; what does
// not write must fail cleanly.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)platform::plist::can_hold_text(bytes);
    auto value = platform::plist::parse(bytes);
    if (!value) return 0;
    (void)value->describe();
    auto xml = platform::plist::to_xml(*value);
    if (!xml) return 0;
    auto again = platform::plist::parse(*xml);
    if (!again || !same_after_writing(*value, *again)) __builtin_trap();
    auto rewritten = platform::plist::to_xml(*again);
    if (!rewritten || *rewritten != *xml) __builtin_trap();
    return 0;
}
