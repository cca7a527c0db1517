// The record that the save helper writes for one version, and the test that a record read back
// is one of them whole.
#pragma once

#include <string>

#include "platform/foundation/value.h"

namespace store_test {

// Large enough that a write takes a while, so that kills and concurrent readers meet it midway.
inline platform::Value version_record(const std::string& sold_to, const std::string& version) {
    platform::Value serials = platform::Value::array();
    for (int i = 0; i < 3000; ++i) serials.push(version + "-C02" + std::to_string(100000 + i));
    return platform::Value::dictionary({
        {"SoldTo", sold_to},
        {"AppleID", "gsx@" + version + ".example"},
        {"version", version},
        {"unknown_key", platform::Value::dictionary({{"kept", version}})},
        {"companies", platform::Value::dictionary({{"acme", platform::Value::dictionary({{"serials", serials}})}})},
    });
}

}  // namespace store_test
