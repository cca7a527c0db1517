/*
 * Thin adapters over platform objects: index path access, user defaults addressed by symbol or
 * text, a log text for requests and the density test of a screen. No state is kept between calls.
 * Each density question ends in Screen::retina(screen), the one place that compares the scale.
 */
#include "bramble_cocoa/foundation_ext.h"

#include <cstdint>

#include "bramble_cocoa/keys.h"
#include "platform/runtime/object.h"

namespace NSIndexPathWrap {

using platform::appkit::NSIndexPath;
using platform::appkit::NSUInteger;

NSUInteger at(const NSIndexPath& path, const platform::Value& position) {
    if (!position.is_int()) throw platform::runtime::ArgumentError("ArgumentError");
    // The cast turns a negative position such as -1 into a huge unsigned one, so it counts as past
    // the end.
    return path.indexAtPosition(static_cast<NSUInteger>(position.as_int()));
}

const NSIndexPath& each(const NSIndexPath& path, const std::function<void(NSUInteger)>& callback) {
    // Tested before the loop, so a missing callback is refused even for an empty path.
    if (!callback) throw platform::runtime::ArgumentError("Block required");
    for (NSUInteger position = 0; position != path.length(); ++position) callback(path.indexAtPosition(position));
    return path;
}

}  // namespace NSIndexPathWrap

namespace Bramble {

using platform::Value;

namespace UserDefaults {

Value get(platform::services::NSUserDefaults& defaults, const Value& key) { return defaults.objectForKey(key_text(key)); }

bool set(platform::services::NSUserDefaults& defaults, const Value& key, const Value& value) {
    defaults.setObject_forKey(value, key_text(key));
    // The answer is that of synchronize, not of the store above, which reports nothing here.
    return defaults.synchronize();
}

}  // namespace UserDefaults

std::string to_s(const platform::services::NSURLRequest& request) {
    std::string headers;
    const Value& fields = request.allHTTPHeaderFields();
    // An empty dictionary gives "{}"; only fields that are no dictionary give "nil".
    if (fields.is_dictionary()) {
        headers = "{";
        bool first = true;
        for (const auto& [name, value] : fields.entries()) {
            // The value becomes text before it is described, so a number 5 is shown like the text
            // "5".
            headers += (first ? "" : ", ") + Value(name).describe() + "=>" + Value(value.to_text()).describe();
            first = false;
        }
        headers += "}";
    } else {
        headers = "nil";
    }
    const auto& url = request.URL();
    const auto& main_document = request.mainDocumentURL();
    return "#<" + request.class_name() + ":" + std::to_string(reinterpret_cast<std::uintptr_t>(&request)) +
           " - url: " + (url ? url->describe() : "nil") + ",\n    headers: " + headers +
           ",\n    cache policy: " + std::to_string(request.cachePolicy()) +
           ", Pipelining: " + (request.HTTPShouldUsePipelining() ? "true" : "false") +
           ", main doc url: " + (main_document ? main_document->absolute_string() : "") +
           ",    timeout: " + Value(request.timeoutInterval()).to_text() +
           ", network service type: " + std::to_string(request.networkServiceType()) + " >";
}

namespace Device {

bool Screen::retina(const std::shared_ptr<platform::appkit::NSScreen>& screen) {
    // The null test must come first. The comparison is exact, so a scale of 3.0 answers false.
    return screen && screen->backingScaleFactor() == 2.0;
}

bool Screen::retina() { return retina(platform::appkit::NSScreen::mainScreen()); }

Screen screen() { return Screen{}; }

bool retina() { return screen().retina(); }

}  // namespace Device

}  // namespace Bramble
