// The declarative layout toolkit's root: the namespace DezizeRiv (also DR), its version, its
// error classes, the translation of style words into the platform's method names, and the
// platform classes the rest of the toolkit asks for instead of naming them itself.
//
// Everything in the toolkit runs on the main thread, inside the application's calls.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/value.h"
#include "platform/runtime/object.h"

namespace DezizeRiv {

using platform::Value;
using Class = platform::runtime::Class;
using Args = platform::runtime::Args;
using Block = platform::runtime::Block;

inline constexpr const char* VERSION = "0.18.0";

// The toolkit's own errors stand beside the ordinary ones rather than below them: a handler
// for std::runtime_error (or std::logic_error) lets them pass, one for std::exception takes
// them. Every raise site gives its own text.
template <class Tag>
class ToolkitError : public std::exception {
public:
    explicit ToolkitError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class NoContextError final : public ToolkitError<NoContextError> {
    using ToolkitError::ToolkitError;
};
class ContextConflictError final : public ToolkitError<ContextConflictError> {
    using ToolkitError::ToolkitError;
};
class InvalidRootError final : public ToolkitError<InvalidRootError> {
    using ToolkitError::ToolkitError;
};
class InvalidDeferredError final : public ToolkitError<InvalidDeferredError> {
    using ToolkitError::ToolkitError;
};
class ApplyError final : public ToolkitError<ApplyError> {
    using ToolkitError::ToolkitError;
};
class NoSuperviewError final : public ToolkitError<NoSuperviewError> {
    using ToolkitError::ToolkitError;
};
class NoCommonAncestorError final : public ToolkitError<NoCommonAncestorError> {
    using ToolkitError::ToolkitError;
};

// ---------------------------------------------------------------- name translation

// background_color -> backgroundColor: later pieces capitalised, the rest of each lower-cased.
std::string objective_c_method_name(std::string_view name);
// table_view -> TableView.
std::string camel_case(std::string_view name);
// title -> setTitle:; a final ":" is not doubled.
std::string setter(std::string_view name);

// ---------------------------------------------------------------- platform classes

// A class of its own that no element belongs to; made on the first call and kept.
const Class& appearance_class();
const Class& base_view_class();
const Class& default_view_class();
const Class& color_class();
double no_intrinsic_metric();

// ---------------------------------------------------------------- values

inline bool is_point(const Value& v) { return v.type() == Value::Type::Point; }
inline bool is_size(const Value& v) { return v.type() == Value::Type::Size; }
inline bool is_rect(const Value& v) { return v.type() == Value::Type::Rect; }
inline Value sym(std::string name) { return Value::symbol(std::move(name)); }
// Whether a value is the symbol of that name (a string with the same letters is not).
inline bool is_sym(const Value& value, std::string_view name) {
    return value.is_symbol() && value.as_symbol().name == name;
}
// The printable debugging form used in the toolkit's messages: strings in double quotes,
// symbols as ":name", decimals with their decimal point ("500.0"), lists as [a, b],
// dictionaries as {:key=>value}.
std::string inspect(const Value& value);
// Same object (for shared objects and containers) or equal value (for everything else).
bool same(const Value& a, const Value& b);
// The class of a value for the helper-layout registry: the runtime class of an object,
// nullptr for plain values.
const Class* class_of(const Value& value);

// ---------------------------------------------------------------- element metadata

// The dictionary that the toolkit keeps on any object of the desktop side (made empty on first
// use and living as long as the object, inside it). Plain values (text, numbers, symbols) have
// no identity to hang one on: each call gives them a new, empty dictionary that is not kept.
Value dezize_riv_meta(const Value& object);
// Appends an element id to the ids recorded on the object.
void set_dezize_riv_id(const Value& object, const Value& id);
// The id recorded last, or nil.
Value dezize_riv_id(const Value& object);

// The toolkit's own entries of that dictionary, read and written without making it while
// nobody has asked for it (dezize_riv_meta makes it, and they stand in it from then on).
// The entry under "delegate" (the element's helper layout): nullptr when there is none. The
// pointer is good until the next change to the element's metadata.
const Value* meta_delegate(const Value& object);
void set_meta_delegate(const Value& object, Value helper);
// A flag entry, such as "dezize_riv_is_calling_frame"; absent reads false.
bool meta_flag(const Value& object, const platform::Key& key);
void set_meta_flag(const Value& object, const platform::Key& key, bool on);

}  // namespace DezizeRiv

// The short name of the toolkit. A program with a DR of its own defines DEZIZE_RIV_KEEP_DR
// before including the toolkit, and its DR keeps its meaning.
#ifndef DEZIZE_RIV_KEEP_DR
namespace DR = DezizeRiv;
#endif
