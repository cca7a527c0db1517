#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/xml/xml_element.h"

namespace {

using platform::xml::Element;

// Walks a path of child names the way the GSX replies are read; stops where it ends.
void walk(const Element& root, std::initializer_list<const char*> names) {
    std::optional<Element> at = root;
    for (const char* name : names) {
        at = at->child(name);
        if (!at) return;
        (void)at->name();
        (void)at->text();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto root = Element::from_text(text);
    if (!root.valid()) return 0;
    // No entity is ever expanded: the text of a document is never longer than the document.
    if (root.text().size() > size) __builtin_trap();
    walk(root, {"Body", "AuthenticateResponse", "AuthenticateResponse", "userSessionId"});
    walk(root, {"Body", "WarrantyStatusResponse", "WarrantyStatusResponse", "warrantyDetailInfo", "consumerLawInfo",
                "serviceType"});
    walk(root, {"Body", "Fault", "faultcode"});
    walk(root, {"Body", "Fault", "faultstring"});
    return 0;
}
