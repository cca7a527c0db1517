/*
 * Cuts texts and values from outside down to what a message can hold. The public functions rest on
 * append_escaped, which copies a limited number of characters and returns how many bytes of the
 * source it took; when that is less than the whole, the size is added after an ellipsis. Printer
 * walks nested values with the same quoting and stops on a byte budget.
 */
#include "platform/foundation/shaped_text.h"

#include <algorithm>

#include "platform/foundation/control_escape.h"
#include "platform/foundation/value.h"

namespace platform {

namespace {

// Room for what is kept as it is; an escape takes a few bytes more, and the string grows then.
std::size_t room_for(std::string_view text, std::size_t characters) {
    // A UTF-8 character takes at most four bytes, so 200 characters of a 32 MB text reserve 832
    // bytes.
    return std::min(text.size(), characters * 4) + 32;
}

// `taken` counts bytes of the source, not of the output, so escapes that lengthen the output do
// not look like a cut.
void append_size_when_cut(std::string& out, std::size_t taken, std::size_t size) {
    if (taken == size) return;
    out += "\xE2\x80\xA6 (";  // "…"
    out += std::to_string(size);
    out += " bytes)";
}

void append_quoted(std::string& out, std::string_view text, std::size_t characters) {
    out += '"';
    const std::size_t taken = append_escaped(text, out, /*quote=*/true, characters);
    out += '"';
    append_size_when_cut(out, taken, text.size());
}

// The printed form of a value, item by item, until it has taken `budget` bytes.
class Printer {
public:
    explicit Printer(std::size_t budget) : budget_(budget) {}

    // False once the budget was spent: the rest is left out.
    bool print(const Value& value) {
        switch (value.type()) {
            case Value::Type::String: append_quoted(out_, value.as_string(), kExcerptCharacters); return true;
            case Value::Type::Array: {
                out_ += '[';
                bool first = true;
                for (const Value& item : value.items()) {
                    if (!first) out_ += ", ";
                    first = false;
                    // The budget is looked at between items, so the last one may run past it. A
                    // false from a nested value passes up through each level and leaves the
                    // brackets open.
                    if (out_.size() >= budget_ || !print(item)) return false;
                }
                out_ += ']';
                return true;
            }
            case Value::Type::Dictionary: {
                out_ += '{';
                bool first = true;
                for (const auto& [key, item] : value.entries()) {
                    if (!first) out_ += ", ";
                    first = false;
                    if (out_.size() >= budget_) return false;
                    append_quoted(out_, key, kExcerptCharacters);
                    out_ += " => ";
                    if (!print(item)) return false;
                }
                out_ += '}';
                return true;
            }
            default: out_ += value.describe(); return true;
        }
    }
    std::string take() { return std::move(out_); }

private:
    std::size_t budget_;
    std::string out_;
};

}  // namespace

std::string printed(const Value& value, std::size_t bytes) {
    Printer printer(bytes);
    if (printer.print(value)) return printer.take();
    std::string out = printer.take();
    out += "\xE2\x80\xA6 (";  // "…"
    // print gives false for lists and dictionaries alone, and this counts the outermost value's
    // items, however deep the printing stopped.
    const std::size_t count = value.size();
    out += std::to_string(count);
    out += value.is_dictionary() ? (count == 1 ? " entry)" : " entries)") : (count == 1 ? " item)" : " items)");
    return out;
}

std::string excerpt(std::string_view text, std::size_t characters) {
    std::string out;
    out.reserve(room_for(text, characters));
    append_size_when_cut(out, append_escaped(text, out, /*quote=*/false, characters), text.size());
    return out;
}

std::string quoted(std::string_view text, std::size_t characters) {
    std::string out;
    out.reserve(room_for(text, characters) + 2);
    append_quoted(out, text, characters);
    return out;
}

}  // namespace platform
