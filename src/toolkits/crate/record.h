// Crate::Record: a dictionary whose keys read and write as named fields.
//
//   auto rec = std::make_shared<Crate::Record>(dict);
//   rec->get("SoldTo");             // the field's value, nested containers converted
//   rec->test("Disabled");          // the field is neither absent, nil nor false
//   rec->set("SoldTo", "0001");     // adds or replaces the key in the record's dictionary
//   rec->to_h();                    // the record's own dictionary, live
//
// A record holds a shallow copy of the dictionary it is made from: nested dictionaries and
// arrays are the very containers of the source, so a change made inside them through to_h()
// is seen by everyone who holds them. Reading a field that holds a dictionary gives a new
// record made from it (by the converter the record's class registers for the key, plain
// Crate::Record by default); reading an array gives a new array whose dictionaries are
// converted the same way. Nothing is cached: every read reflects the dictionary as it is.
//
// Records are Objects, so they travel inside Values (arrays of records, converted fields).
// A record is not thread-safe; its class's conversion table is.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/foundation/value.h"

namespace Crate {

inline constexpr std::string_view VERSION = "0.0.6";

class Record;
using RecordRef = std::shared_ptr<Record>;

// A record class as a converter: its name and how to make one from a dictionary.
struct RecordClass {
    std::string name;
    std::function<RecordRef(const platform::Value&)> make;
};

// Each record class names itself with a static NAME.
template <class R>
RecordClass record_class() {
    return RecordClass{R::NAME, [](const platform::Value& dictionary) -> RecordRef {
                           return std::make_shared<R>(dictionary);
                       }};
}

// A converter of one field: a record class, or a callable from the stored value to the value
// a read returns.
using Callable = std::function<platform::Value(const platform::Value&)>;
using Converter = std::variant<RecordClass, Callable>;
using CoercionTable = std::map<std::string, Converter>;

class Record : public platform::Object {
public:
    static constexpr const char* NAME = "Crate::Record";

    // Throws platform::TypeError unless `dictionary` is a dictionary.
    explicit Record(const platform::Value& dictionary);

    // ---- the conversion table of a record class (each class has its own)
    // A copy of class R's table.
    template <class R = Record>
    static CoercionTable coercions() {
        return coercions_of(R::NAME);
    }
    // Reads of `key` in records of class R go through `converter` from now on.
    template <class R = Record>
    static Converter coerce(std::string key, Converter converter) {
        return coerce_in(R::NAME, std::move(key), std::move(converter));
    }

    // ---- field access
    // The field's value converted (see above); nil when the key is absent.
    platform::Value get(std::string_view key) const;
    // Whether the field reads as something other than nil or false.
    bool test(std::string_view key) const;
    // Stores `value` under `key` (nil when none is given; the key then exists) and returns it.
    platform::Value set(std::string_view key, platform::Value value = platform::Value());

    // The record's dictionary itself: changes made through it are changes of the record.
    const platform::Value& to_h() const { return dictionary_; }
    // Writes a deprecation line to standard error, then answers to_h().
    const platform::Value& as_hash() const;
    // Always throws std::runtime_error: records offer no JSON writing of their own.
    [[noreturn]] std::string to_json() const;

    // The dictionary's keys followed, when `regular`, by the record's own operations.
    std::vector<std::string> methods(bool regular = true) const;
    // Whether `name` is a key of the dictionary or one of the record's own operations.
    bool responds_to(std::string_view name) const;

    // Equal dictionaries make equal records, whatever their classes. A plain dictionary
    // (or anything but a record) is never equal to a record.
    bool operator==(const Record& other) const { return dictionary_ == other.dictionary_; }
    bool eql(const platform::Value& other) const;
    // The dictionary's number of entries.
    std::size_t hash() const { return dictionary_.size(); }

    std::string class_name() const override { return NAME; }
    std::string describe() const override;

protected:
    // The names of the operations a class adds; a derived class appends its own.
    virtual std::vector<std::string> own_operations() const;
    // Makes the record hold (a shallow copy of) another dictionary from now on, as if it had
    // been made from it; what to_h() handed out before keeps the old one. Throws
    // platform::TypeError unless `dictionary` is a dictionary.
    void replace_dictionary(const platform::Value& dictionary);

private:
    static CoercionTable coercions_of(const std::string& class_name);
    static Converter coerce_in(const std::string& class_name, std::string key, Converter converter);
    platform::Value convert(const platform::Value& value, const Converter& converter) const;

    platform::Value dictionary_;
};

// The record inside `value`, or nullptr when it holds none.
RecordRef as_record(const platform::Value& value);
template <class R>
std::shared_ptr<R> as(const platform::Value& value) {
    return std::dynamic_pointer_cast<R>(as_record(value));
}

// A dictionary becomes a new record of `cls`; an array becomes a new array whose elements
// went through Crate in turn; anything else (a record, a text) comes back unchanged.
platform::Value Crate(const platform::Value& data, const RecordClass& cls = record_class<Record>());

// Crate of an array or a dictionary; throws platform::TypeError for anything else.
platform::Value to_crate(const platform::Value& data, const RecordClass& cls = record_class<Record>());

}  // namespace Crate
