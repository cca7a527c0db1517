/*
 * Answers questions about the application by forwarding them to the platform's shared objects: the
 * main bundle, the default notification centre, the standard defaults and the workspace. The only
 * state kept here is the deprecation table and the callers' dictionary, both built on first use
 * and never freed. Of the functions here, user_cache() passes the deprecation gate itself, and its
 * bypass goes straight to the store. The application class is looked up by name at run time, so a
 * process without it gets false or a null reference.
 */
#include "bramble_cocoa/app.h"

#include "platform/services/bundle.h"
#include "platform/services/paths_desktop.h"
#include "platform/services/workspace.h"

namespace Bramble::App {

using namespace platform::services;
using platform::Value;
namespace runtime = platform::runtime;

namespace {

// Both delivered programs are release builds; development and test are the other names the
// environment tests know.
constexpr const char kEnvironment[] = "release";

}  // namespace

Deprecated& deprecations() {
    // The table is filled and marked inside the static's initialiser, which runs once even with
    // several threads calling, so no caller can meet it before user_cache is marked. As it is
    // never deleted, it can still be used while other statics are destroyed at exit.
    static Deprecated* table = [] {
        auto* t = new Deprecated({"documents_path", "resources_path", "notification_center", "user_cache", "run_after",
                                  "states", "info_plist", "name", "identifier", "version", "short_version",
                                  "current_locale", "environment", "development?", "test?", "release?", "osx?", "ios?",
                                  "open_url", "delegate", "shared"});
        // The name must be in the list above, because deprecated() throws for an unlisted one.
        t->deprecated(Value::symbol("user_cache"), "2.0.0");
        return t;
    }();
    return *table;
}

std::optional<std::string> documents_path() {
    Value folders = NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true);
    // Both checks must precede at(0): an answer that is no array, or an empty one, becomes
    // nullopt.
    if (!folders.is_array() || folders.empty()) return std::nullopt;
    return folders.at(0).string();
}

std::string resources_path() { return NSBundle::mainBundle()->resourcePath(); }

std::shared_ptr<NSNotificationCenter> notification_center() { return NSNotificationCenter::defaultCenter(); }

std::shared_ptr<NSUserDefaults> user_cache() {
    // Comes first so that a retired call throws before reaching the store. At toolkit version
    // "1.9.6" the mark "2.0.0" is still above, so the call logs a warning and goes on.
    deprecations().gate("user_cache");
    return user_cache_without_deprecation();
}

// Goes through user_cache(), so it warns, and would throw, exactly as that does.
std::shared_ptr<NSUserDefaults> user_cache_with_deprecation() { return user_cache(); }

std::shared_ptr<NSUserDefaults> user_cache_without_deprecation() { return NSUserDefaults::standardUserDefaults(); }

std::shared_ptr<NSTimer> run_after(double delay, NSTimer::Block closure) {
    // Checked here so that an empty closure fails at the call and not later, when the timer fires.
    if (!closure) throw runtime::ArgumentError("Block required");
    return NSTimer::scheduledTimerWithTimeInterval_repeats_block(delay, false, std::move(closure));
}

Value states() {
    static const Value* dictionary = new Value(Value::dictionary());
    return *dictionary;
}

Value info_plist() { return NSBundle::mainBundle()->infoDictionary(); }
Value name() { return info_plist().get("CFBundleDisplayName"); }
Value identifier() { return NSBundle::mainBundle()->bundleIdentifier(); }
Value version() { return info_plist().get("CFBundleVersion"); }
Value short_version() { return info_plist().get("CFBundleShortVersionString"); }

std::shared_ptr<NSLocale> current_locale() {
    auto languages = NSLocale::preferredLanguages();
    // The list is in order of preference: with "fr-CA" before "en", the locale is made for
    // "fr-CA".
    if (!languages.empty()) return std::make_shared<NSLocale>()->initWithLocaleIdentifier(languages.front());
    return NSLocale::currentLocale();
}

// The three checks below compare against this text, so with "release" just is_release() is true.
std::string environment() { return kEnvironment; }
bool is_development() { return environment() == "development"; }
bool is_test() { return environment() == "test"; }
bool is_release() { return environment() == "release"; }

bool is_osx() { return runtime::Class::named("NSApplication") != nullptr; }
bool is_ios() { return runtime::Class::named("UIApplication") != nullptr; }

bool open_url(const platform::URLPtr& url) { return NSWorkspace::sharedWorkspace()->openURL(url); }

bool open_url(std::string_view url) {
    // The workspace refuses a missing or relative URL itself; nothing is opened for either.
    return open_url(platform::URL::with_string(url));
}

runtime::Ref shared() {
    const runtime::Class* application = runtime::Class::named("NSApplication");
    if (!application) return nullptr;
    // sharedApplication creates the application object if there is none yet, so this call, and
    // delegate() through it, can have that effect.
    return runtime::as_runtime_object(runtime::send(application->value(), "sharedApplication"));
}

runtime::Ref delegate() {
    runtime::Ref application = shared();
    if (!application) return nullptr;
    return runtime::as_runtime_object(application->send("delegate"));
}

}  // namespace Bramble::App
