// NSNull: the one object that stands for "nothing" where nil cannot (as an element of a list or
// a dictionary value that must still be told apart from a missing entry), such as JSON null.
#pragma once

#include <memory>
#include <string>

#include "platform/runtime/object.h"

namespace platform::runtime {

class NSNull : public Object {
    TESSALY_RUNTIME_CLASS
public:
    // The one instance; making the class by name answers it too.
    static std::shared_ptr<NSNull> null();
    std::string describe() const override { return "<null>"; }
};

// True for the null object, false for everything else, nil included.
bool is_null(const Value& value);

}  // namespace platform::runtime
