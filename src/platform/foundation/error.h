// An error object as the platform's frameworks hand them to completion callbacks: a domain,
// a code and optional user information. It can travel inside a Value as an object.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/foundation/value.h"

namespace platform {

class NSError : public Object {
public:
    NSError(std::string domain, std::int64_t code, Value user_info = Value())
        : domain_(std::move(domain)), code_(code), user_info_(std::move(user_info)) {}

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    // nil when the error carries none.
    const Value& userInfo() const { return user_info_; }

    std::string class_name() const override { return "NSError"; }
    std::string describe() const override {
        return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " UserInfo=" +
               (user_info_.is_nil() ? std::string("(null)") : user_info_.describe());
    }

private:
    std::string domain_;
    std::int64_t code_;
    Value user_info_;
};

// Why something failed, for a person, from the exception it threw: an allocation that failed
// or a size too large to hold says so in words (their own texts are a library's names), any
// other exception its own text.
inline std::string cause_of(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return std::string("not enough memory (") + e.what() + ")";
    if (dynamic_cast<const std::length_error*>(&e)) return std::string("a size too large to hold (") + e.what() + ")";
    return e.what();
}

// The same for an exception kept to be said later, or caught as anything at all.
inline std::string cause_of(const std::exception_ptr& e) {
    if (!e) return "no exception";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& caught) {
        return cause_of(caught);
    } catch (...) {
        return "an unknown exception";
    }
}

}  // namespace platform
