// Windows grabbed to PNG files in the build tree (gui-grabs/), for a person to look at: one
// with a table in a scroll view, buttons, a text view with a link and the menu bar, one with
// a form of labels, fields and a check box in a box, and a tab view.
#include <QImage>
#include <QMenuBar>
#include <QWidget>
#include <filesystem>
#include <set>

#include "platform/appkit/authorization_view.h"
#include "platform/appkit/box.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/tab_view.h"
#include "platform/appkit/text_view.h"
#include "presenter_fixture.h"

namespace presenter_test {
namespace {

using PresenterGrabTest = PresenterTest;

// Builds two windows from model objects alone, lets the presenter mirror them in widgets, and
// saves each one as a PNG. Each picture is then read back and must match the widget's size and
// hold more than eight sampled colours, so a failed load or a flat, empty window fails the test.
// The windows have to be shown and the main loop run a few turns before the grab, because the
// presenter refuses a window that was never shown.
std::shared_ptr<NSButton> button(const std::string& title, CGRect frame, NSUInteger bezel = NSRoundedBezelStyle) {
    auto b = std::make_shared<NSButton>();
    b->setFrame(frame);
    b->setTitle(title);
    b->setBezelStyle(bezel);
    return b;
}

// Checks the file and answers how many colours the picture has: a blank grab has one.
std::size_t colours_in(const std::string& path, QSize expected) {
    // A file that cannot be read gives a null image of size 0 by 0. The loops below then do
    // nothing and the answer is 0, so the caller's colour check fails as well.
    QImage image(QString::fromStdString(path));
    EXPECT_FALSE(image.isNull()) << path;
    // QWidget sizes are in logical units, so this holds when the grab writes one pixel per unit.
    EXPECT_EQ(image.size(), expected) << path;
    std::set<QRgb> colours;
    // Every second pixel in both directions is enough to tell a drawn window from a blank one: a
    // picture of 420 by 330 takes 210 * 165 = 34650 reads.
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    return colours.size();
}

TEST_F(PresenterGrabTest, WindowsGrabToPictures) {
    auto menu = std::make_shared<NSMenu>();
    for (const char* title : {"Tessaly", "File", "Edit", "Window", "Help"}) add_submenu(*menu, title);

    // The status window: companies in a table, buttons below, a help text with a link.
    auto status = window(NSMakeRect(60, 200, 520, 330));
    status->setTitle("Tessaly");
    auto content = status->contentView();
    auto scroll = std::make_shared<NSScrollView>(NSMakeRect(20, 110, 480, 200));
    scroll->setBorderType(NSBezelBorder);
    scroll->setHasVerticalScroller(true);
    scroll->setAutohidesScrollers(true);
    auto table = std::make_shared<NSTableView>();
    auto source = std::make_shared<RowsSource>();
    for (const char* id : {"name", "dashboard", "updated"}) {
        auto column = std::make_shared<NSTableColumn>();
        column->initWithIdentifier(id);
        // The loop variable is a plain char pointer, so it is wrapped in a string; comparing it
        // directly would compare addresses, not letters.
        column->setTitle(std::string(id) == "name" ? "Company" : std::string(id) == "dashboard" ? "Dashboard" : "Last run");
        column->setWidth(150);
        table->addTableColumn(column);
    }
    // The keys must be the column identifiers given above. RowsSource looks a value up by
    // identifier and answers an empty Value for a key it does not find, so a misspelt key shows as
    // an empty cell.
    source->rows = {{{"name", Value("Acme Corporation")}, {"dashboard", Value("acme")}, {"updated", Value("2024-05-02 09:14")}},
                    {{"name", Value("Globex")}, {"dashboard", Value("globex")}, {"updated", Value("2024-05-02 09:15")}},
                    {{"name", Value("Initech")}, {"dashboard", Value("initech")}, {"updated", Value("never")}}};
    table->setDataSource(source);
    table->setUsesAlternatingRowBackgroundColors(true);
    scroll->setDocumentView(table);
    content->addSubview(scroll);
    content->addSubview(button("+", NSMakeRect(20, 85, 23, 23), NSSmallSquareBezelStyle));
    // This button starts at x = 42 while the one before it ends at 20 + 23 = 43, so their borders
    // overlap by one unit.
    content->addSubview(button("-", NSMakeRect(42, 85, 23, 23), NSSmallSquareBezelStyle));
    content->addSubview(button("Run Now", NSMakeRect(400, 85, 100, 21)));
    auto padlock = std::make_shared<SFAuthorizationView>(NSMakeRect(90, 80, 300, 35));
    padlock->updateStatus();
    content->addSubview(padlock);
    auto help = std::make_shared<NSTextView>(NSMakeRect(20, 15, 480, 60));
    help->setEditable(false);
    help->setDrawsBackground(false);
    help->setAlignment(NSCenterTextAlignment);
    help->setString("Click the lock to make changes.\nThe manual is at https://www.example.com/tessaly-tool/ for every detail.");
    // The text is set before this point because the check on the next line looks for links in what
    // the view already holds.
    help->setAutomaticLinkDetectionEnabled(true);
    help->checkTextInDocument();
    content->addSubview(help);
    NSApplication::sharedApplication()->setMainMenu(menu);
    // The main menu belongs to the application, not to a window, so the presenter has to be told
    // which window carries the bar.
    presenter->set_menu_bar_window(status);
    status->makeKeyAndOrderFront();

    // The editor: a form in a box, and a tab view.
    auto editor = window(NSMakeRect(620, 200, 420, 330), NSTitledWindowMask);
    editor->setTitle("Company");
    auto form = std::make_shared<NSBox>(NSMakeRect(20, 150, 380, 160));
    form->setTitle("Dashboard");
    auto form_view = form->contentView();
    // Positions inside the box count from the bottom of its content view, so the rows run
    // downwards as y falls: 100, 70, 45, 10.
    form_view->addSubview(label("Company:", NSMakeRect(10, 100, 110, 17)));
    auto name = std::make_shared<NSTextField>();
    name->setFrame(NSMakeRect(125, 97, 230, 22));
    name->setStringValue("Acme Corporation");
    form_view->addSubview(name);
    form_view->addSubview(label("Subdomain:", NSMakeRect(10, 70, 110, 17)));
    auto subdomain = std::make_shared<NSTextField>();
    subdomain->setFrame(NSMakeRect(125, 67, 230, 22));
    subdomain->setPlaceholderString(std::string("acme"));
    form_view->addSubview(subdomain);
    auto warning = label("The subdomain is required.", NSMakeRect(125, 45, 230, 17));
    warning->setTextColor(NSColor::named("redColor"));
    form_view->addSubview(warning);
    auto check = button("Include serials of retired Macs", NSMakeRect(10, 10, 300, 18));
    check->setButtonType(NSSwitchButton);
    check->setState(NSOnState);
    form_view->addSubview(check);
    editor->contentView()->addSubview(form);
    auto tabs = tab_view(NSMakeRect(20, 50, 380, 90), {"Certificate", "Key"});
    // Both tabs get a label although one is shown at a time; tab_view gave each item an empty view
    // to put it in.
    for (const auto& item : tabs->tabViewItems())
        item->view()->addSubview(label(item->label() + " file: none chosen", NSMakeRect(10, 20, 300, 17)));
    editor->contentView()->addSubview(tabs);
    editor->contentView()->addSubview(button("Cancel", NSMakeRect(210, 12, 90, 21)));
    auto add = button("Add", NSMakeRect(310, 12, 90, 21));
    // A key equivalent of Return marks the default button of the window.
    add->setKeyEquivalent("\r");
    editor->contentView()->addSubview(add);
    editor->orderFront();
    settle();

    for (const auto& [name, w] : std::vector<std::pair<std::string, std::shared_ptr<NSWindow>>>{{"status", status}, {"editor", editor}}) {
        std::string path = qt_test::grab_folder() + "/" + name + ".png";
        // A picture left by an earlier run would otherwise pass the checks even if this grab wrote
        // nothing. Removing a file that does not exist is no error.
        std::filesystem::remove(path);
        ASSERT_TRUE(presenter->grab(*w, path)) << name;
        EXPECT_GT(colours_in(path, widget(*w)->size()), 8u) << name << " looks blank";
    }
    // The window is a temporary that lives until the call has returned, so the reference passed to
    // grab stays valid.
    EXPECT_FALSE(presenter->grab(*window(NSMakeRect(0, 0, 10, 10)), qt_test::grab_folder() + "/never-shown.png"))
        << "a window that was never shown has nothing to grab";
}

}  // namespace
}  // namespace presenter_test
