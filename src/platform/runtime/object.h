// The object model of the desktop side: classes known by name, each with a table of selectors
// that can be called by name, and objects that answer `send` and `responds_to`.
//
// The reflection exists for the layout toolkit, which routes the words of a layout to the
// element being styled by their names. C++ code that knows what it calls keeps calling the
// typed member directly; a class's table (see binding.h) maps the names onto those members.
//
// Everything here belongs to the main thread, like the window model that stands on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "platform/foundation/value.h"

namespace platform::runtime {

class Class;
class Object;
struct ObservationInfo;  // kvo.h
struct ObservationInfoDeleter {
    void operator()(ObservationInfo* info) const;
};
struct BindingSet;  // bindings.h
struct BindingSetDeleter {
    void operator()(BindingSet* set) const;
};

using Args = std::vector<Value>;
// A block handed along with a call; an empty function means none was given.
using Block = platform::Closure;
using Ref = std::shared_ptr<Object>;
using WeakRef = std::weak_ptr<Object>;

// What a selector runs: the receiver, the arguments as given and the block.
using MethodFunction = std::function<Value(Object& self, const Args& args, const Block& block)>;

// Hashes text keys so that maps keyed by std::string can be searched with a string_view.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

struct Method {
    MethodFunction function;
    // Number of arguments the method takes; -1 for any number (the toolkit's words).
    int arity = -1;
};

// A call by name that nothing answers. The message names the method, the receiver's text form
// and its class: "undefined method `title' for <NSView: 0x…>:NSView".
class NoMethodError : public std::runtime_error {
public:
    NoMethodError(std::string name, const std::string& receiver_text, const std::string& class_name);
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// A call with the wrong arguments, or a block missing where one is required ("Block required").
class ArgumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Something that mirrors an object elsewhere, such as the presenter's widget on screen. The
// object tells it what changed, by the name of the property; without a peer nothing happens.
class Peer {
public:
    virtual ~Peer() = default;
    virtual void changed(Object& object, std::string_view what) = 0;
};

// Entries of an object's metadata that a layer above keeps in a typed form of its own, so that
// the dictionary need not be made for them. Asking for the dictionary (Object::meta) writes them
// into it and ends the attachment: from then on they live in the dictionary only.
class MetaAttachment : public platform::Object {
public:
    virtual void spill(const Value& meta) = 0;
};

// The base of every object of the desktop side: platform views and windows, the toolkit's
// layouts, the application's controllers. Objects always live in a shared_ptr (make them with
// runtime::make or std::make_shared), so that weak references and `self()` work.
class Object : public platform::Object, public std::enable_shared_from_this<Object> {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    ~Object() override;

    static const Class& runtime_class();
    // The class the object belongs to: the one that made it when it was made by a class
    // (Class::make), else the class of its C++ type.
    const Class& isa() const { return isa_ ? *isa_ : native_class(); }
    bool is_kind_of(const Class& cls) const;

    // Calls a selector by name. A name with a colon is a selector as it stands. A plain name
    // is first looked up as it is (a word of any arity, or one whose arity matches), then in
    // the selector form that the number of arguments gives: `name:` for one argument, and for
    // an argument followed by a dictionary the keyword form `name:key1:key2:` with the
    // dictionary's values as the further arguments. What nothing answers goes to
    // method_missing.
    Value send(std::string_view name, const Args& args = {}, const Block& block = {});
    // Whether the object answers the name: the selector itself, or for a plain name also its
    // one-argument form `name:`. Calls that would only reach method_missing do not count.
    bool responds_to(std::string_view name) const;
    // The method a selector runs on this object (its class's instance selectors; for a class,
    // its class-side selectors); nullptr when none.
    virtual const Method* find_method(std::string_view selector) const;

    // Called for a call by name that no selector answers; raises NoMethodError unless a class
    // routes such calls (the toolkit's layouts do).
    virtual Value method_missing(std::string_view name, const Args& args, const Block& block);

    // Per-object storage for the toolkit's metadata: a dictionary made empty on first use and
    // kept for the object's life. It lives in the object and so never keeps the object alive.
    const Value& meta();
    bool has_meta() const { return meta_.is_dictionary(); }
    // The attachment that stands in for metadata entries while the dictionary is not made;
    // nullptr when there is none, or once the dictionary exists. It waits where the dictionary
    // will be, which keeps every object the size it was.
    MetaAttachment* meta_attachment() const {
        return static_cast<MetaAttachment*>(meta_.object_if());
    }
    // Only while the dictionary is not made (has_meta() is false).
    void set_meta_attachment(std::shared_ptr<MetaAttachment> attachment) { meta_ = Value(std::move(attachment)); }

    // The object's mirror on screen, if a presenter made one.
    Peer* peer() const { return peer_.get(); }
    void set_peer(std::shared_ptr<Peer> peer) { peer_ = std::move(peer); }
    // Tells the peer that a property changed; model setters call it after the change.
    void changed(std::string_view what) {
        if (peer_) peer_->changed(*this, what);
    }

    // Key-value observing's record of this object's observers (kvo.h); null until the first.
    ObservationInfo* observation_info() const { return observation_info_.get(); }
    ObservationInfo& ensure_observation_info();
    // The bindings of this object (bindings.h); null until the first.
    BindingSet* binding_set() const { return binding_set_.get(); }
    BindingSet& ensure_binding_set();

    Object* runtime_object() final { return this; }

    Ref self() { return shared_from_this(); }
    std::shared_ptr<const Object> self() const { return shared_from_this(); }

    std::string class_name() const override;
    // "<NSView: 0x55d0c0a4b2c0>": the class name and the address.
    std::string describe() const override;

protected:
    virtual const Class& native_class() const { return runtime_class(); }

private:
    friend class Class;
    const Class* isa_ = nullptr;
    // The metadata dictionary, or before it is made nil or the attachment standing in for it.
    Value meta_;
    std::shared_ptr<Peer> peer_;
    std::unique_ptr<ObservationInfo, ObservationInfoDeleter> observation_info_;
    // After the observation record, so that it goes first: a binding ending stops its own
    // observations while this object's record still stands.
    std::unique_ptr<BindingSet, BindingSetDeleter> binding_set_;
    Value call(const Method& method, std::string_view selector, const Args& args, const Block& block);
};

// Declares the members that tie a C++ class to its runtime class; define runtime_class() in
// the .cpp with a ClassBuilder (binding.h).
#define TESSALY_RUNTIME_CLASS                                                           \
public:                                                                                 \
    static const ::platform::runtime::Class& runtime_class();                           \
                                                                                        \
protected:                                                                              \
    const ::platform::runtime::Class& native_class() const override { return runtime_class(); } \
                                                                                        \
public:

// A class: its name, its superclass, a plain constructor, the selectors of its instances and
// of the class itself, and class-level fields. Classes live for the whole process and can be
// passed around inside a Value (they are objects themselves; sending to a class calls its
// class-side selectors: `alloc`, `new`, factories, named colours).
class Class final : public Object {
public:
    using Constructor = std::function<Ref()>;
    // Called when a class is defined below the class that holds the hook (nearest holder wins).
    using InheritedHook = std::function<void(const Class& defined)>;

    const std::string& name() const { return name_; }
    const Class* superclass() const { return superclass_; }
    bool is_subclass_of(const Class& other) const;  // the class itself counts

    // A new instance made by the plain constructor (the nearest one up the chain), whose class
    // is this one; nullptr when no class of the chain can make instances.
    Ref make() const;
    bool can_make() const;

    // Instance selectors, found through the superclass chain.
    const Method* lookup(std::string_view selector) const;
    bool instances_respond_to(std::string_view selector) const;
    void define(std::string selector, Method method);
    // Class-side selectors, found through the superclass chain.
    const Method* lookup_class_method(std::string_view selector) const;
    void define_class_method(std::string selector, Method method);

    const Method* find_method(std::string_view selector) const override { return lookup_class_method(selector); }

    // Class-level fields, kept on this class only (a subclass has its own).
    const Value& class_fields() const { return fields_; }
    const Value& field(std::string_view key) const;  // nil when unset
    void set_field(std::string_view key, Value value) const { fields_.set(key, std::move(value)); }

    void set_inherited_hook(InheritedHook hook) { inherited_hook_ = std::move(hook); }

    std::string class_name() const override { return name_; }
    std::string describe() const override { return name_; }

    // Defines a class. Runs the nearest ancestor's inherited hook once the class exists.
    // A second class of the same name replaces the first in the registry.
    static std::shared_ptr<Class> define_class(std::string name, const Class* superclass, Constructor constructor);

    // Changes with every definition of a class or a selector anywhere, so that a cache of
    // lookups can tell when its answers may have gone stale.
    static std::uint64_t definitions() { return definition_generation_; }

    // The registry of classes by name.
    static const Class* named(std::string_view name);
    static std::shared_ptr<const Class> ref_named(std::string_view name);
    std::shared_ptr<const Class> ref() const;
    // The class as a value, to pass it where the toolkit takes element classes.
    Value value() const;

    static const Class& runtime_class();

protected:
    const Class& native_class() const override { return runtime_class(); }

private:
    Class(std::string name, const Class* superclass, Constructor constructor);
    friend struct ClassAccess;

    // Bumped by every definition; class memos older than it are dropped on their next lookup.
    inline static std::uint64_t definition_generation_ = 1;

    std::string name_;
    const Class* superclass_;
    Constructor constructor_;
    TextMap<Method> methods_;
    TextMap<Method> class_methods_;
    Value fields_ = Value::dictionary();
    InheritedHook inherited_hook_;

    // Lookups through the chain are remembered per class; any definition anywhere clears every
    // memo, as a method added to a superclass changes what its subclasses answer.
    mutable TextMap<const Method*> memo_;
    mutable TextMap<const Method*> class_memo_;
    mutable std::uint64_t memo_generation_ = 0;
    // The lookups made last, by the address of the name's text: a selector written in the
    // code is the same text every time, and finding it here spares hashing it.
    struct Recent {
        const char* data = nullptr;
        std::size_t size = 0;
        const std::string* key = nullptr;  // the memo's own copy of the name
        const Method* method = nullptr;
    };
    static constexpr std::size_t kRecent = 16;
    mutable Recent recent_[kRecent];
    mutable Recent class_recent_[kRecent];
    void check_memo() const;
    const Method* lookup_in(TextMap<const Method*>& memo, Recent* recent, TextMap<Method> Class::*table,
                            std::string_view selector) const;
};

namespace detail {

// dynamic_cast<T*>, remembering per most-derived type where T lies in it: a dynamic_cast
// walks the class tree on every call, and calls by name cast their receiver and arguments
// all the time. The answer for one most-derived type never changes, so a small table of the
// types seen last gives it without the walk.
template <class T>
T* fast_cast(platform::Object* object) {
    if (!object) return nullptr;
    if constexpr (std::is_same_v<T, Object>) return object->runtime_object();
    struct Entry {
        const std::type_info* type = nullptr;
        std::ptrdiff_t offset = 0;
        bool is_a = false;
    };
    // Type records lie side by side, a few dozen bytes apart: spread their addresses over
    // the table, or neighbouring types keep taking each other's place.
    constexpr unsigned kBits = 6;
    static thread_local Entry seen[1u << kBits];
    const std::type_info& type = typeid(*object);
    Entry& entry = seen[(reinterpret_cast<std::uintptr_t>(&type) * 0x9E3779B97F4A7C15ULL) >> (64 - kBits)];
    if (entry.type != &type) {
        T* cast = dynamic_cast<T*>(object);
        entry.type = &type;
        entry.is_a = cast != nullptr;
        entry.offset = cast ? reinterpret_cast<char*>(cast) - reinterpret_cast<char*>(object) : 0;
    }
    return entry.is_a ? reinterpret_cast<T*>(reinterpret_cast<char*>(object) + entry.offset) : nullptr;
}

}  // namespace detail

// The class of a value: the class itself when the value holds a class, nullptr otherwise.
const Class* as_class(const Value& value);
// The runtime object inside a value, or nullptr (nil, or not a runtime object).
Ref as_runtime_object(const Value& value);
template <class T>
std::shared_ptr<T> as(const Value& value) {
    if (!value.is_object()) return nullptr;
    const ObjectRef& object = value.as_object();
    T* cast = detail::fast_cast<std::remove_const_t<T>>(object.get());
    return cast ? std::shared_ptr<T>(object, cast) : nullptr;
}

template <class T, class... A>
std::shared_ptr<T> make(A&&... args) {
    return std::make_shared<T>(std::forward<A>(args)...);
}

// Sends to whatever the value holds: an object, or a class (its class-side selectors).
Value send(const Value& receiver, std::string_view name, const Args& args = {}, const Block& block = {});
bool responds_to(const Value& receiver, std::string_view name);

// The selector that a plain name and its arguments stand for (see Object::send), with the
// arguments that go with it.
struct SelectorForm {
    std::string selector;
    Args args;
};
SelectorForm selector_form(std::string_view name, const Args& args);

}  // namespace platform::runtime
