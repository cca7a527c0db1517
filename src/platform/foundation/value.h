// The one dynamic value of the system: nil, boolean, integer, real, string, date, data,
// array, dictionary, and for the layout toolkit symbol, geometry, object reference and closure.
//
// Arrays and dictionaries have reference semantics: copying a Value shares the container,
// as mutable collections do on the platform the system was designed for. copy() makes a
// shallow copy, deep_copy() a deep one. Dictionaries keep insertion order.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/keyed_hash.h"
#include "platform/foundation/recycling.h"

namespace platform {

class Value;
namespace runtime {
class Object;
}

// Seconds since the Unix epoch, with fractions.
struct Date {
    double seconds = 0;
    static Date now();
    Date plus(double interval) const { return Date{seconds + interval}; }
    bool operator==(const Date&) const = default;
    auto operator<=>(const Date&) const = default;
};

struct Data {
    std::vector<std::uint8_t> bytes;
    Data() = default;
    explicit Data(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
    explicit Data(std::string_view s) : bytes(s.begin(), s.end()) {}
    std::string as_string() const { return std::string(bytes.begin(), bytes.end()); }
    bool operator==(const Data&) const = default;
};

struct Symbol {
    std::string name;
    bool operator==(const Symbol&) const = default;
};

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};
struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
};
struct Rect {
    Point origin;
    Size size;
    bool operator==(const Rect&) const = default;
};

struct ObjectField;

// The text a value holds: up to 15 bytes inside the value itself, longer texts in one block of
// exactly their size. Half the size of a std::string, which keeps every value at 24 bytes.
class Text {
public:
    Text() noexcept { bytes_[kTag] = 0; }
    explicit Text(std::string_view s);
    // A text of `size` bytes that `fill` writes where they are kept, given where they go.
    template <class Fill>
    Text(std::size_t size, Fill&& fill) : Text() {
        fill(room(size));
    }
    Text(const Text& other) : Text(other.view()) {}
    Text(Text&& other) noexcept {
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        other.bytes_[kTag] = 0;
    }
    Text& operator=(const Text& other) {
        if (this != &other) Text(other).swap(*this);
        return *this;
    }
    Text& operator=(Text&& other) noexcept {
        Text(std::move(other)).swap(*this);
        return *this;
    }
    ~Text() {
        if (on_heap()) delete[] heap_chars();
    }
    void swap(Text& other) noexcept {
        char tmp[sizeof bytes_];
        std::memcpy(tmp, bytes_, sizeof bytes_);
        std::memcpy(bytes_, other.bytes_, sizeof bytes_);
        std::memcpy(other.bytes_, tmp, sizeof bytes_);
    }

    std::string_view view() const {
        if (!on_heap()) return {bytes_, static_cast<unsigned char>(bytes_[kTag])};
        std::uint32_t size;
        std::memcpy(&size, bytes_ + sizeof(char*), sizeof size);
        return {heap_chars(), size};
    }
    bool operator==(const Text& other) const { return view() == other.view(); }

private:
    static constexpr std::size_t kTag = 15;         // length of an inside text, or kHeap
    static constexpr unsigned char kHeap = 0xff;
    alignas(8) char bytes_[16];
    bool on_heap() const { return static_cast<unsigned char>(bytes_[kTag]) == kHeap; }
    // Room for `size` bytes in an empty text, inside it or on the heap: where they go.
    char* room(std::size_t size);
    char* heap_chars() const {
        char* p;
        std::memcpy(&p, bytes_, sizeof p);
        return p;
    }
};

// Base of objects that can travel inside a Value by reference.
class Object {
public:
    virtual ~Object() = default;
    virtual std::string class_name() const { return "Object"; }
    virtual std::string describe() const;
    // The object's named fields in its own order, for tools that show an object's state (the
    // console pretty-printer). None unless a subclass lists them.
    virtual std::vector<ObjectField> fields() const;
    // The desktop runtime's object this is, or nullptr: calls by name ask it of every receiver,
    // and a virtual call answers it without walking the class tree.
    virtual runtime::Object* runtime_object() { return nullptr; }
};
using ObjectRef = std::shared_ptr<Object>;

using Closure = std::function<Value(const std::vector<Value>&)>;

// Raised when a Value is read as a type it does not hold.
class TypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A dictionary key: immutable text shared by every dictionary that uses the same key. A store
// holds thousands of records with the same few dozen keys, so each entry keeps a pointer instead
// of its own string; equal texts share one copy, which also makes key equality a pointer compare.
// The shared copy goes away with the last key that uses it.
class Key {
public:
    Key() noexcept = default;  // the empty key
    explicit Key(std::string_view text);
    Key(const Key& other) noexcept : rep_(other.rep_) { retain(); }
    Key(Key&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
    Key& operator=(const Key& other) noexcept {
        Key(other).swap(*this);
        return *this;
    }
    Key& operator=(Key&& other) noexcept {
        Key(std::move(other)).swap(*this);
        return *this;
    }
    ~Key() { release(); }
    void swap(Key& other) noexcept { std::swap(rep_, other.rep_); }

    const std::string& str() const;
    operator const std::string&() const { return str(); }
    operator std::string_view() const { return str(); }
    const char* c_str() const { return str().c_str(); }
    std::size_t size() const { return str().size(); }
    bool empty() const { return str().empty(); }

    friend bool operator==(const Key& a, const Key& b) { return a.rep_ == b.rep_; }
    friend bool operator==(const Key& a, std::string_view b) { return a.str() == b; }
    friend std::strong_ordering operator<=>(const Key& a, const Key& b) { return a.str() <=> b.str(); }
    friend std::strong_ordering operator<=>(const Key& a, std::string_view b) { return a.str() <=> b; }
    friend std::string operator+(const Key& a, std::string_view b) { return std::string(a.str()).append(b); }
    friend std::string operator+(std::string_view a, const Key& b) { return std::string(a).append(b.str()); }
    friend std::string operator+(const Key& a, char b) { return a.str() + b; }

    struct Rep;

private:
    friend class PackedValues;
    Rep* rep_ = nullptr;
    void retain() const noexcept;
    void release() noexcept;
};

class ArrayStorage;
class DictionaryStorage;
// What becomes of a container when its last holder lets go.
void dispose_storage(ArrayStorage* storage) noexcept;
void dispose_storage(DictionaryStorage* storage) noexcept;

// Shares a container through a count kept in the container itself: no separate control block
// for each of the thousands of small dictionaries a store holds.
template <class Storage>
class StoragePtr {
public:
    StoragePtr() noexcept = default;
    explicit StoragePtr(Storage* s) noexcept : s_(s) { retain(); }
    StoragePtr(const StoragePtr& other) noexcept : s_(other.s_) { retain(); }
    StoragePtr(StoragePtr&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
    StoragePtr& operator=(StoragePtr other) noexcept {
        std::swap(s_, other.s_);
        return *this;
    }
    ~StoragePtr() {
        if (s_ && s_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) dispose_storage(s_);
    }
    Storage& operator*() const { return *s_; }
    Storage* operator->() const { return s_; }
    Storage* get() const { return s_; }
    bool operator==(const StoragePtr& other) const { return s_ == other.s_; }
    // Held by this pointer alone.
    bool sole() const noexcept { return s_ && s_->refs_.load(std::memory_order_acquire) == 1; }

private:
    Storage* s_ = nullptr;
    void retain() const noexcept {
        if (s_) s_->refs_.fetch_add(1, std::memory_order_relaxed);
    }
};

using DictionaryEntry = std::pair<Key, Value>;
using DictionaryEntries = std::vector<DictionaryEntry>;

// A container's elements together with a share of the container itself.
template <class Storage, class Elements>
class SharedRange {
public:
    SharedRange(StoragePtr<Storage> owner, Elements& elements) : owner_(std::move(owner)), elements_(&elements) {}
    auto begin() const { return elements_->begin(); }
    auto end() const { return elements_->end(); }
    std::size_t size() const { return elements_->size(); }
    bool empty() const { return elements_->empty(); }
    decltype(auto) operator[](std::size_t i) const { return (*elements_)[i]; }
    // The elements themselves, valid while this range lives.
    Elements& get() const { return *elements_; }

private:
    StoragePtr<Storage> owner_;
    Elements* elements_;
};

class Value {
public:
    enum class Type { Nil, Boolean, Integer, Real, String, Date, Data, Array, Dictionary,
                      Symbol, Point, Size, Rect, Object, Closure };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(IntegerBits::of(i)) {}
    Value(long i) : v_(IntegerBits::of(i)) {}
    Value(long long i) : v_(IntegerBits::of(i)) {}
    Value(unsigned i) : v_(IntegerBits::of(static_cast<long long>(i))) {}
    Value(unsigned long i) : v_(IntegerBits::of_unsigned(i)) {}
    Value(unsigned long long i) : v_(IntegerBits::of_unsigned(i)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(Text(s)) {}
    Value(const std::string& s) : v_(Text(s)) {}
    Value(std::string_view s) : v_(Text(s)) {}
    // A text of `size` bytes that `fill` writes, given where they go, where the value keeps them:
    // a text made piece by piece (a reader's) is never held twice.
    template <class Fill>
    static Value text_filled(std::size_t size, Fill&& fill) {
        Value v;
        v.v_.template emplace<Text>(size, std::forward<Fill>(fill));
        return v;
    }
    Value(const Key& k) : v_(Text(k.str())) {}
    Value(platform::Date d) : v_(d) {}
    Value(platform::Data d) : v_(std::make_shared<const platform::Data>(std::move(d))) {}
    Value(platform::Symbol s) : v_(std::make_shared<const platform::Symbol>(std::move(s))) {}
    Value(platform::Point p) : v_(p) {}
    Value(platform::Size s) : v_(s) {}
    Value(platform::Rect r) : v_(std::allocate_shared<const platform::Rect>(RecyclingAllocator<platform::Rect>(), r)) {}
    Value(ObjectRef o) : v_(std::move(o)) {}
    // Any shared object, without naming the base class at the call (explicit, so that overloads
    // taking a Value or a particular object type stay unambiguous).
    template <class T>
        requires(std::is_base_of_v<Object, T> && !std::is_same_v<T, Object>)
    explicit Value(std::shared_ptr<T> o) : v_(ObjectRef(std::move(o))) {}
    Value(platform::Closure c) : v_(std::make_shared<const platform::Closure>(std::move(c))) {}

    // New, empty containers.
    static Value array();
    static Value array(std::initializer_list<Value> items);
    static Value dictionary();
    static Value dictionary(std::initializer_list<std::pair<std::string, Value>> items);
    // A dictionary of these entries, in their order: a repeated key keeps its first place and
    // takes its last value. Its index is made once, at its size, so that readers of large
    // dictionaries spend time in proportion to what they read.
    static Value dictionary(DictionaryEntries entries);
    static Value symbol(std::string name) { return Value(platform::Symbol{std::move(name)}); }

    Type type() const { return static_cast<Type>(v_.index()); }
    const char* type_name() const;
    bool is_nil() const { return type() == Type::Nil; }
    bool is_bool() const { return type() == Type::Boolean; }
    bool is_int() const { return type() == Type::Integer; }
    // An integer above 2^63 - 1 (up to 2^64 - 1, as other tools write them): as_int() refuses
    // it, as_uint() reads it.
    bool is_large_unsigned() const {
        const IntegerBits* bits = std::get_if<IntegerBits>(&v_);
        return bits && bits->is_unsigned;
    }
    bool is_real() const { return type() == Type::Real; }
    bool is_number() const { return is_int() || is_real(); }
    bool is_string() const { return type() == Type::String; }
    bool is_date() const { return type() == Type::Date; }
    bool is_data() const { return type() == Type::Data; }
    bool is_array() const { return type() == Type::Array; }
    bool is_dictionary() const { return type() == Type::Dictionary; }
    bool is_symbol() const { return type() == Type::Symbol; }
    bool is_object() const { return type() == Type::Object; }
    bool is_closure() const { return type() == Type::Closure; }

    // Truth as the scripting world sees it: only nil and false are false.
    bool truthy() const { return !(is_nil() || (is_bool() && !std::get<bool>(v_))); }
    explicit operator bool() const = delete;  // say truthy() or is_nil() instead

    // Typed reads: throw TypeError when the value holds another type.
    bool as_bool() const;
    std::int64_t as_int() const;      // integers of the signed range, and reals truncated
    std::uint64_t as_uint() const;    // integers from 0 up, and reals truncated
    double as_real() const;           // reals, and integers widened
    // A view into this value: copy it into a std::string to keep it beyond the value.
    std::string_view as_string() const;
    platform::Date as_date() const;
    const platform::Data& as_data() const;
    const platform::Symbol& as_symbol() const;
    platform::Point as_point() const;
    platform::Size as_size() const;
    platform::Rect as_rect() const;
    const ObjectRef& as_object() const;
    // The object held, without a share of it; nullptr when the value holds none.
    Object* object_if() const {
        const ObjectRef* held = std::get_if<ObjectRef>(&v_);
        return held ? held->get() : nullptr;
    }
    const platform::Closure& as_closure() const;

    // Lenient reads for data from disk or the network.
    std::string string_or(std::string fallback = {}) const;
    std::optional<std::string> string() const;

    // Text form: strings as they are, numbers and booleans in their usual spelling.
    std::string to_text() const;
    // Readable, unambiguous form for logs and test failures: strings quoted, containers shown.
    std::string describe() const;

    // ---- dictionaries (a TypeError when the value is not a dictionary)
    const Value* find(std::string_view key) const;   // nullptr: key absent
    Value* find(std::string_view key);
    Value get(std::string_view key) const;           // nil when absent
    bool contains(std::string_view key) const;
    void set(std::string_view key, Value v) const;   // mutates the shared container
    void set(const Key& key, Value v) const;
    bool erase(std::string_view key) const;
    std::vector<std::string> keys() const;
    // Read-only view in insertion order; change entries through set() and erase().
    const DictionaryEntries& entries() const&;
    // On a temporary the answer keeps the container alive, so `for (auto& e : v.get("k").entries())`
    // stays valid even when the temporary was the container's last owner.
    SharedRange<DictionaryStorage, const DictionaryEntries> entries() const&&;

    // ---- arrays (a TypeError when the value is not an array)
    void push(Value v) const;
    const Value& at(std::size_t i) const;
    Value& at(std::size_t i);
    std::vector<Value>& items() const&;
    SharedRange<ArrayStorage, std::vector<Value>> items() const&&;

    // Number of entries or items; 0 for other types.
    std::size_t size() const;
    // Makes room for `n` entries or items, so that filling a container does not reallocate;
    // nothing for other types.
    void reserve(std::size_t n) const;
    bool empty() const { return size() == 0; }

    // Keeps this dictionary, with everything below it, packed as bytes until something first
    // looks into it: for records held in the thousands, of which mostly a few texts are ever
    // read. Reading a key that holds no container (get) leaves it packed; any other look
    // unpacks it, once, and what lies below stays packed in turn. The dictionary stays the same
    // container, with the same contents. Only plain data held nowhere else is packed: texts,
    // numbers, booleans, dates, data, and arrays and dictionaries of them that no other value
    // holds; otherwise nothing changes. Like set(), not while others read it or hold
    // references into it. A TypeError when the value is not a dictionary.
    void pack() const;

    Value copy() const;       // a new top-level container holding the same element values
    Value deep_copy() const;  // new containers all the way down
    // Same container (arrays, dictionaries) or equal value (everything else).
    bool identical(const Value& other) const;

    bool operator==(const Value& other) const;  // deep equality
    bool operator!=(const Value& other) const { return !(*this == other); }

private:
    // An integer from -2^63 to 2^64 - 1: the bits read signed, or unsigned when the number is
    // above the signed range (and only then, so that every number has one form).
    struct IntegerBits {
        std::uint64_t bits = 0;
        bool is_unsigned = false;
        static IntegerBits of(long long i) { return {static_cast<std::uint64_t>(i), false}; }
        static IntegerBits of_unsigned(unsigned long long i) {
            return {i, i > static_cast<unsigned long long>(INT64_MAX)};
        }
        bool operator==(const IntegerBits&) const = default;
    };
    // Large, rare payloads live behind a pointer so that every value stays 24 bytes: a store
    // holds a few dozen values for each of thousands of records.
    using Storage = std::variant<std::monostate, bool, IntegerBits, double, Text, platform::Date,
                                 std::shared_ptr<const platform::Data>, StoragePtr<ArrayStorage>,
                                 StoragePtr<DictionaryStorage>, std::shared_ptr<const platform::Symbol>,
                                 platform::Point, platform::Size, std::shared_ptr<const platform::Rect>, ObjectRef,
                                 std::shared_ptr<const platform::Closure>>;
    Storage v_;
    friend class PackedValues;
    friend struct ValueTestSeams;

    DictionaryStorage& dict() const;
    ArrayStorage& arr() const;
    [[noreturn]] void type_error(const char* wanted) const;
};

struct ObjectField {
    std::string name;
    Value value;
    bool readable = false;  // the object offers an accessor of the same name
};

class ArrayStorage {
public:
    std::vector<Value> items;

private:
    friend class StoragePtr<ArrayStorage>;
    std::atomic<std::uint32_t> refs_{0};
};

class PackedValues;

// Insertion-ordered map from text keys to values.
//
// A dictionary may also stand packed: its entries kept as bytes (see Value::pack) and
// made into entries, once, by whatever first looks at it. Nothing outside tells the two apart.
class DictionaryStorage {
public:
    DictionaryStorage() = default;
    DictionaryStorage(const DictionaryStorage&) = delete;
    DictionaryStorage& operator=(const DictionaryStorage&) = delete;
    ~DictionaryStorage();

    const DictionaryEntries& entries() const {
        unpack_if_packed();
        return entries_;
    }

    Value* find(std::string_view key);
    void set(std::string_view key, Value v);
    void set(const Key& key, Value v);
    bool erase(std::string_view key);
    void reserve(std::size_t n) {
        unpack_if_packed();
        entries_.reserve(n);
    }
    // Takes the entries of a new, empty dictionary (see Value::dictionary).
    void assign(DictionaryEntries entries);

private:
    using Index = std::unordered_map<std::string_view, std::size_t, KeyedHash>;
    friend class StoragePtr<DictionaryStorage>;
    friend class Value;
    friend class PackedValues;
    friend struct ValueTestSeams;
    std::atomic<std::uint32_t> refs_{0};
    // Where the entries begin in the packed bytes, plus one; 0 once they are entries.
    std::atomic<std::uint32_t> packed_at_{0};
    DictionaryEntries entries_;
    // While packed, the bytes (a share of them); after, the index by key, kept only once a
    // dictionary grows past a handful of keys (a linear scan is faster below). One pointer for
    // both: a store holds thousands of dictionaries, and most never need either. The index's
    // views point into the entries' keys, which outlive their index slots.
    void* extra_ = nullptr;
    Index* index() const { return packed_at_.load(std::memory_order_relaxed) ? nullptr : static_cast<Index*>(extra_); }
    void reindex();
    // When packed: the value under the key (nil when absent), unless it is a container.
    bool peek(std::string_view key, Value& out) const;
    void unpack_if_packed() const {
        if (packed_at_.load(std::memory_order_acquire)) const_cast<DictionaryStorage*>(this)->unpack();
    }
    void unpack();
};

}  // namespace platform
