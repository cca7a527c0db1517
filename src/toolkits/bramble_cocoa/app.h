// Bramble::App: what the running application and its platform answer — bundle paths and
// information, the notification centre, the user defaults, the preferred locale, the build
// environment, whether this is the desktop platform — together with opening URLs, one-shot
// timers on the calling thread's run loop and one dictionary that callers share.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bramble_cocoa/deprecated.h"
#include "platform/services/locale.h"
#include "platform/services/notification_center.h"
#include "platform/services/timer.h"
#include "platform/services/user_defaults.h"
#include "platform/foundation/url.h"
#include "platform/runtime/object.h"

namespace Bramble::App {

// The deprecation marks of this module: user_cache is removed at "2.0.0".
Deprecated& deprecations();

// The first folder of the user's documents, "~" expanded; nullopt when the desktop names none.
std::optional<std::string> documents_path();
std::string resources_path();
std::shared_ptr<platform::services::NSNotificationCenter> notification_center();

// The standard user defaults. Deprecated: every call writes the warning line to the system log.
std::shared_ptr<platform::services::NSUserDefaults> user_cache();
std::shared_ptr<platform::services::NSUserDefaults> user_cache_with_deprecation();
// The same store without the warning.
std::shared_ptr<platform::services::NSUserDefaults> user_cache_without_deprecation();

// Calls `closure` once, with the timer, after `delay` seconds, from the calling thread's run
// loop in its default mode (so not while a modal session runs the loop, and never on a thread
// that does not run its loop). Invalidating the timer first cancels the call. A missing
// closure is refused (platform::runtime::ArgumentError) and nothing is scheduled.
std::shared_ptr<platform::services::NSTimer> run_after(double delay, platform::services::NSTimer::Block closure);

// One dictionary for the callers' own use, the same on every call.
platform::Value states();

// The main bundle's information dictionary, asked anew on every call, and three of its values
// (nil when absent).
platform::Value info_plist();
platform::Value name();           // "CFBundleDisplayName"
platform::Value identifier();     // the bundle identifier; nil when the bundle has none
platform::Value version();        // "CFBundleVersion"
platform::Value short_version();  // "CFBundleShortVersionString"

// A locale of the user's first preferred language; the current locale when none is listed.
std::shared_ptr<platform::services::NSLocale> current_locale();

// The build environment: "release" in every program we deliver.
std::string environment();
bool is_development();
bool is_test();
bool is_release();

// Whether the desktop (resp. mobile) application class exists in the process, looked up by
// name at each call.
bool is_osx();
bool is_ios();

// Opens a URL through the shared workspace; true when it was opened. A text is read as a URL
// first; a text that forms no absolute URL opens nothing and answers false.
bool open_url(const platform::URLPtr& url);
bool open_url(std::string_view url);

// The application object and its delegate; nullptr when the process has no application class.
platform::runtime::Ref shared();
platform::runtime::Ref delegate();

}  // namespace Bramble::App
