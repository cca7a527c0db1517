#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/foundation/plist.h"
#include "support/comma_locale.h"

namespace {

// Equal as an XML property list can keep them: dates to the second they fall in (kept to the
// microsecond first, so a hair before a second counts as that second), not-a-number as itself.
bool same_after_writing(const platform::Value& read, const platform::Value& again) {
    using Type = platform::Value::Type;
    if (read.type() != again.type()) return false;
    switch (read.type()) {
        case Type::Date: {
            const double date = read.as_date().seconds, second = again.as_date().seconds;
            return second == std::floor(second) && date - second < 1 && second - date <= 1e-6;
        }
        case Type::Real:
            return std::isnan(read.as_real()) ? std::isnan(again.as_real()) : read == again;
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

// glibc keeps the search path of a locale made while LOCPATH is set, a few bytes it never gives
// back: no leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:argz_add_sep\n"; }

// The whole run speaks German, as a desktop may: numbers must be written and read with a
// decimal point all the same.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static testsupport::CommaLocale comma;
    if (!comma.failure().empty()) std::fprintf(stderr, "fuzz_plist runs in the C locale: %s\n", comma.failure().c_str());
    return 0;
}

// Whatever reads must write, read back the same and write the same text again: a record read
// that could not be saved again would lose its company's results on every run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)platform::plist::can_hold_text(bytes);
    auto value = platform::plist::parse(bytes);
    if (!value) return 0;
    (void)value->describe();
    auto xml = platform::plist::to_xml(*value);
    if (!xml) __builtin_trap();
    auto again = platform::plist::parse(*xml);
    if (!again || !same_after_writing(*value, *again)) __builtin_trap();
    auto rewritten = platform::plist::to_xml(*again);
    if (!rewritten || *rewritten != *xml) __builtin_trap();
    return 0;
}
