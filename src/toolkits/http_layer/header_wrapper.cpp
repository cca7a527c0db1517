/*
 * Reads, changes and removes a request serializer's header fields through a wrapper that holds the
 * serializer only weakly. Each access locks that reference in target(), so a wrapper that outlives
 * its serializer throws InvalidReferenceError instead of touching a dead object. set_authorization
 * bypasses the wrapper and picks one of the serializer's authorization calls from the shape of the
 * value.
 */
#include "http_layer/header_wrapper.h"

namespace HTTPLayer {

namespace {
// Only the address serves as the extension key; the value is never read.
const char kWrapperKey = 0;
}

RequestSerializerPtr HeaderWrapper::target() const {
    auto s = serializer_.lock();
    if (!s) throw InvalidReferenceError("Invalid reference: the request serializer of these headers is gone");
    return s;
}

std::optional<std::string> HeaderWrapper::operator[](std::string_view name) const {
    for (const auto& [k, v] : target()->http_request_headers())
        if (k == name) return v;
    return std::nullopt;
}

void HeaderWrapper::set(std::string_view name, std::optional<std::string> value) {
    target()->set_value_for_http_header_field(std::move(value), name);
}

std::optional<std::string> HeaderWrapper::remove(std::string_view name) {
    // Read before the set below, which erases the field; an absent field gives nullopt.
    auto old = (*this)[name];
    set(name, std::nullopt);
    return old;
}

std::shared_ptr<HeaderWrapper> headers(const RequestSerializerPtr& serializer) {
    std::weak_ptr<RequestSerializer> weak = serializer;
    // The wrapper gets the weak reference because the serializer keeps it: a strong one would form
    // a cycle.
    return serializer->extension_or<HeaderWrapper>(&kWrapperKey, [&] { return std::make_shared<HeaderWrapper>(weak); });
}

void set_authorization(const RequestSerializerPtr& serializer, const platform::Value& value) {
    if (value.is_nil()) {
        serializer->clear_authorization_header();
        return;
    }
    // Null for a non-dictionary, a missing key or a value that is not truthy, so a username with a
    // nil password falls through to the token.
    auto present = [&](const char* key) -> const platform::Value* {
        if (!value.is_dictionary()) return nullptr;
        const platform::Value* v = value.find(key);
        return v && v->truthy() ? v : nullptr;
    };
    const platform::Value* username = present("username");
    const platform::Value* password = present("password");
    if (username && password) {
        serializer->set_authorization_header_field_with_username_password(username->to_text(), password->to_text());
        return;
    }
    if (const platform::Value* token = present("token")) {
        serializer->set_authorization_header_field_with_token(token->to_text());
        return;
    }
    throw std::runtime_error("Not a valid authorization hash: " + value.describe());
}

}  // namespace HTTPLayer
