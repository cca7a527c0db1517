// An error object as the platform's frameworks hand them to completion callbacks: a domain,
// a code and optional user information. It can travel inside a Value as an object.
#pragma once

#include <cstdint>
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

}  // namespace platform
