// Key-value coding and key-value observing over runtime objects.
//
// Coding: a key of an object is read through its class's selector table (the reader `key`,
// else `isKey`, else `getKey`) and written through `setKey:`; a key of a dictionary is its
// entry; a key of an array is read from (and written to) every element. A key path
// ("arrangedObjects.Diagnostics.LastSuccess") is a chain of keys. Data read through a nil or
// scalar value reads as nil; writing through one is refused with KeyPathError. A key that an
// object does not have raises UndefinedKeyError, as it is a programming error.
//
// Observing: an observer registers for a key path of an object with options; the object (or
// setValue:forKey:) brackets every change with will/did change calls, and each observer gets a
// change dictionary ("kind", "new", "old", "indexes", "notificationIsPrior"). Observers are
// held weakly: an observer that went away is skipped, never called. Paths of several keys
// follow the objects along the path: a change of any object on it reaches the observer.
//
// Notifications are delivered synchronously, on the thread on which the change happens.
// Registering, removing and changing must not overlap in time (the model is used from the
// main thread). Will/did pairs for the same key of the same object nest: only the outermost
// pair notifies, so a setter that brackets its own change may also be called through
// setValue:forKey:.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/object.h"

namespace platform::runtime {

// Options of an observation, combined with |.
enum NSKeyValueObservingOptions : unsigned {
    NSKeyValueObservingOptionNew = 0x01,
    NSKeyValueObservingOptionOld = 0x02,
    NSKeyValueObservingOptionInitial = 0x04,
    NSKeyValueObservingOptionPrior = 0x08,
};

// The kind of a change, under "kind" in the change dictionary.
enum NSKeyValueChange : long {
    NSKeyValueChangeSetting = 1,
    NSKeyValueChangeInsertion = 2,
    NSKeyValueChangeRemoval = 3,
    NSKeyValueChangeReplacement = 4,
};

// Keys of the change dictionary.
inline constexpr const char NSKeyValueChangeKindKey[] = "kind";
inline constexpr const char NSKeyValueChangeNewKey[] = "new";
inline constexpr const char NSKeyValueChangeOldKey[] = "old";
inline constexpr const char NSKeyValueChangeIndexesKey[] = "indexes";
inline constexpr const char NSKeyValueChangeNotificationIsPriorKey[] = "notificationIsPrior";

// A key that an object neither reads nor writes:
// "[<NSView: 0x…> valueForUndefinedKey:]: this class is not key value coding-compliant for the key k."
class UndefinedKeyError : public std::runtime_error {
public:
    UndefinedKeyError(const Object& object, bool writing, std::string_view key);
};

// A write along a key path that passes through nil or through a value that holds no keys.
class KeyPathError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Misuse of observing: removing an observer that is not registered, an observer that handles
// no notifications.
class ObservingError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// What an observer implements to receive notifications. A runtime object that does not derive
// from it may answer the selector "observeValueForKeyPath:ofObject:change:context:" instead.
class KeyValueObserver {
public:
    virtual ~KeyValueObserver() = default;
    virtual void observeValueForKeyPath(const std::string& key_path, const Value& object, const Value& change,
                                        const Value& context) = 0;
};

// ---------------------------------------------------------------- coding

Value valueForKey(const Value& target, std::string_view key);
void setValue_forKey(const Value& target, const Value& value, std::string_view key);
Value valueForKeyPath(const Value& target, std::string_view key_path);
void setValue_forKeyPath(const Value& target, const Value& value, std::string_view key_path);

// ---------------------------------------------------------------- change announcements

void willChangeValueForKey(Object& object, std::string_view key);
void didChangeValueForKey(Object& object, std::string_view key);
// Changes of a to-many property (an array under `key`) at the given positions: the change
// dictionary carries the kind, the indexes and the elements concerned (old ones for removal
// and replacement, new ones for insertion and replacement).
void willChange_valuesAtIndexes_forKey(Object& object, NSKeyValueChange kind, const std::vector<std::size_t>& indexes,
                                       std::string_view key);
void didChange_valuesAtIndexes_forKey(Object& object, NSKeyValueChange kind, const std::vector<std::size_t>& indexes,
                                      std::string_view key);

// Brackets a change of one key for a scope: will now, did when the scope ends (also when the
// change throws, so the pair stays balanced). An observer's error reaches the caller, except
// while another error is already on its way out (it is then written to the system log).
class ChangeScope {
public:
    ChangeScope(Object& object, std::string_view key);
    ~ChangeScope() noexcept(false);
    ChangeScope(const ChangeScope&) = delete;
    ChangeScope& operator=(const ChangeScope&) = delete;

private:
    Object& object_;
    std::string key_;
    int unwinding_;
};

// Sets `field` and announces the change, when the value really changes. For model setters:
//   void setName(std::string n) { runtime::set_observed(*this, "name", name_, std::move(n)); }
template <class T>
bool set_observed(Object& object, std::string_view key, T& field, T value) {
    if (field == value) return false;
    ChangeScope scope(object, key);
    field = std::move(value);
    return true;
}

// ---------------------------------------------------------------- observers

// Registers `observer` (held weakly) for `key_path` of `target`. With the Initial option the
// observer is notified once before this returns. The same observer may register a path more
// than once; each registration is removed separately.
void addObserver_forKeyPath_options_context(Object& target, const Ref& observer, std::string_view key_path,
                                            unsigned options, const Value& context = {});
// Removes the most recent registration of `observer` for `key_path`; ObservingError when there
// is none.
void removeObserver_forKeyPath(Object& target, const Object& observer, std::string_view key_path);
// Whether `observer` has a registration for `key_path` of `target`.
bool isObserving(const Object& target, const Object& observer, std::string_view key_path);
// Number of live registrations on `target` (for tests and diagnostics).
std::size_t observationCount(const Object& target);

// A closure observation: ends when invalidated or when the last reference to it goes.
class Observation {
public:
    virtual ~Observation() = default;
    virtual void invalidate() = 0;
    virtual bool isValid() const = 0;
};
using ChangeHandler = std::function<void(const Value& change)>;
std::shared_ptr<Observation> observe(Object& target, std::string_view key_path, unsigned options, ChangeHandler handler);

// The per-object record behind the calls above; lives in Object.
struct ObservationInfo;

}  // namespace platform::runtime
