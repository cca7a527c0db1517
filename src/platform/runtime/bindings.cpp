/*
 * Keeps a property of one object in step with a key path of another. Classes expose makers for
 * named bindings in a shared table; bind_toObject_withKeyPath_options asks that table first and
 * falls back to a KeyBinding, which works through the target's setter. The binding made is stored
 * in the target's BindingSet under its name and then started, which reads the observed value and,
 * for a KeyBinding, registers an observer and copies the value over. Later change notifications
 * arrive in observeValueForKeyPath and lead to update(). Binding the same name again or unbinding
 * stops the earlier binding.
 */
#include "platform/runtime/bindings.h"

#include <algorithm>
#include <map>
#include <utility>

#include "platform/runtime/binding.h"

namespace platform::runtime {

struct BindingSet {
    TextMap<std::shared_ptr<Binding>> bindings;
};

void BindingSetDeleter::operator()(BindingSet* set) const { delete set; }

BindingSet& Object::ensure_binding_set() {
    if (!binding_set_) binding_set_.reset(new BindingSet);
    return *binding_set_;
}

namespace {

// Exposed bindings by class, in the order they were exposed.
std::map<const Class*, std::vector<std::pair<std::string, BindingMaker>>>& exposed() {
    // Allocated once and not deleted, so the table stays usable while other static objects are
    // being destroyed at exit.
    static auto* table = new std::map<const Class*, std::vector<std::pair<std::string, BindingMaker>>>;
    return *table;
}

// Searches from the class upwards, so a subclass's maker wins over an ancestor's for the same
// name. The pointer leads into the table's vector and holds only until that class's list changes.
const BindingMaker* find_maker(const Class& cls, std::string_view name) {
    auto& table = exposed();
    for (const Class* c = &cls; c; c = c->superclass()) {
        auto it = table.find(c);
        if (it == table.end()) continue;
        for (const auto& [exposed_name, maker] : it->second)
            if (exposed_name == name) return &maker;
    }
    return nullptr;
}

// The binding of any settable key: the target's key follows the observed value, one way.
class KeyBinding final : public Binding {
public:
    using Binding::Binding;

protected:
    void start() override {
        // The base class reads the key path first, so a path that cannot be read throws before an
        // observer is registered. The final update() gives the target its initial value without
        // waiting for a change.
        Binding::start();
        observe(keyPath());
        update();
    }
    void update() override {
        if (Ref target = this->target()) setValue_forKey(Value(target), value(), name());
    }
};

std::string describe_binding(const Object& target, std::string_view name) {
    return "binding \"" + std::string(name) + "\" of " + target.describe();
}

}  // namespace

// ---------------------------------------------------------------- Binding

Binding::Binding(const Ref& target, std::string name, const Ref& observed, std::string key_path, Value options)
    : target_(target),
      name_(std::move(name)),
      observed_(observed),
      observed_id_(observed.get()),
      key_path_(std::move(key_path)),
      options_(options.is_nil() ? Value::dictionary() : std::move(options)) {
    // The messages below dereference target, so it must not be null, even when construction fails.
    if (!observed) throw BindingError(describe_binding(*target, name_) + ": there is no object to observe");
    if (!options_.is_dictionary())
        throw BindingError(describe_binding(*target, name_) + ": the options must be a dictionary");
    // A transformer object given directly takes precedence over one given by name. A nil entry
    // counts as absent, so a nil object still lets the name be used.
    if (const Value* given = options_.find(NSValueTransformerBindingOption); given && !given->is_nil()) {
        transformer_ = as<NSValueTransformer>(*given);
        if (!transformer_)
            throw BindingError(describe_binding(*target, name_) + ": " + given->describe() + " is not a value transformer");
    } else if (const Value* named = options_.find(NSValueTransformerNameBindingOption); named && !named->is_nil()) {
        std::string transformer_name = named->to_text();
        transformer_ = NSValueTransformer::valueTransformerForName(transformer_name);
        if (!transformer_)
            throw BindingError(describe_binding(*target, name_) + ": cannot find the value transformer named \"" +
                               transformer_name + "\"");
    }
}

Binding::~Binding() {
    Ref observed = observed_.lock();
    if (!observed) return;
    // Paths no longer observed are skipped, so an observer removed earlier is not removed twice.
    // If the observed object is already gone, there is nothing to detach from.
    for (const auto& path : observed_paths_) {
        if (isObserving(*observed, *this, path)) removeObserver_forKeyPath(*observed, *this, path);
    }
}

std::string Binding::where() const {
    Ref target = target_.lock();
    return target ? describe_binding(*target, name_) : "binding \"" + name_ + "\"";
}

// A missing or nil entry gives the fallback; numbers count by value, so 0 is false.
bool Binding::option(std::string_view key, bool fallback) const {
    const Value* v = options_.find(key);
    if (!v || v->is_nil()) return fallback;
    return from_value<bool>(*v);
}

Value Binding::info() const {
    Ref observed = observed_.lock();
    return Value::dictionary({{NSObservedObjectKey, observed ? Value(observed) : Value()},
                              {NSObservedKeyPathKey, key_path_},
                              {NSOptionsKey, options_}});
}

Value Binding::read(const Value& from, std::string_view path) const {
    // An empty path stands for the observed object itself.
    if (path.empty()) return from;
    try {
        return valueForKeyPath(from, path);
    } catch (const UndefinedKeyError&) {
        // An unknown key is an error unless the options switch this off, in which case it reads as
        // nil. Other exceptions pass through either way.
        if (option(NSRaisesForNotApplicableKeysBindingOption, true)) throw;
        return Value();
    }
}

Value Binding::transformed(const Value& raw) const { return transformer_ ? transformer_->transform(raw) : raw; }

// Throws when the transformer works one way only; writable() answers the same question without
// throwing.
Value Binding::reverse_transformed(const Value& shown) const {
    if (!transformer_) return shown;
    if (!transformer_->allowsReverseTransformation())
        throw BindingError(where() + ": the value transformer " + transformer_->class_name() +
                           " cannot turn a value back");
    return transformer_->reverse_transform(shown);
}

bool Binding::writable() const { return !transformer_ || transformer_->allowsReverseTransformation(); }

Value Binding::value() const {
    Ref observed = observed_.lock();
    // A vanished observed object reads as nil, and that nil still goes through the transformer,
    // which may turn it into something else.
    if (!observed) return transformed(Value());
    return transformed(read(Value(observed), key_path_));
}

void Binding::start() {
    // Reading once shows a key path the observed object cannot answer now, at the bind call.
    if (Ref observed = observed_.lock()) read(Value(observed), key_path_);
}

void Binding::observe(const std::string& path) {
    Ref observed = observed_.lock();
    if (!observed) return;
    addObserver_forKeyPath_options_context(*observed, self(), path, 0);
    // Recorded only after registration has succeeded, so the destructor's list holds no path whose
    // registration threw.
    observed_paths_.push_back(path);
}

// The notification's arguments are ignored: it serves only as a signal, and KeyBinding::update()
// reads the value afresh through value().
void Binding::observeValueForKeyPath(const std::string&, const Value&, const Value&, const Value&) { update(); }

// ---------------------------------------------------------------- binding and unbinding

void expose_binding(const Class& cls, std::string name, BindingMaker maker) {
    auto& list = exposed()[&cls];
    for (auto& [existing, existing_maker] : list) {
        if (existing != name) continue;
        // Exposing a name again replaces its maker but keeps its place in the order. Bindings
        // already made are not rebuilt.
        existing_maker = std::move(maker);
        return;
    }
    list.emplace_back(std::move(name), std::move(maker));
}

// Lists the class's own names first, then those of its ancestors; a name exposed at several levels
// appears once, at its most derived place.
std::vector<std::string> exposedBindings(const Object& target) {
    std::vector<std::string> names;
    auto& table = exposed();
    for (const Class* c = &target.isa(); c; c = c->superclass()) {
        auto it = table.find(c);
        if (it == table.end()) continue;
        for (const auto& entry : it->second)
            if (std::find(names.begin(), names.end(), entry.first) == names.end()) names.push_back(entry.first);
    }
    return names;
}

void bind_toObject_withKeyPath_options(Object& target, std::string_view binding, const Ref& observed, std::string_view key_path, const Value& options) {
    if (binding.empty()) throw BindingError("a binding needs a name");
    std::shared_ptr<Binding> made;
    if (const BindingMaker* maker = find_maker(target.isa(), binding)) {
        made = (*maker)(target.self(), std::string(binding), observed, std::string(key_path), options);
    } else {
        // Without a maker the target needs a setter: binding "title" requires "setTitle:". This is
        // checked before the set is touched, so a refused name leaves an existing binding as it
        // was.
        if (!target.find_method(detail::setter_name(binding))) throw UndefinedKeyError(target, true, binding);
        made = std::make_shared<KeyBinding>(target.self(), std::string(binding), observed, std::string(key_path), options);
    }
    auto& slot = target.ensure_binding_set().bindings[std::string(binding)];
    // The new binding takes the slot before it starts, so code run by start() already finds it
    // under its name. The earlier one is held here, still running, in case start() fails.
    std::shared_ptr<Binding> previous = std::exchange(slot, made);
    try {
        made->start();
    } catch (...) {
        // Looked up afresh because start() can run code that binds or unbinds on this target,
        // which may have moved or removed the entry. The earlier binding returns only if the slot
        // still holds the failed one; a binding put there meanwhile stays. If a first bind of
        // "title" fails, previous is null, so the entry is erased instead of remaining empty.
        auto& again = target.ensure_binding_set().bindings[std::string(binding)];
        if (again == made) again = previous;
        if (!again) target.binding_set()->bindings.erase(std::string(binding));
        made->stop();
        throw;
    }
    // Stopped only after the replacement has started, so a failed rebind leaves the earlier
    // binding working.
    if (previous) previous->stop();
}

// Unbinding a name that is not bound does nothing.
void unbind(Object& target, std::string_view binding) {
    BindingSet* set = target.binding_set();
    if (!set) return;
    auto it = set->bindings.find(binding);
    if (it == set->bindings.end()) return;
    // Released after the entry is gone, so that the binding's ending sees itself unbound.
    std::shared_ptr<Binding> ending = std::move(it->second);
    set->bindings.erase(it);
    ending->stop();
}

Value infoForBinding(const Object& target, std::string_view binding) {
    auto found = binding_named(target, binding);
    return found ? found->info() : Value();
}

// Returns shared ownership, so the binding outlives an unbind while the caller holds it. Looking
// up does not create a set for a target that has none.
std::shared_ptr<Binding> binding_named(const Object& target, std::string_view binding) {
    const BindingSet* set = target.binding_set();
    if (!set) return nullptr;
    auto it = set->bindings.find(binding);
    return it == set->bindings.end() ? nullptr : it->second;
}

}  // namespace platform::runtime
