// The application's start on a display, as its program entry does it, up to the first
// painted status window.
#include "first_paint.h"
#include "platform/appkit/application.h"
#include "platform/appkit_qt/display.h"
#include "platform/foundation/system_log.h"
#include "platform/runtime/object.h"
#include "tessaly/app_delegate.h"
#include "tessaly/classes.h"

int main() {
    platform::set_program_name("Tessaly");
    tessaly::register_classes();
    auto app = platform::appkit::NSApplication::sharedApplication();
    auto delegate = platform::runtime::make<tessaly::AppDelegate>();
    app->setDelegate(delegate);
    platform::appkit_qt::Display display;
    bench::report_first_paint();
    display.presenter().set_menu_bar_on_first_window();
    app->finishLaunching();
    if (!delegate->controller()) return 1;
    app->run();
    return 1;  // the window was never painted
}
