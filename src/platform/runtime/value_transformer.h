// Value transformers: objects that turn a value into another for display (a stored time stamp
// into a date text), and the registry that finds them by name for bindings.
//
// A subclass overrides transformedValue (in C++, or as the selector "transformedValue:" of its
// class) and says whether it can go back with the class-side selector
// "allowsReverseTransformation". The registry answers the transformer registered under a
// name; when none is, and a class of that name derived from NSValueTransformer is known, it
// makes one instance with the class's plain constructor on that first lookup, registers it
// under the name and keeps it for the life of the process.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/object.h"

namespace platform::runtime {

// A reverse transformation asked of a transformer that offers none.
class TransformerError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class NSValueTransformer : public Object {
    TESSALY_RUNTIME_CLASS
public:
    NSValueTransformer() = default;

    // The value unchanged; subclasses transform.
    virtual Value transformedValue(const Value& value);
    // transformedValue when the class allows the reverse direction, else TransformerError.
    virtual Value reverseTransformedValue(const Value& value);
    // The class-side answer of the transformer's class (true unless a class says otherwise).
    bool allowsReverseTransformation() const;

    // Calls through the selector table, so that a transformer whose class overrides the
    // selectors by name is honoured as well as one that overrides the C++ members.
    Value transform(const Value& value);
    Value reverse_transform(const Value& value);

    // The registry (see the header comment). nullptr for a name that is neither registered nor
    // the name of a transformer class that can make instances.
    static std::shared_ptr<NSValueTransformer> valueTransformerForName(std::string_view name);
    // Registers a transformer under a name, replacing what was there; nullptr removes the name.
    static void setValueTransformer_forName(std::shared_ptr<NSValueTransformer> transformer, std::string name);
    static std::vector<std::string> valueTransformerNames();
};

}  // namespace platform::runtime
