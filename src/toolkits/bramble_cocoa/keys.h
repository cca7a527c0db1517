// Keys given as names or texts: a symbol and the equal text address the same entry.
#pragma once

#include <string>

#include "platform/foundation/value.h"

namespace Bramble {

inline std::string key_text(const platform::Value& key) {
    return key.is_symbol() ? key.as_symbol().name : key.to_text();
}

}  // namespace Bramble
