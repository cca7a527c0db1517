// The toolkit's own plumbing says its words to elements by name, as a layout would, so that a
// class that answers one of them its own way is heard. Where the element's class runs the very
// method its C++ class defines for the selector, the member is called straight instead: the
// same call, without an argument list, a conversion to values and back, and the name lookup
// of the call.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/runtime/object.h"

namespace DezizeRiv {

// The method T's runtime class has for a selector, looked up again only after a definition.
struct StockMethod {
    std::string_view selector;
    const platform::runtime::Method* method = nullptr;
    std::uint64_t generation = 0;
};

// The object inside the value as a T, when its class answers the selector with T's own method;
// nullptr when it is no T, or its class answers otherwise (then the call goes by name).
template <class T>
T* stock_receiver(const platform::Value& receiver, StockMethod& stock) {
    if (!receiver.is_object()) return nullptr;
    T* object = platform::runtime::detail::fast_cast<T>(receiver.as_object().get());
    if (!object) return nullptr;
    if (stock.generation != platform::runtime::Class::definitions()) {
        stock.method = T::runtime_class().lookup(stock.selector);
        stock.generation = platform::runtime::Class::definitions();
    }
    return stock.method && object->find_method(stock.selector) == stock.method ? object : nullptr;
}

}  // namespace DezizeRiv
