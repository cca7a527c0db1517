// The toolkit root: its settings flags and version. Both programs carry this unit; the reactor
// and the convenience layer build on it.
#pragma once

#include <string>

#include "bramble/block.h"
#include "bramble/version.h"
#include "platform/foundation/value.h"

namespace Bramble {

// The settings dictionary, empty until a setter stores something. Its keys are "debug" and
// "use_weak_callbacks"; values are stored as given, without conversion. It shares its
// container with the store the operations below use, so changes show both ways.
extern const platform::Value SETTINGS;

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
