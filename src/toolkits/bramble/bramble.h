// The toolkit root: its settings flags and version. Both programs carry this unit; the reactor
// and the convenience layer build on it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bramble/block.h"
#include "bramble/version.h"
#include "platform/foundation/value.h"

namespace Bramble {

// The settings dictionary, empty until a setter stores something. Its keys are "debug" and
// "use_weak_callbacks"; values are stored as given, without conversion. It is the store the
// operations below use, so changes show both ways.
//
// The handle holds nothing and is constant-initialised: it reaches the dictionary, made on
// first use, at every call, so any unit's static initialiser may read it whatever the order in
// which units start.
class Settings {
public:
    constexpr Settings() = default;
    // The dictionary itself.
    const platform::Value& value() const;
    operator const platform::Value&() const { return value(); }
    // Reads answer what is stored now; set and erase take the store's lock.
    const platform::Value* find(std::string_view key) const { return value().find(key); }
    platform::Value get(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    void set(std::string_view key, platform::Value v) const;
    bool erase(std::string_view key) const;
    std::vector<std::string> keys() const { return value().keys(); }
    std::size_t size() const { return value().size(); }
};
inline constexpr Settings SETTINGS{};

// Setters return exactly the value given, nil included.
platform::Value set_debug(platform::Value value);
// The stored value, or nil when never set. Callers test it with truthy().
platform::Value debug();

platform::Value set_use_weak_callbacks(platform::Value value);
platform::Value use_weak_callbacks();

// Marks `block` weak when use_weak_callbacks() is truthy now: what a part of the toolkit does
// at the moment it takes a caller's closure into its keeping. Returns the block.
Block& keep(Block& block);

// Bramble::VERSION, read at each call.
std::string version();

}  // namespace Bramble

namespace BR = Bramble;
