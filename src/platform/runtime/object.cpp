/*
 * Calls methods by name on objects whose classes are described at run time. A send turns the name
 * and arguments into a selector and asks the object's class for it; the class walks its superclass
 * chain and remembers the answer. A method that is found runs behind one arity check, and a call
 * that finds none goes to method_missing, which throws by default. A registry holds the classes by
 * name, and one shared counter ties their caches together: a definition raises it, and a class
 * whose own copy differs drops its remembered lookups.
 */
#include "platform/runtime/object.h"

#include <cstdio>
#include <cstring>

#include "platform/foundation/text.h"
#include "platform/runtime/binding.h"
#include "platform/runtime/bindings.h"
#include "platform/runtime/kvo.h"

namespace platform::runtime {

namespace {

// Built on the first call, so a class defined during static initialisation in another source file
// still finds a working map.
TextMap<std::shared_ptr<Class>>& class_registry() {
    static TextMap<std::shared_ptr<Class>> classes;
    return classes;
}

std::string arity_text(std::size_t given, int expected) {
    return "wrong number of arguments (given " + std::to_string(given) + ", expected " + std::to_string(expected) + ")";
}

}  // namespace

// ---------------------------------------------------------------- errors

NoMethodError::NoMethodError(std::string name, const std::string& receiver_text, const std::string& class_name)
    : std::runtime_error("undefined method `" + name + "' for " + receiver_text + ":" + class_name),
      name_(std::move(name)) {}

// ---------------------------------------------------------------- selector forms

SelectorForm selector_form(std::string_view name, const Args& args) {
    // With no arguments there is nothing to build a form from, so the plain name stands.
    if (name.find(':') != std::string_view::npos || args.empty()) return {std::string(name), args};
    // An argument followed by a non-empty dictionary is read as keywords: "move" with (v, {to: a,
    // by: b}) gives "move:to:by:" and the arguments v, a, b when the entries come in that order.
    // The entry order decides the selector, so the same keys in another order name a different
    // method. An empty dictionary falls through and counts as an ordinary second argument.
    if (args.size() == 2 && args[1].is_dictionary() && !args[1].empty()) {
        SelectorForm form{std::string(name) + ":", {args[0]}};
        for (const auto& [key, value] : args[1].entries()) {
            form.selector += key + ":";
            form.args.push_back(value);
        }
        return form;
    }
    // One colon per argument: "add" with two plain values gives "add::".
    return {std::string(name) + std::string(args.size(), ':'), args};
}

// ---------------------------------------------------------------- Object

Object::~Object() = default;


bool Object::is_kind_of(const Class& cls) const { return isa().is_subclass_of(cls); }

const Method* Object::find_method(std::string_view selector) const { return isa().lookup(selector); }

// Methods index their arguments without having to check the count, because a fixed arity is
// compared here first. Arity 2 with one argument throws "wrong number of arguments (given 1,
// expected 2)" followed by the selector; a negative arity accepts any count.
Value Object::call(const Method& method, std::string_view selector, const Args& args, const Block& block) {
    if (method.arity >= 0 && static_cast<std::size_t>(method.arity) != args.size())
        throw ArgumentError(arity_text(args.size(), method.arity) + " for " + std::string(selector));
    return method.function(*this, args, block);
}

Value Object::send(std::string_view name, const Args& args, const Block& block) {
    if (name.find(':') != std::string_view::npos) {
        if (const Method* m = find_method(name)) return call(*m, name, args, block);
        return method_missing(name, args, block);
    }
    // A plain name whose arity does not fit is passed over rather than reported, so a getter
    // "title" and a setter "title:" can coexist: one argument skips the getter and reaches the
    // setter below. If that form is absent too, the call ends in method_missing, not in an
    // ArgumentError.
    if (const Method* m = find_method(name); m && (m->arity < 0 || static_cast<std::size_t>(m->arity) == args.size()))
        return call(*m, name, args, block);
    if (!args.empty()) {
        SelectorForm form = selector_form(name, args);
        if (const Method* m = find_method(form.selector)) return call(*m, form.selector, form.args, block);
    }
    return method_missing(name, args, block);
}

// Looks only at names, not at arity. Longer keyword forms are not tried for a plain name, so
// "bind" does not report "bind:toObject:withKeyPath:options:".
bool Object::responds_to(std::string_view name) const {
    if (find_method(name)) return true;
    if (name.empty() || name.find(':') != std::string_view::npos) return false;
    std::string one_argument(name);
    one_argument += ':';
    return find_method(one_argument) != nullptr;
}

Value Object::method_missing(std::string_view name, const Args&, const Block&) {
    throw NoMethodError(std::string(name), describe(), class_name());
}

// The order matters when an attachment is present. It is moved into a local first, which keeps it
// alive while its slot is overwritten, and the dictionary is in place before spill runs, so a
// nested call to meta() from there gets the dictionary instead of starting over.
const Value& Object::meta() {
    if (!meta_.is_dictionary()) {
        Value attachment = std::move(meta_);
        meta_ = Value::dictionary();
        if (attachment.is_object()) static_cast<MetaAttachment&>(*attachment.as_object()).spill(meta_);
    }
    return meta_;
}

std::string Object::class_name() const { return isa().name(); }

std::string Object::describe() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + class_name() + ": " + address + ">";
}

// The root of the chain, hence the null superclass. Its builder runs once, on the first call;
// later calls return the same class.
const Class& Object::runtime_class() {
    static const Class& cls =
        ClassBuilder<Object>("NSObject", nullptr)
            .method("class", [](Object& self) -> Value { return self.isa().value(); })
            .method("self", [](Object& self) -> Value { return Value(self.self()); })
            .method("init", [](Object& self) -> Value { return Value(self.self()); })
            .method("description", [](Object& self) { return self.describe(); })
            .method("respondsToSelector:", [](Object& self, std::string selector) { return self.responds_to(selector); })
            .method("isKindOfClass:",
                    [](Object& self, const Value& cls) {
                        // An argument that is not a class gives a null pointer here, so the answer
                        // is false rather than an error.
                        const Class* c = as_class(cls);
                        return c != nullptr && self.is_kind_of(*c);
                    })
            // Key-value coding and observing (kvo.h).
            .method("valueForKey:", [](Object& self, std::string key) { return valueForKey(Value(self.self()), key); })
            .method("setValue:forKey:",
                    [](Object& self, const Value& value, std::string key) { setValue_forKey(Value(self.self()), value, key); })
            .method("valueForKeyPath:",
                    [](Object& self, std::string path) { return valueForKeyPath(Value(self.self()), path); })
            .method("setValue:forKeyPath:",
                    [](Object& self, const Value& value, std::string path) {
                        setValue_forKeyPath(Value(self.self()), value, path);
                    })
            .method("willChangeValueForKey:", [](Object& self, std::string key) { willChangeValueForKey(self, key); })
            .method("didChangeValueForKey:", [](Object& self, std::string key) { didChangeValueForKey(self, key); })
            .method("addObserver:forKeyPath:options:context:",
                    [](Object& self, const Ref& observer, std::string path, unsigned long options, const Value& context) {
                        addObserver_forKeyPath_options_context(self, observer, path, static_cast<unsigned>(options), context);
                    })
            .method("removeObserver:forKeyPath:",
                    [](Object& self, const Ref& observer, std::string path) {
                        // The call below takes the observer by reference, so a null one has to be
                        // refused before it is dereferenced.
                        if (!observer) throw ArgumentError("an observer is required");
                        removeObserver_forKeyPath(self, *observer, path);
                    })
            // Bindings (bindings.h).
            .method("bind:toObject:withKeyPath:options:",
                    [](Object& self, std::string binding, const Ref& observed, std::string path, const Value& options) {
                        runtime::bind_toObject_withKeyPath_options(self, binding, observed, path, options);
                    })
            .method("unbind:", [](Object& self, std::string binding) { runtime::unbind(self, binding); })
            .method("infoForBinding:", [](Object& self, std::string binding) { return infoForBinding(self, binding); })
            .method("exposedBindings", [](Object& self) { return exposedBindings(self); })
            .class_method("alloc", [](const Class& cls) -> Value { return Value(cls.make()); })
            .class_method("new", [](const Class& cls) -> Value { return Value(cls.make()); })
            .class_method("name", [](const Class& cls) { return cls.name(); })
            .class_method("superclass",
                          [](const Class& cls) -> Value {
                              // The root class has no superclass and answers nil.
                              return cls.superclass() ? cls.superclass()->value() : Value();
                          })
            .build();
    return cls;
}

// ---------------------------------------------------------------- Class

Class::Class(std::string name, const Class* superclass, Constructor constructor)
    : name_(std::move(name)), superclass_(superclass), constructor_(std::move(constructor)) {}

const Class& Class::runtime_class() {
    // A class's own class; its selectors are the class-side ones each class defines, so this
    // descriptor only names the kind.
    static const Class& cls = *define_class("Class", &Object::runtime_class(), nullptr);
    // The shared_ptr returned by define_class is gone by now; the registry entry is the owner that
    // keeps this descriptor alive.
    return cls;
}

std::shared_ptr<Class> Class::define_class(std::string name, const Class* superclass, Constructor constructor) {
    // The name is copied, not moved, because the next line still needs it as the registry key.
    std::shared_ptr<Class> cls(new Class(name, superclass, std::move(constructor)));
    class_registry()[name] = cls;
    ++definition_generation_;
    // The search starts at the superclass, so a class never triggers its own hook. If A and its
    // subclass B both hold one, defining C under B runs only B's. Registration comes first, so the
    // hook can already find the new class by name.
    for (const Class* c = superclass; c; c = c->superclass_) {
        if (c->inherited_hook_) {
            c->inherited_hook_(*cls);
            break;
        }
    }
    return cls;
}


// The pointer is borrowed from the registry; ref_named gives a share in the ownership instead.
const Class* Class::named(std::string_view name) {
    auto it = class_registry().find(name);
    return it == class_registry().end() ? nullptr : it->second.get();
}

std::shared_ptr<const Class> Class::ref_named(std::string_view name) {
    auto it = class_registry().find(name);
    return it == class_registry().end() ? nullptr : it->second;
}

std::shared_ptr<const Class> Class::ref() const {
    return std::static_pointer_cast<const Class>(shared_from_this());
}

// A Value holds a non-const object, so the const is removed here. Classes are created non-const,
// which makes the cast well defined.
Value Class::value() const { return Value(std::const_pointer_cast<Class>(ref())); }

// Compares identity, not names: two classes registered under the same name at different times are
// unrelated.
bool Class::is_subclass_of(const Class& other) const {
    for (const Class* c = this; c; c = c->superclass_)
        if (c == &other) return true;
    return false;
}

bool Class::can_make() const {
    for (const Class* c = this; c; c = c->superclass_)
        if (c->constructor_) return true;
    return false;
}

// The nearest constructor runs, but the object is labelled with the class that was asked. If B has
// no constructor and its superclass A has one, B.make() builds A's C++ object and its isa() is B.
// A constructor that returns null ends the search, so can_make() being true does not promise an
// object.
Ref Class::make() const {
    for (const Class* c = this; c; c = c->superclass_) {
        if (!c->constructor_) continue;
        Ref object = c->constructor_();
        if (object) object->isa_ = this;
        return object;
    }
    return nullptr;
}

// A class's generation starts at 0 and the shared counter at 1, so the first lookup always passes
// through the clearing. Both memos share one generation number and must be cleared together. The
// recent slots go as well, since their key pointers refer to strings inside the memos.
void Class::check_memo() const {
    if (memo_generation_ == definition_generation_) return;
    memo_.clear();
    class_memo_.clear();
    for (std::size_t i = 0; i < kRecent; ++i) recent_[i] = class_recent_[i] = Recent{};
    memo_generation_ = definition_generation_;
}

const Method* Class::lookup_in(TextMap<const Method*>& memo, Recent* recent, TextMap<Method> Class::*table,
                               std::string_view selector) const {
    check_memo();
    // The slot comes from the address of the text: 0x1048 shifted right by 3 is 521, and 521 % 16
    // is slot 9. Equal address and size are not proof, as a reused buffer may hold other text by
    // now, so the characters are compared too. The key test keeps an empty view with a null
    // address from matching an unused slot.
    Recent& last = recent[(reinterpret_cast<std::uintptr_t>(selector.data()) >> 3) % kRecent];
    if (last.data == selector.data() && last.size == selector.size() && last.key && platform::same_text(*last.key, selector))
        return last.method;
    auto it = memo.find(selector);
    if (it == memo.end()) {
        const Method* found = nullptr;
        // The class itself is searched first, so its own method hides one inherited under the same
        // selector.
        for (const Class* c = this; c && !found; c = c->superclass_) {
            auto m = (c->*table).find(selector);
            if (m != (c->*table).end()) found = &m->second;
        }
        // A miss is stored as nullptr, so asking again for an unknown selector does not walk the
        // chain. That is why a later definition must invalidate the memos of subclasses as well.
        it = memo.emplace(std::string(selector), found).first;
    }
    // The memo's nodes stay where they are until it is cleared, which clears this too.
    last = Recent{selector.data(), selector.size(), &it->first, it->second};
    return it->second;
}

const Method* Class::lookup(std::string_view selector) const { return lookup_in(memo_, recent_, &Class::methods_, selector); }

bool Class::instances_respond_to(std::string_view selector) const { return lookup(selector) != nullptr; }

// An existing selector is overwritten. Raising the counter is what makes remembered answers,
// misses included, be looked up afresh.
void Class::define(std::string selector, Method method) {
    methods_[std::move(selector)] = std::move(method);
    ++definition_generation_;
}

// Class-side names have a table and memo of their own, so one selector can mean different things
// to a class and to its instances. Selectors defined for instances are not found here.
const Method* Class::lookup_class_method(std::string_view selector) const {
    return lookup_in(class_memo_, class_recent_, &Class::class_methods_, selector);
}

void Class::define_class_method(std::string selector, Method method) {
    class_methods_[std::move(selector)] = std::move(method);
    ++definition_generation_;
}

const Value& Class::field(std::string_view key) const {
    // The function returns a reference, so the answer for an unset key needs an object that
    // outlives the call.
    static const Value nil;
    const Value* v = fields_.find(key);
    return v ? *v : nil;
}

// ---------------------------------------------------------------- free functions

Ref as_runtime_object(const Value& value) { return as<Object>(value); }

// The pointer is borrowed and does not extend the class's life.
const Class* as_class(const Value& value) {
    if (!value.is_object()) return nullptr;
    return detail::fast_cast<Class>(value.as_object().get());
}

Value send(const Value& receiver, std::string_view name, const Args& args, const Block& block) {
    // The receiver value keeps the object alive for the call.
    if (Object* object = receiver.is_object() ? detail::fast_cast<Object>(receiver.as_object().get()) : nullptr)
        return object->send(name, args, block);
    // Nil is not an object, so sending to it throws instead of quietly answering nil; plain values
    // such as numbers or text end here too.
    throw NoMethodError(std::string(name), receiver.describe(), receiver.type_name());
}

// Answers false for the receivers on which send would throw for lack of an object.
bool responds_to(const Value& receiver, std::string_view name) {
    Object* object = receiver.is_object() ? detail::fast_cast<Object>(receiver.as_object().get()) : nullptr;
    return object && object->responds_to(name);
}

}  // namespace platform::runtime
