// Small extensions of platform classes, and what the device's main screen is.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/appkit/index_path.h"
#include "platform/appkit/screen.h"
#include "platform/services/url_request.h"
#include "platform/services/user_defaults.h"
#include "platform/foundation/value.h"

// Indexing and iteration for index paths (1.4.2).
namespace NSIndexPathWrap {

// The index at `position`, which must be an integer (platform::runtime::ArgumentError
// otherwise: 1.0 is refused). A position past the end answers the platform's NSNotFound.
platform::appkit::NSUInteger at(const platform::appkit::NSIndexPath& path, const platform::Value& position);
// Calls `callback` with each index in order and answers the path. A missing callback is
// refused (platform::runtime::ArgumentError).
const platform::appkit::NSIndexPath& each(const platform::appkit::NSIndexPath& path,
                                          const std::function<void(platform::appkit::NSUInteger)>& callback);

}  // namespace NSIndexPathWrap

namespace Bramble {

// User defaults read and written by a key given as a name or a text; every write synchronizes
// at once and answers whether the disk holds it.
namespace UserDefaults {
platform::Value get(platform::services::NSUserDefaults& defaults, const platform::Value& key);
bool set(platform::services::NSUserDefaults& defaults, const platform::Value& key, const platform::Value& value);
}  // namespace UserDefaults

// A request in three lines, for logs:
//   #<NSMutableURLRequest:140…816 - url: https://example.com/a,
//       headers: {"Accept"=>"text/html"},
//       cache policy: 0, Pipelining: false, main doc url: ,    timeout: 60.0, network service type: 0 >
// (headers: nil when the request has none; the main document URL is left empty when unset.)
std::string to_s(const platform::services::NSURLRequest& request);

namespace Device {

// The main screen's questions.
struct Screen {
    // Whether the screen draws at exactly twice the density of its points. `screen` defaults to
    // the main screen at the time of the call; no screen at all answers false.
    static bool retina(const std::shared_ptr<platform::appkit::NSScreen>& screen);
    static bool retina();
};

Screen screen();
bool retina();

}  // namespace Device

}  // namespace Bramble
