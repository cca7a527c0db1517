#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/xml/xml_element.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto root = platform::xml::Element::from_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (root.valid()) {
        (void)root.text();
        if (auto body = root.child("Body")) (void)body->child("Fault");
    }
    return 0;
}
