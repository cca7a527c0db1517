// Prints, as a JSON list, what a program finds about its own bundle: the application's
// identifier and the reactor queue's label. Copied into a bundle by the tests.
#include <cstdio>

#include "bramble/reactor/reactor.h"
#include "bramble_cocoa/app.h"
#include "platform/foundation/json.h"

int main() {
    using platform::Value;
    Value answer = Value::array({Bramble::App::identifier(), Value(Bramble::Reactor::queue()->label())});
    std::printf("%s\n", platform::json::dump(answer).value().c_str());
    return 0;
}
