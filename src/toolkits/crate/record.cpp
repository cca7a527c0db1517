/*
 * Implements records whose fields are converted when read, not when stored. get takes the raw
 * value from the dictionary, looks for a converter under the record's class name and the key, and
 * falls back to making plain records. The converter tables are shared by the whole process behind
 * one mutex, while a record's dictionary has no lock.
 */
#include "crate/record.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace Crate {

namespace {

using platform::Value;

struct Tables {
    std::mutex mutex;
    std::map<std::string, CoercionTable> by_class;
};

// Built on first use, so static initializers in other source files can already register
// converters.
Tables& tables() {
    static Tables t;
    return t;
}

const RecordClass& default_class() {
    static const RecordClass cls = record_class<Record>();
    return cls;
}

// Recurses through arrays of any depth but stops at a dictionary: the new record keeps its nested
// dictionaries raw until they are read in turn.
Value convert_with_class(const Value& data, const RecordClass& cls) {
    if (data.is_array()) {
        Value out = Value::array();
        out.items().reserve(data.size());
        for (const auto& item : data.items()) out.push(convert_with_class(item, cls));
        return out;
    }
    if (data.is_dictionary()) return Value(platform::ObjectRef(cls.make(data)));
    return data;
}

}  // namespace

Record::Record(const Value& dictionary) { replace_dictionary(dictionary); }

void Record::replace_dictionary(const Value& dictionary) {
    if (!dictionary.is_dictionary())
        throw platform::TypeError(std::string("a record is made from a dictionary, not from ") +
                                  dictionary.type_name());
    // Keys are texts already; the copy is shallow on purpose: nested containers stay shared.
    dictionary_ = dictionary.copy();
}

CoercionTable Record::coercions_of(const std::string& class_name) {
    auto& t = tables();
    std::lock_guard lock(t.mutex);
    return t.by_class[class_name];
}

Converter Record::coerce_in(const std::string& class_name, std::string key, Converter converter) {
    auto& t = tables();
    std::lock_guard lock(t.mutex);
    // Replaces an earlier converter for the same key. Tables go by name alone, so two classes with
    // the same NAME would share one.
    t.by_class[class_name][std::move(key)] = converter;
    return converter;
}

Value Record::convert(const Value& value, const Converter& converter) const {
    if (const auto* callable = std::get_if<Callable>(&converter)) {
        // A callable gets the elements, not the array: [1, [2, 3]] calls it with 1, 2 and 3 and
        // keeps the nesting. An empty array gives a new empty one without a call.
        if (value.is_array()) {
            Value out = Value::array();
            for (const auto& item : value.items()) out.push(convert(item, converter));
            return out;
        }
        return (*callable)(value);
    }
    return convert_with_class(value, std::get<RecordClass>(converter));
}

Value Record::get(std::string_view key) const {
    const Value* stored = dictionary_.find(key);
    // An absent key goes on as nil, so a registered callable runs for it too and may supply a
    // default.
    Value value = stored ? *stored : Value();
    std::optional<Converter> converter;
    {
        auto& t = tables();
        std::lock_guard lock(t.mutex);
        // The virtual class_name() must answer the NAME that coerce was given, or a derived
        // class's converters are not found. Converters registered for a base class are not
        // consulted.
        auto cls = t.by_class.find(class_name());
        if (cls != t.by_class.end()) {
            auto conv = cls->second.find(std::string(key));
            // Copied, so it stays valid once the lock is released, even if another thread
            // registers a new converter for the key.
            if (conv != cls->second.end()) converter = conv->second;
        }
    }
    // A converter may read records itself: it runs without the table's lock.
    return converter ? convert(value, *converter) : convert(value, default_class());
}

// Judges the converted value, so a registered callable runs and its answer decides.
bool Record::test(std::string_view key) const { return get(key).truthy(); }

Value Record::set(std::string_view key, Value value) {
    dictionary_.set(key, value);
    // Answers the value as stored, without conversion; get may return something else for the same
    // key.
    return value;
}

const Value& Record::as_hash() const {
    std::cerr << "Crate::Record#as_hash has been deprecated. Use Crate::Record#to_h." << std::endl;
    return dictionary_;
}

std::string Record::to_json() const {
    throw std::runtime_error(class_name() +
                             "#to_json depends on Hash#to_json. Load a JSON writer for dictionaries first.");
}

// This list is kept by hand and feeds methods and responds_to, so an operation missing here is not
// reported by either.
std::vector<std::string> Record::own_operations() const {
    return {"coercions", "coerce", "get", "test", "set", "to_h", "as_hash", "to_json", "methods",
            "responds_to", "==", "eql", "hash", "class_name", "describe"};
}

std::vector<std::string> Record::methods(bool regular) const {
    std::vector<std::string> out = dictionary_.keys();
    if (regular) {
        auto own = own_operations();
        // Duplicates are kept: a dictionary key named "get" appears twice.
        out.insert(out.end(), own.begin(), own.end());
    }
    return out;
}

bool Record::responds_to(std::string_view name) const {
    if (dictionary_.contains(name)) return true;
    auto own = own_operations();
    return std::find(own.begin(), own.end(), name) != own.end();
}

bool Record::eql(const Value& other) const {
    RecordRef rec = as_record(other);
    // A value that holds no record gives a null pointer, which ends the test before the comparison
    // dereferences it.
    return rec && *this == *rec;
}

std::string Record::describe() const { return "#<" + class_name() + " " + dictionary_.describe() + ">"; }

RecordRef as_record(const Value& value) {
    if (!value.is_object()) return nullptr;
    return std::dynamic_pointer_cast<Record>(value.as_object());
}

Value Crate(const Value& data, const RecordClass& cls) { return convert_with_class(data, cls); }

Value to_crate(const Value& data, const RecordClass& cls) {
    // Checked at the top level only; an array may still hold other values, which pass through
    // unchanged.
    if (!data.is_array() && !data.is_dictionary())
        throw platform::TypeError(std::string("to_crate needs an array or a dictionary, not ") + data.type_name());
    return Crate(data, cls);
}

}  // namespace Crate
