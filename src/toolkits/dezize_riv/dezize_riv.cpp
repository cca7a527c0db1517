/*
 * Holds the toolkit's shared groundwork: it converts underscore names to Objective-C style ones,
 * renders values for messages and keeps metadata on elements. Metadata lives in one of two places,
 * a compact ElementRecord attached to the object or the object's own dictionary. Entries go to the
 * record until the dictionary is made, because someone asks for it, the record is full or there
 * are too many flags; what the record held then moves over. The functions that read or set
 * metadata therefore have to handle both places, and the dictionary takes precedence once it
 * exists.
 */
#include "dezize_riv/dezize_riv.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/appkit/color.h"
#include "platform/appkit/view.h"
#include "platform/foundation/text.h"

namespace DezizeRiv {

namespace {

// Splits at every "_"; empty pieces stay except those at the end.
std::vector<std::string> pieces(std::string_view name) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The <= lets a name ending in "_" yield its last empty piece, and start passes size() to end
    // the loop. "_a__" splits into "", "a", "", "" and is trimmed to "", "a".
    while (start <= name.size()) {
        std::size_t end = name.find('_', start);
        if (end == std::string_view::npos) end = name.size();
        out.emplace_back(name.substr(start, end - start));
        start = end + 1;
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

std::string capitalized(const std::string& piece) {
    std::string out = piece;
    for (std::size_t i = 0; i < out.size(); ++i) {
        // toupper and tolower are undefined for negative char values, hence the unsigned char.
        // Letters after the first are lowered, so "URL" becomes "Url".
        unsigned char c = static_cast<unsigned char>(out[i]);
        out[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
    }
    return out;
}

// A decimal number as the toolkit's messages show it: the shortest digits that read back as the
// same number, always with a decimal point ("500.0", "0.25"), and in exponent form only when
// very large or very small ("1.0e+16", "1.0e-05").
std::string real_text(double d) {
    // These cases go first because the parsing below expects digits and an exponent. Negative zero
    // compares equal to 0, so only signbit can tell its sign.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
    // [-]d[.ddd]e(+|-)xx, without the locale, which may want a decimal comma
    std::string text = platform::shortest_real(d, std::chars_format::scientific);
    std::string sign = text[0] == '-' ? "-" : "";
    if (!sign.empty()) text.erase(0, 1);
    std::size_t e = text.find('e');
    int exponent = std::atoi(text.c_str() + e + 1);
    std::string digits;
    for (std::size_t i = 0; i < e; ++i)
        if (text[i] != '.') digits += text[i];
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // 500 arrives as digits "5" with exponent 2, so point is 3; 0.25 has digits "25" with exponent
    // -1, so point is 0.
    int point = exponent + 1;  // digits before the decimal point
    // 0.0001 has point -3 and stays plain, while 0.00001 has -4 and becomes "1.0e-05"; 1e15 has
    // point 16 and stays plain, while 1e16 has 17 and takes an exponent.
    if (point < -3 || point > 16) {
        char tail[16];
        std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return sign + digits.substr(0, 1) + "." + (digits.size() > 1 ? digits.substr(1) : "0") + tail;
    }
    // A negative point counts the zeros after the decimal point: 0.00025 has point -3 and digits
    // "25".
    if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    // Pads whole numbers: 500 has one digit and point 3, so two zeros are added before ".0".
    // Otherwise the digits are cut at point: "125" with point 2 gives "12.5".
    if (static_cast<std::size_t>(point) >= digits.size())
        return sign + digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
}

}  // namespace

// The first piece keeps its case and the others are capitalized: "set_needs_display" gives
// "setNeedsDisplay". A leading "_" makes the first piece empty, so "_foo" gives "Foo".
std::string objective_c_method_name(std::string_view name) {
    std::vector<std::string> parts = pieces(name);
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += i == 0 ? parts[i] : capitalized(parts[i]);
    return out;
}

std::string camel_case(std::string_view name) {
    std::string out;
    for (const std::string& part : pieces(name)) out += capitalized(part);
    return out;
}

// Both "title" and "title:" give "setTitle:", as the colon is added only when absent. Underscores
// are left alone, and an empty name gives "set:".
std::string setter(std::string_view name) {
    std::string out = "set";
    if (!name.empty()) {
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        out += name.substr(1);
    }
    if (out.back() != ':') out += ':';
    return out;
}

const Class& appearance_class() {
    static const Class& cls =
        *Class::define_class("DezizeRiv::Appearance", &platform::runtime::Object::runtime_class(), nullptr);
    return cls;
}

const Class& base_view_class() { return platform::appkit::NSView::runtime_class(); }
const Class& default_view_class() { return platform::appkit::NSView::runtime_class(); }
const Class& color_class() { return platform::appkit::NSColor::runtime_class(); }
double no_intrinsic_metric() { return platform::appkit::NSViewNoInstrinsicMetric; }

// Arrays and dictionaries call this again for their items, so nested values keep the same form,
// such as {:gap=>10, :edges=>[1.0, nil]}.
std::string inspect(const Value& value) {
    switch (value.type()) {
        case Value::Type::Nil: return "nil";
        case Value::Type::Boolean: return value.as_bool() ? "true" : "false";
        case Value::Type::Integer: return value.to_text();  // above the signed range too
        case Value::Type::Real: return real_text(value.as_real());
        case Value::Type::String: return value.describe();  // double quotes, escapes
        case Value::Type::Symbol: return ":" + value.as_symbol().name;
        case Value::Type::Array: {
            std::string out = "[";
            bool first = true;
            for (const Value& item : value.items()) {
                out += (first ? "" : ", ") + inspect(item);
                first = false;
            }
            return out + "]";
        }
        case Value::Type::Dictionary: {
            std::string out = "{";
            bool first = true;
            for (const auto& [key, item] : value.entries()) {
                out += (first ? ":" : ", :") + key + "=>" + inspect(item);
                first = false;
            }
            return out + "}";
        }
        case Value::Type::Point: {
            platform::Point p = value.as_point();
            return "(" + real_text(p.x) + ", " + real_text(p.y) + ")";
        }
        case Value::Type::Size: {
            platform::Size z = value.as_size();
            return "(" + real_text(z.width) + " x " + real_text(z.height) + ")";
        }
        case Value::Type::Rect: {
            platform::Rect r = value.as_rect();
            return "(" + real_text(r.origin.x) + ", " + real_text(r.origin.y) + ", " + real_text(r.size.width) + " x " +
                   real_text(r.size.height) + ")";
        }
        default: return value.describe();
    }
}

// Two objects are the same only when they are one instance; no equality method of theirs is asked.
bool same(const Value& a, const Value& b) {
    if (a.is_object() && b.is_object()) return a.as_object() == b.as_object();
    return a.identical(b);
}

// nullptr covers both plain values and objects that do not derive from the runtime's Object.
const Class* class_of(const Value& value) {
    if (!value.is_object()) return nullptr;
    auto* object = platform::runtime::detail::fast_cast<platform::runtime::Object>(value.as_object().get());
    return object ? &object->isa() : nullptr;
}

// ---------------------------------------------------------------- element metadata

namespace {

namespace runtime = platform::runtime;

const platform::Key& ids_key() {
    // Never destroyed, so the key stays usable while other statics are torn down at exit.
    static const platform::Key& key = *new platform::Key("dezize_riv_ids");
    return key;
}

const platform::Key& delegate_key() {
    static const platform::Key& key = *new platform::Key("delegate");
    return key;
}

// The keys of the flags kept so far, by their number in a record.
std::vector<platform::Key>& flag_keys() {
    static std::vector<platform::Key>& keys = *new std::vector<platform::Key>();
    return keys;
}

// One bit for each flag in the 64-bit masks of a record.
constexpr std::size_t kFlags = 64;

// The number of a flag's key; kFlags when there are too many to number.
std::size_t flag_number(const platform::Key& key) {
    // A number, once given, must not change, because records store flags by bit position. Looking
    // up an unknown key also registers it; after 64 keys, a new one gets kFlags and its flag has
    // to live in the dictionary.
    auto& keys = flag_keys();
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return i;
    if (keys.size() == kFlags) return kFlags;
    keys.push_back(key);
    return keys.size() - 1;
}

// Every element the toolkit makes gets ids, a helper and flags: kept here, the dictionary with
// its list of ids is made only for an element someone asks it of.
class ElementRecord final : public runtime::MetaAttachment {
public:
    // Both markers lie above the flag numbers 0 to 63, so one byte in order_ can stand for a flag,
    // the ids or the helper.
    static constexpr std::uint8_t kIds = 0xfe;
    static constexpr std::uint8_t kDelegate = 0xff;
    static constexpr std::size_t kEntries = 12;

    Value delegate;
    // The ids in order: an element mostly has one.
    Value first_id;
    std::unique_ptr<std::vector<Value>> more_ids;
    // Kept apart from the value, so that a nil helper can still count as set; has_ids does the
    // same for a nil id.
    bool has_delegate = false;
    bool has_ids = false;

    void add_id(const Value& id) {
        if (!has_ids) {
            first_id = id;
            has_ids = true;
        } else {
            if (!more_ids) more_ids = std::make_unique<std::vector<Value>>();
            more_ids->push_back(id);
        }
    }
    Value last_id() const { return !has_ids ? Value() : !more_ids || more_ids->empty() ? first_id : more_ids->back(); }
    // Tells a flag that was set to false from one never set: the first already has its entry in
    // order_, the second still needs one.
    std::uint64_t flags_seen = 0;
    std::uint64_t flags_on = 0;

    // Notes that an entry comes into being, in the order the dictionary would have them;
    // false when there is no room left to note it.
    bool add_entry(std::uint8_t entry) {
        // Callers must check that the entry is new, since a repeated one would take a second slot
        // and be spilled twice.
        if (count_ == kEntries) return false;
        order_[count_++] = entry;
        return true;
    }

    // Writes the entries in the order they first appeared. The values are moved out, so the record
    // must not be read afterwards; record_of sees to that by returning nullptr once the dictionary
    // exists.
    void spill(const Value& meta) override {
        meta.reserve(count_);
        for (std::size_t i = 0; i < count_; ++i) {
            std::uint8_t entry = order_[i];
            if (entry == kIds) {
                Value list = Value::array();
                list.reserve(1 + (more_ids ? more_ids->size() : 0));
                list.push(std::move(first_id));
                if (more_ids)
                    for (Value& id : *more_ids) list.push(std::move(id));
                meta.set(ids_key(), std::move(list));
            } else if (entry == kDelegate) {
                meta.set(delegate_key(), std::move(delegate));
            } else {
                meta.set(flag_keys()[entry], Value((flags_on >> entry) & 1u ? true : false));
            }
        }
    }

private:
    std::uint8_t order_[kEntries];
    std::uint8_t count_ = 0;
};

runtime::Object* runtime_object_of(const Value& object) {
    return runtime::detail::fast_cast<runtime::Object>(object.object_if());
}

[[gnu::noinline]] ElementRecord* make_record(runtime::Object& o) {
    auto record = std::allocate_shared<ElementRecord>(platform::RecyclingAllocator<ElementRecord>());
    ElementRecord* made = record.get();
    o.set_meta_attachment(std::move(record));
    return made;
}

// The record of an object whose dictionary is not made; nullptr when it is (or when `make` is
// false and there is no record yet).
inline ElementRecord* record_of(runtime::Object& o, bool make) {
    if (o.has_meta()) return nullptr;
    // The cast holds only as long as ElementRecord is the one kind of attachment put on these
    // objects.
    if (auto* record = static_cast<ElementRecord*>(o.meta_attachment())) return record;
    return make ? make_record(o) : nullptr;
}

// The record with room for one more entry, or nullptr: the dictionary is made (with what the
// record held) and the entry goes there.
ElementRecord* record_for_entry(runtime::Object& o, std::uint8_t entry) {
    ElementRecord* record = record_of(o, true);
    if (record && !record->add_entry(entry)) {
        // A thirteenth entry lands here. Making the dictionary empties the record, so the pointer
        // must not be used after this; nullptr sends the caller on to the dictionary.
        o.meta();
        return nullptr;
    }
    return record;
}

}  // namespace

Value dezize_riv_meta(const Value& object) {
    if (runtime::Object* o = runtime_object_of(object)) {
        bool made = !o->has_meta();
        const Value& meta = o->meta();
        // Room for what the toolkit keeps there: the helper, the ids and a calling flag.
        if (made) meta.reserve(4);
        return meta;
    }
    // Other values have no dictionary of their own, so each call gives a new empty one.
    return Value::dictionary();
}

void set_dezize_riv_id(const Value& object, const Value& id) {
    if (runtime::Object* o = runtime_object_of(object)) {
        ElementRecord* record = record_of(*o, true);
        // Only the first id takes an entry; later ones join the list that entry already stands
        // for.
        if (record && (record->has_ids || record_for_entry(*o, ElementRecord::kIds))) {
            record->add_id(id);
            return;
        }
    }
    Value meta = dezize_riv_meta(object);
    // Reached when the dictionary existed before or has just been made from a full record, so ids
    // may already be there and are extended in place.
    if (Value* ids = meta.find(ids_key()); ids && !ids->is_nil()) {
        ids->push(id);
        return;
    }
    Value ids = Value::array({id});
    meta.set(ids_key(), ids);
}

// The last id added wins: after "a" and then "b" this gives "b". An object with neither record nor
// dictionary has its dictionary made by this call.
Value dezize_riv_id(const Value& object) {
    if (runtime::Object* o = runtime_object_of(object))
        if (ElementRecord* record = record_of(*o, false)) return record->last_id();
    Value ids = dezize_riv_meta(object).get("dezize_riv_ids");
    if (!ids.is_array() || ids.empty()) return Value();
    return ids.at(ids.size() - 1);
}

// The pointer leads into the record or the dictionary, so use it at once: making the dictionary
// moves the record's helper away. Unlike dezize_riv_id, this creates nothing.
const Value* meta_delegate(const Value& object) {
    runtime::Object* o = runtime_object_of(object);
    if (!o) return nullptr;
    if (o->has_meta()) return o->meta().find(delegate_key());
    auto* record = static_cast<ElementRecord*>(o->meta_attachment());
    return record && record->has_delegate ? &record->delegate : nullptr;
}

void set_meta_delegate(const Value& object, Value helper) {
    runtime::Object* o = runtime_object_of(object);
    if (!o) return;
    if (ElementRecord* record = record_of(*o, true)) {
        // Replacing a helper reuses its entry and so works even in a full record.
        if (record->has_delegate || record_for_entry(*o, ElementRecord::kDelegate)) {
            record->delegate = std::move(helper);
            record->has_delegate = true;
            return;
        }
    }
    dezize_riv_meta(object).set(delegate_key(), std::move(helper));
}

bool meta_flag(const Value& object, const platform::Key& key) {
    runtime::Object* o = runtime_object_of(object);
    if (!o) return false;
    if (!o->has_meta()) {
        auto* record = static_cast<ElementRecord*>(o->meta_attachment());
        // With neither record nor dictionary no flag was ever set, so the answer is false and
        // nothing is created.
        if (!record) return false;
        std::size_t n = flag_number(key);
        if (n < kFlags) return (record->flags_on >> n) & 1u;
    }
    const Value* flag = o->meta().find(key);
    return flag && flag->truthy();
}

void set_meta_flag(const Value& object, const platform::Key& key, bool on) {
    runtime::Object* o = runtime_object_of(object);
    if (!o) return;
    if (!o->has_meta()) {
        std::size_t n = flag_number(key);
        ElementRecord* record = n < kFlags ? record_of(*o, true) : nullptr;
        // The remainder keeps the shift in range when n is kFlags, as shifting a 64-bit value by
        // 64 is undefined; record is null then and the bit goes unused.
        std::uint64_t bit = std::uint64_t{1} << (n % kFlags);
        if (record && ((record->flags_seen & bit) || record_for_entry(*o, static_cast<std::uint8_t>(n)))) {
            record->flags_seen |= bit;
            record->flags_on = on ? (record->flags_on | bit) : (record->flags_on & ~bit);
            return;
        }
    }
    // Making the dictionary here first brings over the flags already in the record, so earlier
    // ones survive the switch.
    o->meta().set(key, on);
}

}  // namespace DezizeRiv
