// Bindings: a property of one object (the binding's target, such as a button's "enabled")
// kept equal to a key path of another (the observed object, such as an array controller's
// "canAdd"), through key-value observing.
//
//   bind_toObject_withKeyPath_options(*button, "enabled", controller, "canAdd", Value::dictionary({{NSRaisesForNotApplicableKeysBindingOption, true}}));
//   unbind(*button, "enabled");
//
// A class may expose bindings of its own (a table column's "value", a table's double-click
// target): expose_binding registers a maker for a name, found through the superclass chain.
// Any other name binds the target's key of that name: the value read from the key path is set
// with setValue:forKey: now and after every change, one way (a value the setter cannot take,
// such as nil for a text, raises platform::TypeError from the change). A name the target can neither
// bind nor set raises UndefinedKeyError at the bind call.
//
// Options understood by every binding:
// - NSValueTransformerName / NSValueTransformer: the value read goes through the transformer
//   (found by name in the registry; an unknown name raises BindingError at the bind call);
//   a value written back goes through its reverse transformation.
// - NSRaisesForNotApplicableKeys (true unless given false): a key path that reaches an object
//   without the key raises UndefinedKeyError, at the bind call and on later reads; with false
//   such a path reads as nil.
// Bindings of a class may read more options (NSSelectorName, NSConditionallySetsHidden).
//
// A target keeps its bindings for its life; a binding holds its observed object weakly (a
// binding to an object that went away reads nil). Binding a name again replaces the binding;
// unbinding a name that is not bound does nothing. Main thread only, like the objects bound.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/kvo.h"
#include "platform/runtime/value_transformer.h"

namespace platform::runtime {

// Keys of infoForBinding's dictionary.
inline constexpr const char NSObservedObjectKey[] = "NSObservedObject";
inline constexpr const char NSObservedKeyPathKey[] = "NSObservedKeyPath";
inline constexpr const char NSOptionsKey[] = "NSOptions";

// Option keys.
inline constexpr const char NSValueTransformerNameBindingOption[] = "NSValueTransformerName";
inline constexpr const char NSValueTransformerBindingOption[] = "NSValueTransformer";
inline constexpr const char NSRaisesForNotApplicableKeysBindingOption[] = "NSRaisesForNotApplicableKeys";
inline constexpr const char NSConditionallySetsHiddenBindingOption[] = "NSConditionallySetsHidden";
inline constexpr const char NSSelectorNameBindingOption[] = "NSSelectorName";

// A binding that cannot be made as asked: no observed object, an unknown transformer name, an
// option a binding requires missing; or a value that cannot be written back.
class BindingError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class Binding : public Object, public KeyValueObserver {
public:
    Binding(const Ref& target, std::string name, const Ref& observed, std::string key_path, Value options);
    ~Binding() override;

    const std::string& name() const { return name_; }
    Ref target() const { return target_.lock(); }
    Ref observed() const { return observed_.lock(); }
    const std::string& keyPath() const { return key_path_; }
    const Value& options() const { return options_; }
    // An option as a truth value; `fallback` when it is not given.
    bool option(std::string_view key, bool fallback) const;
    // infoForBinding's dictionary: the observed object, the key path and the options.
    Value info() const;
    const std::shared_ptr<NSValueTransformer>& transformer() const { return transformer_; }

    // The value of the key path, through the transformer.
    Value value() const;
    // The value of `path` read from `from`, as the not-applicable option says (no transformer).
    Value read(const Value& from, std::string_view path) const;
    Value transformed(const Value& raw) const;
    // Through the reverse transformation; BindingError when the transformer has none.
    Value reverse_transformed(const Value& shown) const;
    // Whether a value can be written back: no transformer, or one that can reverse.
    bool writable() const;

    // "binding \"value\" of <NSTableColumn: 0x…>", for messages.
    std::string where() const;

    // Starts the binding once it is stored in its target: checks the key path by reading it,
    // observes what it needs and shows the first value.
    virtual void start();
    // Called when the binding ends (unbound, or replaced by a new binding of its name), while
    // its target still stands.
    virtual void stop() {}

protected:
    // Called after every change of an observed path (and by start).
    virtual void update() {}
    // Observes `path` of the observed object until the binding ends.
    void observe(const std::string& path);
    void observeValueForKeyPath(const std::string& key_path, const Value& object, const Value& change,
                                const Value& context) override;

private:
    WeakRef target_;
    std::string name_;
    WeakRef observed_;
    const Object* observed_id_ = nullptr;
    std::string key_path_;
    Value options_;
    std::shared_ptr<NSValueTransformer> transformer_;
    std::vector<std::string> observed_paths_;
};

using BindingMaker = std::function<std::shared_ptr<Binding>(const Ref& target, std::string name, const Ref& observed,
                                                            std::string key_path, Value options)>;

// Exposes a binding of a class (and its subclasses) under a name.
void expose_binding(const Class& cls, std::string name, BindingMaker maker);
// The names a class exposes itself, its superclasses' included.
std::vector<std::string> exposedBindings(const Object& target);

// bind:toObject:withKeyPath:options: — see the header comment. `options` is a dictionary or
// nil. Errors leave the target as it was (a binding it had under the name included).
void bind_toObject_withKeyPath_options(Object& target, std::string_view binding, const Ref& observed, std::string_view key_path,
          const Value& options = Value());
void unbind(Object& target, std::string_view binding);
// nil when the name is not bound.
Value infoForBinding(const Object& target, std::string_view binding);
// The binding itself, for the classes that act on their own bindings; nullptr when unbound.
std::shared_ptr<Binding> binding_named(const Object& target, std::string_view binding);

// The per-object record of bindings; lives in Object.
struct BindingSet;

}  // namespace platform::runtime
