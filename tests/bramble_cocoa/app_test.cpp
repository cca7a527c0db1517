/*
 * Checks the application-level helpers, from build environment, bundle information and locale to
 * delayed calls and opening URLs. Many of them read process-wide state, so the tests replace that
 * state, through environment variables, the main bundle or the workspace launcher, and put it back
 * when a scope or fixture ends. Delayed calls fire only while the test itself runs the main run
 * loop. One test starts a separate program inside a bundle it has just put together, since what a
 * program finds about its own bundle has to be asked from within it.
 */
#include "bramble_cocoa/app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bramble_cocoa/aliases.h"
#include "fixtures.h"
#include "platform/services/workspace.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/foundation/process.h"

namespace Bramble {
namespace {

using cocoa_test::ScopedEnv;
using platform::Value;
using namespace platform::appkit;
using namespace platform::services;

TEST(App, BuildEnvironmentIsRelease) {
    EXPECT_EQ(::App::environment(), "release");  // also by its short top-level name
    EXPECT_TRUE(App::is_release());
    EXPECT_FALSE(App::is_development());
    EXPECT_FALSE(App::is_test());
    EXPECT_FALSE(App::is_ios());
}

TEST(App, TheApplicationObjectAndItsDelegate) {
    namespace runtime = platform::runtime;
    // The class is looked up by name at run time, so the test holds with and without the
    // application toolkit: where NSApplication is absent, is_osx() is false and both accessors
    // give null.
    const runtime::Class* application = runtime::Class::named("NSApplication");
    EXPECT_EQ(App::is_osx(), application != nullptr);
    if (!application) {
        EXPECT_EQ(App::shared(), nullptr);
        EXPECT_EQ(App::delegate(), nullptr);
        return;
    }
    runtime::Ref shared = runtime::as_runtime_object(runtime::send(application->value(), "sharedApplication"));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(App::shared(), shared);
    auto delegate = std::make_shared<runtime::Object>();
    shared->send("setDelegate:", {Value(delegate)});
    EXPECT_EQ(App::delegate(), delegate);
    // The application object is shared by the whole process, so the delegate set above must not
    // stay on it for later tests.
    shared->send("setDelegate:", {Value()});
}

TEST(App, BundleInformationComesFromTheMainBundleAtEachCall) {
    {
        // This scope has to close before the second bundle is installed, since its destructor
        // resets the main bundle to null whichever bundle is in place.
        cocoa_test::MainBundleScope bundle("/opt/Example.app", Value::dictionary({{"CFBundleName", "Example"},
                                                                                  {"CFBundleIdentifier", "org.example.app"},
                                                                                  {"CFBundleVersion", "412"},
                                                                                  {"CFBundleShortVersionString", "4.1"}}));
        EXPECT_TRUE(App::name().is_nil());  // only CFBundleDisplayName names the application here
        EXPECT_EQ(App::identifier(), Value("org.example.app"));
        EXPECT_EQ(App::version(), Value("412"));
        EXPECT_EQ(App::short_version(), Value("4.1"));
        EXPECT_EQ(App::resources_path(), "/opt/Example.app/Contents/Resources");
    }
    // Different answers right after the swap show that nothing is kept from the first bundle; keys
    // the new dictionary lacks give nil rather than the old values.
    cocoa_test::MainBundleScope other("/opt/Other.app", Value::dictionary({{"CFBundleDisplayName", "Other"}}));
    EXPECT_EQ(App::name(), Value("Other"));
    EXPECT_TRUE(App::version().is_nil());
    EXPECT_TRUE(App::identifier().is_nil());
    EXPECT_EQ(App::info_plist(), Value::dictionary({{"CFBundleDisplayName", "Other"}}));
}

// Each built bundle describes itself, as installed: the programs read their identifier, name,
// version and executable from it.
TEST(App, TheBuiltBundlesCarryTheirInformation) {
    struct Case {
        const char* bundle;
        const char* identifier;
        const char* name;
    };
    for (const Case& c : {Case{TESSALY_BUNDLE, "com.korvanemonitoring.tessaly", "Tessaly"},
                          Case{VANDREL_BUNDLE, "com.korvanemonitoring.vandrel", "vandrel"}}) {
        SCOPED_TRACE(c.bundle);
        auto bundle = NSBundle::bundleWithPath(c.bundle);
        // ASSERT leaves the whole test, not only this round of the loop, because the lines below
        // dereference the bundle.
        ASSERT_TRUE(bundle);
        EXPECT_EQ(bundle->bundleIdentifier(), Value(c.identifier));
        Value info = bundle->infoDictionary();
        EXPECT_EQ(info.get("CFBundleName"), Value(c.name));
        EXPECT_EQ(info.get("CFBundleExecutable"), Value(c.name));
        EXPECT_TRUE(info.get("CFBundleVersion").is_string());
        EXPECT_EQ(info.get("CFBundleShortVersionString"), info.get("CFBundleVersion"));
        EXPECT_TRUE(platform::files::is_regular_file(bundle->executablePath())) << "the executable it names";
    }
    // The desktop program's information is what it assumes when it has none to read.
    auto desktop = NSBundle::bundleWithPath(TESSALY_BUNDLE);
    ASSERT_TRUE(desktop);
    EXPECT_EQ(desktop->infoDictionary(), NSBundle::default_info_dictionary());
}

// A program inside a bundle with the desktop program's information: the application's
// identifier and the reactor queue's label come from the same place.
TEST(App, IdentifierAndReactorLabelAgreeInsideABundle) {
    cocoa_test::ScratchFolder dir;
    // The layout is that of an application bundle: Info.plist lies in Contents and the executable
    // in Contents/MacOS.
    std::string contents = dir / "Probe.app/Contents";
    ASSERT_TRUE(platform::files::make_directories(contents + "/MacOS").ok());
    ASSERT_TRUE(platform::files::copy_file(std::string(TESSALY_BUNDLE) + "/Contents/Info.plist", contents + "/Info.plist").ok());
    std::string program = contents + "/MacOS/probe";
    ASSERT_TRUE(platform::files::copy_file(BUNDLE_PROBE, program).ok());
    // Execute permission is set explicitly, so starting the probe does not depend on what
    // copy_file preserves.
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    platform::ProcessOptions options;
    options.timeout = 30;
    auto run = platform::run_process({program}, options);
    ASSERT_TRUE(run.succeeded()) << run.start_error << run.output;
    // The probe prints a JSON list of two texts, identifier and queue label; the label is the
    // identifier with ".reactor" appended.
    auto answer = platform::json::parse(run.output);
    ASSERT_TRUE(answer.ok()) << run.output;
    EXPECT_EQ(answer.value(), Value::array({"com.korvanemonitoring.tessaly", "com.korvanemonitoring.tessaly.reactor"}));
}

TEST(App, CurrentLocaleFollowsTheFirstPreferredLanguage) {
    // The two variables differ so that their readers can be told apart: currentLocale() takes
    // LC_ALL and drops the encoding, giving de_DE, while App::current_locale() takes the first
    // LANGUAGE entry, fr_CA, in its hyphenated form.
    ScopedEnv language("LANGUAGE", "fr_CA:de");
    ScopedEnv all("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(NSLocale::currentLocale()->localeIdentifier(), "de_DE");
    EXPECT_EQ(App::current_locale()->localeIdentifier(), "fr-CA");
}

TEST(App, CurrentLocaleWithoutPreferredLanguagesIsTheCurrentOne) {
    ScopedEnv language("LANGUAGE", std::nullopt);
    ScopedEnv all("LC_ALL", std::nullopt);
    ScopedEnv messages("LC_MESSAGES", std::nullopt);
    ScopedEnv time("LC_TIME", std::nullopt);
    ScopedEnv lang("LANG", "C");
    // Confirms that "C" alone yields no preferred language; with one present, the comparison below
    // would not exercise the fallback.
    ASSERT_TRUE(NSLocale::preferredLanguages().empty());
    EXPECT_EQ(App::current_locale()->localeIdentifier(), NSLocale::currentLocale()->localeIdentifier());
}

TEST(App, DocumentsPathIsTheUsersDocumentsFolder) {
    ScopedEnv documents("XDG_DOCUMENTS_DIR", "/home/someone/Papers");
    EXPECT_EQ(App::documents_path(), std::optional<std::string>("/home/someone/Papers"));
}

TEST(App, StatesIsOneSharedDictionary) {
    App::states().set("seen", 1);
    EXPECT_EQ(App::states().get("seen"), Value(1));
    // identical() asks for the same dictionary object, where plain equality would also accept two
    // copies with equal contents.
    EXPECT_TRUE(App::states().identical(App::states()));
    EXPECT_EQ(App::notification_center(), NSNotificationCenter::defaultCenter());
}

TEST(App, RunAfterCallsOnceWithItsTimerFromTheDefaultMode) {
    int first_calls = 0, second_calls = 0;
    NSTimer* fired_with = nullptr;
    auto first = App::run_after(0.05, [&](NSTimer& timer) {
        ++first_calls;
        fired_with = &timer;
    });
    // Same delay again: a second call must make its own timer rather than replace the one still
    // pending.
    auto second = App::run_after(0.05, [&](NSTimer&) { ++second_calls; });
    ASSERT_NE(first, second);

    // Not while the loop runs in another mode, as during a modal session.
    platform::dispatch::RunLoop::main().run_for(0.1, platform::dispatch::kModalPanelRunLoopMode);
    // The loop ran for 0.1, twice the delay, so the first timer was already due and still waited
    // for the default mode.
    EXPECT_EQ(first_calls, 0);

    ASSERT_TRUE(cocoa_test::run_main_until([&] { return first_calls == 1 && second_calls == 1; }));
    EXPECT_EQ(fired_with, first.get());
    // Another 0.1 would give a repeating timer time to fire again; the count stays at 1 and the
    // timer is no longer valid.
    platform::dispatch::RunLoop::main().run_for(0.1);
    EXPECT_EQ(first_calls, 1);
    EXPECT_FALSE(first->isValid());
}

TEST(App, RunAfterCanBeCancelledAndNeedsAClosure) {
    int calls = 0;
    auto timer = App::run_after(0.01, [&](NSTimer&) { ++calls; });
    // The run loop does not run between creation and this call, so the timer cannot have fired
    // yet, however short the delay.
    timer->invalidate();
    platform::dispatch::RunLoop::main().run_for(0.1);
    EXPECT_EQ(calls, 0);
    // A missing closure is refused at the call itself, not when the timer would fire.
    EXPECT_THROW(App::run_after(0.01, nullptr), platform::runtime::ArgumentError);
}

// Installs a recording launcher for the length of a test and puts the former one back afterwards,
// so requests are noted instead of reaching the desktop. The order of the two members matters:
// members are initialised as declared, and the second one's initialiser uses the first.
class OpenURL : public testing::Test {
protected:
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::shared_ptr<WorkspaceLauncher> previous = NSWorkspace::set_launcher(launcher);
    ~OpenURL() override { NSWorkspace::set_launcher(previous); }

    std::vector<std::string> opened() const {
        std::vector<std::string> out;
        for (const auto& r : launcher->requests()) out.push_back(r.kind + " " + r.target);
        return out;
    }
};

TEST_F(OpenURL, TextsAndURLsReachTheWorkspace) {
    auto url = platform::URL::with_string("https://example.com/setup?step=1");
    EXPECT_TRUE(App::open_url(url));
    EXPECT_TRUE(App::open_url("mailto:help@example.com"));
    EXPECT_EQ(opened(), (std::vector<std::string>{"url https://example.com/setup?step=1", "url mailto:help@example.com"}));

    launcher->answer = false;  // nothing on the desktop handles it
    EXPECT_FALSE(App::open_url("https://example.com/"));
}

TEST_F(OpenURL, TextsThatAreNoURLOpenNothing) {
    // In turn: empty, a space in the host, an unclosed IPv6 bracket, no scheme, and a broken
    // percent escape.
    for (const char* text : {"", "https://exa mple.com/", "http://[::1", "relative/path", "%zz"}) {
        EXPECT_FALSE(App::open_url(text)) << text;
    }
    // The absence of requests shows that the refusal came before the launcher, not from its
    // answer.
    EXPECT_TRUE(opened().empty());
}

}  // namespace
}  // namespace Bramble
