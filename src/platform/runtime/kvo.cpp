/*
 * Reads and writes keys of dictionaries, arrays and runtime objects, and tells observers about
 * changes. A write through setValue_forKey opens a ChangeScope, whose will and did calls count
 * nesting in the object's ObservationInfo and then run a will phase and a did phase over the
 * registrations whose first key matches. The old value is captured in the first phase and the new
 * one read in the second, so the will call has to come before the field changes and the did call
 * after it. A registration for a longer path watches only its first key itself; a LinkObserver
 * registers the remainder on the object found there, which repeats down the path.
 */
#include "platform/runtime/kvo.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "platform/foundation/system_log.h"

namespace platform::runtime {

namespace {

constexpr std::string_view kObserveSelector = "observeValueForKeyPath:ofObject:change:context:";

// Uppercases the first character only: "lastSuccess" gives "LastSuccess". The cast to unsigned
// char is needed because toupper is undefined for negative char values.
std::string capitalized(std::string_view key) {
    std::string out(key);
    if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

// The parts are views into `path`, so the text must outlive them. There is always at least one
// part: "" gives one empty key, and "a..b" gives "a", "" and "b". Callers rely on this when they
// take the last key.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = path.find('.', start);
        parts.push_back(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

bool is_reader(const Method* m) { return m && (m->arity == 0 || m->arity < 0); }

// The selector that reads `key`, or empty when the object has none.
std::string reader_selector(const Object& object, std::string_view key) {
    // A key with a colon would name a selector that takes arguments, so it is refused before any
    // lookup.
    if (key.empty() || key.find(':') != std::string_view::npos) return {};
    if (is_reader(object.find_method(key))) return std::string(key);
    for (const char* prefix : {"is", "get"}) {
        std::string name = prefix + capitalized(key);
        if (is_reader(object.find_method(name))) return name;
    }
    return {};
}

// A value that keys can be read from or written into.
bool holds_keys(const Value& v) { return v.is_dictionary() || v.is_array() || as_runtime_object(v) != nullptr; }

}  // namespace

UndefinedKeyError::UndefinedKeyError(const Object& object, bool writing, std::string_view key)
    : std::runtime_error("[" + object.describe() + (writing ? " setValue:forUndefinedKey:]" : " valueForUndefinedKey:]") +
                         ": this class is not key value coding-compliant for the key " + std::string(key) + ".") {}

// ---------------------------------------------------------------- coding

Value valueForKey(const Value& target, std::string_view key) {
    if (target.is_dictionary()) return target.get(key);
    // Each element gives one result, so [{n: 1}, {n: 2}] read with "n" gives [1, 2]. The call
    // recurses, so an array inside the array gives an array in its place, and an element that
    // holds no keys gives nil.
    if (target.is_array()) {
        Value out = Value::array();
        for (const Value& element : target.items()) out.push(valueForKey(element, key));
        return out;
    }
    if (Ref object = as_runtime_object(target)) {
        std::string selector = reader_selector(*object, key);
        if (selector.empty()) throw UndefinedKeyError(*object, false, key);
        return object->send(selector);
    }
    return Value();
}

void setValue_forKey(const Value& target, const Value& value, std::string_view key) {
    if (target.is_dictionary()) {
        // Writing nil removes the entry instead of storing a nil under the key.
        if (value.is_nil()) target.erase(key);
        else target.set(key, value);
        return;
    }
    if (target.is_array()) {
        for (const Value& element : target.items()) setValue_forKey(element, value, key);
        return;
    }
    if (Ref object = as_runtime_object(target)) {
        std::string selector = "set" + capitalized(key) + ":";
        // The setter is looked up before the scope below opens, so a refused write announces
        // nothing. The test for an empty key keeps a method called "set:" from being taken for its
        // setter.
        if (key.empty() || !object->find_method(selector)) throw UndefinedKeyError(*object, true, key);
        // The scope outlives the send, so the did-change runs once the setter has returned, or
        // while its exception passes through.
        ChangeScope scope(*object, key);
        object->send(selector, {value});
        return;
    }
    throw KeyPathError("cannot set the key \"" + std::string(key) + "\" of " + target.describe() +
                       ", which holds no keys");
}

Value valueForKeyPath(const Value& target, std::string_view key_path) {
    Value current = target;
    for (std::string_view key : split_path(key_path)) {
        // Tested before every key, the first included: for "a.b.c" with a nil under "a", the walk
        // stops at "b" and returns nil without raising.
        if (!holds_keys(current)) return Value();
        current = valueForKey(current, key);
    }
    return current;
}

void setValue_forKeyPath(const Value& target, const Value& value, std::string_view key_path) {
    auto keys = split_path(key_path);
    Value current = target;
    std::string walked;
    // Walks all keys but the last, which is the one written. For "a.b.c" it reads "a" and then
    // "b"; if "b" is nil, the error names "a.b", the part walked so far. Missing dictionaries on
    // the way are not created.
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
        if (!walked.empty()) walked += '.';
        walked += keys[i];
        current = valueForKey(current, keys[i]);
        if (!holds_keys(current))
            throw KeyPathError("cannot set the key path \"" + std::string(key_path) + "\": \"" + walked + "\" is " +
                               (current.is_nil() ? std::string("nil") : "not a dictionary or object"));
    }
    // Matters for a path of one key, where the loop above does not run and the target itself has
    // not been tested yet.
    if (!holds_keys(current))
        throw KeyPathError("cannot set the key path \"" + std::string(key_path) + "\" of " + current.describe() +
                           ", which holds no keys");
    setValue_forKey(current, value, keys.back());
}

// ---------------------------------------------------------------- observation records

// A named namespace, not an anonymous one: ObservationInfo, which objects hold, holds these.
namespace observation_records {

// One addObserver call. The target's ObservationInfo owns it through a shared pointer, and a
// notification round holds copies, so a record can outlive its removal from the list; `active`
// tells such a holder that it is over.
struct Registration {
    // Weak because the record lives inside the target; a strong reference would keep the target
    // alive through itself.
    WeakRef target;
    WeakRef observer;
    // The observer's address, used only for comparison. An observer that removes itself in its
    // destructor can no longer be locked through the weak reference, but its address still
    // matches.
    const Object* observer_id = nullptr;
    std::string key_path;
    std::string first;  // the first key of the path
    std::string rest;   // the keys after it; empty for a path of one key
    unsigned options = 0;
    Value context;
    bool active = true;
    bool pending = false;  // a will-change is waiting for its did-change
    // Filled by the will phase and emptied by the did phase; nil when the observer did not ask for
    // old values.
    Value old_value;
    // For paths of several keys: the observer that follows `rest` on the object under `first`.
    Ref link;
    // The object that `link` is registered on now. It has to be remembered, because after a change
    // the first key already leads to the new object while the old one still has to be left.
    WeakRef linked;
};
using RegistrationPtr = std::shared_ptr<Registration>;

}  // namespace observation_records

using observation_records::Registration;
using observation_records::RegistrationPtr;

struct ObservationInfo {
    std::vector<RegistrationPtr> registrations;
    TextMap<int> changing;  // will-change nesting per key
};

// Made on the first registration, so an object that was never observed has no record and its
// change calls return at once.
ObservationInfo& Object::ensure_observation_info() {
    if (!observation_info_) observation_info_.reset(new ObservationInfo);
    return *observation_info_;
}

// Defined here because deleting needs the complete type, which the header only declares.
void ObservationInfoDeleter::operator()(ObservationInfo* info) const { delete info; }

namespace {

Value target_value(const Registration& r) { return Value(std::static_pointer_cast<platform::Object>(r.target.lock())); }

void deliver(const Registration& r, const Value& change) {
    // Both references are held through the call, so neither the observer nor the target can be
    // destroyed while the notification runs, even if the handler drops the last outside reference.
    // The `active` test skips a registration that an earlier observer of the same round removed.
    Ref observer = r.observer.lock();
    Ref target = r.target.lock();
    if (!observer || !target || !r.active) return;
    Value object(std::static_pointer_cast<platform::Object>(target));
    if (auto* o = dynamic_cast<KeyValueObserver*>(observer.get())) {
        o->observeValueForKeyPath(r.key_path, object, change, r.context);
        return;
    }
    if (observer->responds_to(kObserveSelector)) {
        observer->send(kObserveSelector, {Value(r.key_path), object, change, r.context});
        return;
    }
    throw ObservingError(observer->describe() + ": a change notification was received but not handled. Key path: " +
                         r.key_path);
}

Value setting_change() { return Value::dictionary({{NSKeyValueChangeKindKey, Value(static_cast<long>(NSKeyValueChangeSetting))}}); }

void will_phase(Registration& r) {
    // A second will-change before the did-change, for example one coming through the link while
    // the first key is changing too, must not overwrite the old value or send another prior
    // notice.
    if (r.pending || !r.active) return;
    r.pending = true;
    // The old value has to be read now, since the setter has not run yet. It is read only on
    // request, because reading calls the object's own readers.
    r.old_value = (r.options & NSKeyValueObservingOptionOld) ? valueForKeyPath(target_value(r), r.key_path) : Value();
    if (r.options & NSKeyValueObservingOptionPrior) {
        Value change = setting_change();
        change.set(NSKeyValueChangeNotificationIsPriorKey, true);
        if (r.options & NSKeyValueObservingOptionOld) change.set(NSKeyValueChangeOldKey, r.old_value);
        deliver(r, change);
    }
}

void relink(const RegistrationPtr& r);

// `own_key` is true when the first key itself changed, so another object may be under it and the
// link must move. It is false when the change came through the link: the first object is the same,
// and the registration further down has already moved its own link.
void did_phase(const RegistrationPtr& r, bool own_key) {
    if (!r->active) return;
    // Done before delivery, so that an observer which reacts by changing the new object is already
    // following it.
    if (own_key && !r->rest.empty()) relink(r);
    Value change = setting_change();
    if (r->options & NSKeyValueObservingOptionOld) change.set(NSKeyValueChangeOldKey, r->old_value);
    if (r->options & NSKeyValueObservingOptionNew)
        change.set(NSKeyValueChangeNewKey, valueForKeyPath(target_value(*r), r->key_path));
    // The state is cleared before delivery, so a change of the same key made inside the observer
    // starts a fresh round with its own old value.
    r->pending = false;
    r->old_value = Value();
    deliver(*r, change);
}

// Follows the rest of a longer path on the object now under its first key.
class LinkObserver final : public Object, public KeyValueObserver {
public:
    explicit LinkObserver(std::weak_ptr<Registration> owner) : owner_(std::move(owner)) {}
    void observeValueForKeyPath(const std::string&, const Value&, const Value& change, const Value&) override {
        // The owner is held weakly because it holds this link strongly; a strong pointer back
        // would keep both alive for good.
        RegistrationPtr r = owner_.lock();
        if (!r) return;
        // relink registers with the Prior option alone, so each change further down arrives twice:
        // the prior notice runs the owner's will phase and the later one its did phase. The owner
        // reads old and new values itself along the full path, so the link asks for neither.
        if (change.get(NSKeyValueChangeNotificationIsPriorKey).truthy()) will_phase(*r);
        else did_phase(r, false);
    }

private:
    std::weak_ptr<Registration> owner_;
};

void remove_registration(Object& target, const Object* observer_id, std::string_view key_path, bool required);

void unlink(Registration& r) {
    if (!r.link) return;
    // Not required to succeed, as the registration may already be gone. Removing it unlinks that
    // record in turn, so the whole chain below is taken down. The link object itself is kept for
    // the next relink.
    if (Ref linked = r.linked.lock()) remove_registration(*linked, r.link.get(), r.rest, false);
    r.linked.reset();
}

void relink(const RegistrationPtr& r) {
    unlink(*r);
    if (!r->link) r->link = std::make_shared<LinkObserver>(r);
    Ref target = r->target.lock();
    if (!target) return;
    // Only a runtime object can be followed. With nil, a dictionary or an array under the first
    // key, nothing is linked, and changes are noticed only when the first key itself is announced.
    if (Ref next = as_runtime_object(valueForKey(Value(std::static_pointer_cast<platform::Object>(target)), r->first))) {
        // For "a.b.c" this registers "b.c" on the object under "a"; that registration has "b" as
        // its first key and links "c" in the same way. The chain ends at a registration of one
        // key.
        addObserver_forKeyPath_options_context(*next, r->link, r->rest, NSKeyValueObservingOptionPrior);
        r->linked = next;
    }
}

void remove_registration(Object& target, const Object* observer_id, std::string_view key_path, bool required) {
    ObservationInfo* info = target.observation_info();
    if (info) {
        auto& regs = info->registrations;
        // Searched from the back, so the newest matching registration goes first.
        for (auto it = regs.rbegin(); it != regs.rend(); ++it) {
            if ((*it)->observer_id != observer_id || (*it)->key_path != key_path || !(*it)->active) continue;
            // This copy keeps the record alive after the erase below, since unlink still needs it.
            RegistrationPtr r = *it;
            r->active = false;
            // Turns the reverse iterator into the forward one for the same element: with three
            // entries and a match at index 1, `it.base()` points at index 2 and
            // `std::next(it).base()` at index 1.
            regs.erase(std::next(it).base());
            unlink(*r);
            return;
        }
    }
    if (required)
        throw ObservingError("Cannot remove an observer for the key path \"" + std::string(key_path) + "\" from " +
                             target.describe() + " because it is not registered as an observer.");
}

// The live registrations for a key, copied so that observers may add and remove meanwhile.
std::vector<RegistrationPtr> registrations_for(ObservationInfo& info, std::string_view key) {
    std::vector<RegistrationPtr> out;
    // Compares the first key only, so a change of "a" finds registrations for both "a" and "a.b".
    for (const auto& r : info.registrations)
        if (r->active && r->first == key) out.push_back(r);
    return out;
}

// Counts a will-change; true when it is the outermost one for the key.
bool open_change(ObservationInfo& info, std::string_view key) {
    auto it = info.changing.find(key);
    if (it == info.changing.end()) it = info.changing.emplace(std::string(key), 0).first;
    // For will, will, did, did the count goes 1, 2, 1, 0: only the first will-change sees 0 here,
    // and only the last did-change brings it back to 0.
    return it->second++ == 0;
}

// Counts a did-change; true when it closes the outermost will-change (or stands alone).
bool close_change(ObservationInfo& info, std::string_view key) {
    auto it = info.changing.find(key);
    // No count exists when the will-change came before the object had a record, for instance if
    // the first observer was added in between. The did-change then still notifies.
    if (it == info.changing.end()) return true;
    if (--it->second > 0) return false;
    info.changing.erase(it);
    return true;
}

Value elements_at(const Value& array, const std::vector<std::size_t>& indexes) {
    Value out = Value::array();
    if (!array.is_array()) return out;
    // Positions past the end are skipped: {1, 5} on an array of three gives one element, so the
    // result can be shorter than the index list.
    for (std::size_t i : indexes)
        if (i < array.size()) out.push(array.at(i));
    return out;
}

Value index_list(const std::vector<std::size_t>& indexes) {
    Value out = Value::array();
    for (std::size_t i : indexes) out.push(Value(static_cast<unsigned long>(i)));
    return out;
}

}  // namespace

// ---------------------------------------------------------------- change announcements

void willChangeValueForKey(Object& object, std::string_view key) {
    ObservationInfo* info = object.observation_info();
    if (!info || !open_change(*info, key)) return;
    for (const auto& r : registrations_for(*info, key)) will_phase(*r);
}

void didChangeValueForKey(Object& object, std::string_view key) {
    ObservationInfo* info = object.observation_info();
    if (!info || !close_change(*info, key)) return;
    for (const auto& r : registrations_for(*info, key)) did_phase(r, true);
}

void willChange_valuesAtIndexes_forKey(Object& object, NSKeyValueChange kind, const std::vector<std::size_t>& indexes,
                                       std::string_view key) {
    ObservationInfo* info = object.observation_info();
    if (!info || !open_change(*info, key)) return;
    for (const auto& r : registrations_for(*info, key)) {
        // For a longer path the array is only a step on the way, so the indexes say nothing about
        // the observed value; the change is reported as a plain setting.
        if (!r->rest.empty()) {
            will_phase(*r);
            continue;
        }
        if (r->pending) continue;
        r->pending = true;
        // Indexes of a removal or replacement refer to the array before the change, so those
        // elements are picked here, while they are still in place. An insertion has no old
        // elements.
        bool old_elements = kind == NSKeyValueChangeRemoval || kind == NSKeyValueChangeReplacement;
        r->old_value = (r->options & NSKeyValueObservingOptionOld) && old_elements
                           ? elements_at(valueForKey(target_value(*r), key), indexes)
                           : Value();
        if (r->options & NSKeyValueObservingOptionPrior) {
            Value change = Value::dictionary({{NSKeyValueChangeKindKey, Value(static_cast<long>(kind))},
                                              {NSKeyValueChangeIndexesKey, index_list(indexes)},
                                              {NSKeyValueChangeNotificationIsPriorKey, true}});
            if (!r->old_value.is_nil()) change.set(NSKeyValueChangeOldKey, r->old_value);
            deliver(*r, change);
        }
    }
}

void didChange_valuesAtIndexes_forKey(Object& object, NSKeyValueChange kind, const std::vector<std::size_t>& indexes,
                                      std::string_view key) {
    ObservationInfo* info = object.observation_info();
    if (!info || !close_change(*info, key)) return;
    for (const auto& r : registrations_for(*info, key)) {
        if (!r->rest.empty()) {
            did_phase(r, true);
            continue;
        }
        Value change = Value::dictionary({{NSKeyValueChangeKindKey, Value(static_cast<long>(kind))},
                                          {NSKeyValueChangeIndexesKey, index_list(indexes)}});
        // Nil means that old elements were not asked for or do not apply. An empty array is not
        // nil and is still reported.
        if (!r->old_value.is_nil()) change.set(NSKeyValueChangeOldKey, r->old_value);
        // Indexes of an insertion or replacement refer to the array after the change, which is why
        // the new elements are read in this phase.
        bool new_elements = kind == NSKeyValueChangeInsertion || kind == NSKeyValueChangeReplacement;
        if ((r->options & NSKeyValueObservingOptionNew) && new_elements)
            change.set(NSKeyValueChangeNewKey, elements_at(valueForKey(target_value(*r), key), indexes));
        r->pending = false;
        r->old_value = Value();
        deliver(*r, change);
    }
}

// Remembers how many exceptions are in flight now. Comparing counts, rather than asking whether
// there is any, lets a scope opened during unwinding still tell its own failure apart: 1 at both
// ends is a normal exit, 1 then 2 is a throw inside the scope.
ChangeScope::ChangeScope(Object& object, std::string_view key)
    : object_(object), key_(key), unwinding_(std::uncaught_exceptions()) {
    willChangeValueForKey(object_, key_);
}

ChangeScope::~ChangeScope() noexcept(false) {
    if (std::uncaught_exceptions() == unwinding_) {
        didChangeValueForKey(object_, key_);
        return;
    }
    // An exception leaving a destructor during unwinding would end the program, so an observer's
    // error is logged here and the original error goes on.
    try {
        didChangeValueForKey(object_, key_);
    } catch (const std::exception& e) {
        platform::system_log(std::string("key-value observing: an observer failed while a change was undone: ") + e.what());
    }
}

// ---------------------------------------------------------------- observers

void addObserver_forKeyPath_options_context(Object& target, const Ref& observer, std::string_view key_path,
                                            unsigned options, const Value& context) {
    if (!observer) throw ObservingError("an observer is required");
    ObservationInfo& info = target.ensure_observation_info();
    // Registrations of observers that went away are dropped here rather than left to grow.
    std::erase_if(info.registrations, [](const RegistrationPtr& r) {
        if (!r->observer.expired()) return false;
        // A round in progress may hold a copy of this record; the flag stops its did phase from
        // linking it again.
        r->active = false;
        unlink(*r);
        return true;
    });

    auto r = std::make_shared<Registration>();
    r->target = target.self();
    r->observer = observer;
    r->observer_id = observer.get();
    r->key_path = std::string(key_path);
    // "a.b.c" gives "a" and "b.c". Without a dot, `substr(0, npos)` takes the whole key and `rest`
    // stays empty, which marks a path of one key.
    auto dot = key_path.find('.');
    r->first = std::string(key_path.substr(0, dot));
    if (dot != std::string_view::npos) r->rest = std::string(key_path.substr(dot + 1));
    r->options = options;
    r->context = context;
    info.registrations.push_back(r);
    if (!r->rest.empty()) relink(r);

    // Comes after linking, so a change the observer makes in response is already followed. The
    // initial notice carries no old value, even when Old is asked for.
    if (options & NSKeyValueObservingOptionInitial) {
        Value change = setting_change();
        if (options & NSKeyValueObservingOptionNew)
            change.set(NSKeyValueChangeNewKey, valueForKeyPath(Value(std::static_pointer_cast<platform::Object>(target.self())), key_path));
        deliver(*r, change);
    }
}

void removeObserver_forKeyPath(Object& target, const Object& observer, std::string_view key_path) {
    remove_registration(target, &observer, key_path, true);
}

bool isObserving(const Object& target, const Object& observer, std::string_view key_path) {
    const ObservationInfo* info = target.observation_info();
    if (!info) return false;
    return std::any_of(info->registrations.begin(), info->registrations.end(), [&](const RegistrationPtr& r) {
        return r->active && r->observer_id == &observer && r->key_path == key_path;
    });
}

// Counts link registrations too: observing "a.b" on one object adds one to the object under "a".
// Expired observers are left out because their records stay until the next registration on the
// target.
std::size_t observationCount(const Object& target) {
    const ObservationInfo* info = target.observation_info();
    if (!info) return 0;
    return static_cast<std::size_t>(std::count_if(info->registrations.begin(), info->registrations.end(),
                                                   [](const RegistrationPtr& r) { return r->active && !r->observer.expired(); }));
}

namespace {

// Acts as its own observer. The registration holds it weakly, so the caller must keep the returned
// handle; dropping the last reference ends the observation through the destructor.
class ClosureObservation final : public Object, public KeyValueObserver, public Observation {
public:
    ClosureObservation(WeakRef target, std::string key_path, ChangeHandler handler)
        : target_(std::move(target)), key_path_(std::move(key_path)), handler_(std::move(handler)) {}
    ~ClosureObservation() override { invalidate(); }

    void observeValueForKeyPath(const std::string&, const Value&, const Value& change, const Value&) override {
        if (valid_ && handler_) handler_(change);
    }
    void invalidate() override {
        if (!valid_) return;
        // Set first, so that the destructor does nothing after an explicit invalidate.
        valid_ = false;
        // The target may have gone first, taking its registrations with it; then there is nothing
        // to remove.
        if (Ref target = target_.lock()) remove_registration(*target, this, key_path_, false);
    }
    bool isValid() const override { return valid_; }

private:
    WeakRef target_;
    std::string key_path_;
    ChangeHandler handler_;
    bool valid_ = true;
};

}  // namespace

std::shared_ptr<Observation> observe(Object& target, std::string_view key_path, unsigned options, ChangeHandler handler) {
    if (!handler) throw ArgumentError("Block required");
    auto observation = std::make_shared<ClosureObservation>(target.self(), std::string(key_path), std::move(handler));
    // With the Initial option the handler runs inside this call, before the caller has received
    // the handle.
    addObserver_forKeyPath_options_context(target, observation, key_path, options);
    return observation;
}

}  // namespace platform::runtime
