// The layer's additions to every request serializer: `headers` (a HeaderWrapper to read,
// set and remove header fields by name) and `authorization=` (set_authorization).
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/http/request_serializer.h"

namespace HTTPLayer {

using platform::http::RequestSerializer;
using platform::http::RequestSerializerPtr;

// Raised by a helper whose target (a serializer, a manager) no longer exists.
class InvalidReferenceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HeaderWrapper {
public:
    explicit HeaderWrapper(std::weak_ptr<RequestSerializer> serializer) : serializer_(std::move(serializer)) {}

    // The field's value from a snapshot of the header table; names match exactly.
    std::optional<std::string> operator[](std::string_view name) const;
    // Sets the field; nullopt removes it.
    void set(std::string_view name, std::optional<std::string> value);
    // Removes the field and answers the value it had.
    std::optional<std::string> remove(std::string_view name);

private:
    RequestSerializerPtr target() const;
    std::weak_ptr<RequestSerializer> serializer_;
};

// The serializer's wrapper: made by the first call, the same one afterwards.
std::shared_ptr<HeaderWrapper> headers(const RequestSerializerPtr& serializer);

// nil clears "Authorization"; a dictionary with a present "username" and "password" sets basic
// authentication; else one with a present "token" sets the token form; anything else throws
// std::runtime_error "Not a valid authorization hash: <value>" and changes nothing.
void set_authorization(const RequestSerializerPtr& serializer,
                       const platform::Value& value = platform::Value::dictionary());

}  // namespace HTTPLayer
