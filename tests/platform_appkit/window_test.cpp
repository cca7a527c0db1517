/*
 * Follows windows through their life: making, showing, resizing, zooming, closing and focus, all
 * against the in-memory model. Frame and content size are tied together by the title bar's height,
 * and a frame change runs on into the content view and its children. Showing a window puts it on
 * the application's list, and closing decides by its release setting whether it stays there. The
 * lists of windows, the key window and the screens are shared by all windows, so one window's
 * calls can change what another test step reads.
 */
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "platform/appkit/control.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {
namespace {

using WindowModel = ModelTest;

TEST_F(WindowModel, ContentRectangleIsTheFrameWithoutTheTitleBar) {
    struct Row {
        const char* what;
        NSUInteger mask;
        CGRect frame;
        CGSize content;
    };
    // The title bar takes 22 from the height, so 380 leaves 358. A frame of 10 is lower than the
    // bar, and the content height stops at 0 instead of becoming -12.
    const Row rows[] = {
        {"titled", NSTitledWindowMask | NSClosableWindowMask, NSMakeRect(10, 20, 610, 380), NSMakeSize(610, 358)},
        {"borderless", NSBorderlessWindowMask, NSMakeRect(10, 20, 610, 380), NSMakeSize(610, 380)},
        {"shorter than the bar", NSTitledWindowMask, NSMakeRect(0, 0, 100, 10), NSMakeSize(100, 0)},
    };
    for (const Row& row : rows) {
        // It starts with a tiny content size, so the sizes checked below must come from the new
        // frame.
        auto w = window(NSMakeRect(0, 0, 1, 1), row.mask);
        w->setFrame_display(row.frame, true);
        EXPECT_EQ(w->frame(), row.frame) << row.what;
        // The content view's frame is relative to the window, so its origin stays at zero although
        // the frame starts at (10, 20).
        EXPECT_EQ(w->contentView()->frame(), (CGRect{{0, 0}, row.content})) << row.what;
        EXPECT_EQ(w->contentRectForFrameRect(row.frame).size, row.content) << row.what;
    }

    // Made from a content rectangle, the frame adds the bar; taking the bar away keeps the
    // frame and gives its height to the content view.
    auto w = window(NSMakeRect(5, 5, 300, 200), NSTitledWindowMask);
    // The bar is added on top, 200 + 22, and the origin does not move.
    EXPECT_EQ(w->frame(), NSMakeRect(5, 5, 300, 222));
    w->setStyleMask(NSBorderlessWindowMask);
    EXPECT_EQ(w->frame(), NSMakeRect(5, 5, 300, 222));
    EXPECT_EQ(w->contentView()->frame().size, NSMakeSize(300, 222));
}

TEST_F(WindowModel, FrameChangesReachTheContentTreeAndRefuseNonFiniteNumbers) {
    auto w = window(NSMakeRect(0, 0, 200, 100));
    auto child = std::make_shared<NSView>(NSMakeRect(10, 10, 180, 80));
    child->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    w->contentView()->addSubview(child);
    EXPECT_EQ(child->window(), w);

    w->send("setFrame:display:", {Value(NSMakeRect(0, 0, 300, 222)), true});
    // The new height of 222 less the bar of 22 leaves 200, so the content grows by 100 both ways
    // and the sizable child goes from 180 by 80 to 280 by 180.
    EXPECT_EQ(w->contentView()->frame(), NSMakeRect(0, 0, 300, 200));
    EXPECT_EQ(child->frame(), NSMakeRect(10, 10, 280, 180));

    EXPECT_THROW(w->setFrame_display(NSMakeRect(0, 0, NAN, 10), true), std::invalid_argument);
    EXPECT_THROW(w->setFrameOrigin(NSMakePoint(INFINITY, 0)), std::invalid_argument);
    // Both refused calls leave the last accepted frame whole.
    EXPECT_EQ(w->frame(), NSMakeRect(0, 0, 300, 222));

    // A new content view takes the content rectangle and leaves the old one without a window.
    auto old = w->contentView();
    // Made without a size on purpose, so the frame checked below must be given by the window.
    auto fresh = std::make_shared<NSView>();
    w->setContentView(fresh);
    EXPECT_EQ(fresh->frame(), NSMakeRect(0, 0, 300, 200));
    EXPECT_EQ(fresh->window(), w);
    EXPECT_EQ(old->window(), nullptr);
    // The child still hangs in the old content view, so it loses the window along with it.
    EXPECT_EQ(child->window(), nullptr);
}

TEST_F(WindowModel, ReleasedWhenClosedDecidesWhetherAWindowComesBackWhole) {
    std::vector<std::pair<NSWindow*, WindowEvent>> events;
    // The observer writes into the local list by reference, so it has to be removed before that
    // list goes out of scope.
    int id = NSWindow::add_observer([&](NSWindow& w, WindowEvent e) { events.emplace_back(&w, e); });

    auto kept = window();
    // This is the one setting that differs between the two windows; everything below follows from
    // it.
    kept->send("setReleasedWhenClosed:", {false});
    auto field = std::make_shared<NSView>(NSMakeRect(1, 2, 3, 4));
    kept->contentView()->addSubview(field);
    auto content = kept->contentView();

    auto released = window();
    EXPECT_TRUE(released->isReleasedWhenClosed());  // the platform's default

    kept->makeKeyAndOrderFront();
    released->makeKeyAndOrderFront();
    EXPECT_EQ(NSWindow::windows(), (std::vector<std::shared_ptr<NSWindow>>{kept, released}));
    // The window shown last is in front here, whereas windows() lists kept first.
    EXPECT_EQ(NSWindow::ordered_windows().front(), released);
    EXPECT_EQ(NSWindow::keyWindow(), released);

    kept->close();
    released->close();
    EXPECT_FALSE(kept->isVisible());
    EXPECT_FALSE(released->isVisible());
    // The key window was closed and no other is visible, so no window takes over the role.
    EXPECT_EQ(NSWindow::keyWindow(), nullptr);

    // The kept window is still one of the application's and comes back with its content.
    EXPECT_EQ(NSWindow::windows(), (std::vector<std::shared_ptr<NSWindow>>{kept}));
    kept->makeKeyAndOrderFront();
    EXPECT_TRUE(kept->isVisible());
    EXPECT_EQ(kept->contentView(), content);
    EXPECT_EQ(field->window(), kept);

    // The released one gave up its content and cannot be shown again.
    EXPECT_TRUE(released->is_released());
    EXPECT_EQ(released->contentView(), nullptr);
    EXPECT_THROW(released->orderFront(), std::logic_error);

    NSWindow::remove_observer(id);
    auto count = [&](NSWindow* w, WindowEvent e) { return std::count(events.begin(), events.end(), std::make_pair(w, e)); };
    // Counted twice because the window was shown once before it was closed and once after.
    EXPECT_EQ(count(kept.get(), WindowEvent::OrderedIn), 2);
    EXPECT_EQ(count(kept.get(), WindowEvent::WillClose), 1);
    EXPECT_EQ(count(released.get(), WindowEvent::WillClose), 1);
    EXPECT_EQ(count(released.get(), WindowEvent::BecameKey), 1);
    EXPECT_EQ(count(released.get(), WindowEvent::ResignedKey), 1);
}

TEST_F(WindowModel, AWindowNeverShownIsNoApplicationWindowAndOrderOutKeepsIt) {
    auto scratch = window();
    // Giving a window a frame does not put it on the application's list; showing it does.
    scratch->setFrame_display(NSMakeRect(100, 100, 50, 50), false);
    EXPECT_TRUE(NSWindow::windows().empty());

    auto w = window();
    w->orderFront();
    w->orderOut();
    EXPECT_FALSE(w->isVisible());
    // Ordering out takes the window from the visible order but leaves it among the application's
    // windows, ready to be shown again.
    EXPECT_TRUE(NSWindow::ordered_windows().empty());
    EXPECT_EQ(NSWindow::windows(), std::vector<std::shared_ptr<NSWindow>>{w});
}

// A delegate that answers windowShouldClose: as told.
class CloseDelegate : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    bool answer = true;
    // Counts each question, including those answered with no.
    int asked = 0;
};

const runtime::Class& CloseDelegate::runtime_class() {
    static const runtime::Class& cls = runtime::ClassBuilder<CloseDelegate>("TestCloseDelegate", runtime::Object::runtime_class())
                                           .method("windowShouldClose:",
                                                   [](CloseDelegate& d, const Value&) {
                                                       ++d.asked;
                                                       return d.answer;
                                                   })
                                           .build();
    return cls;
}

TEST_F(WindowModel, TheCloseMiniaturizeAndZoomBoxesNeedTheirBitsInTheMask) {
    auto delegate = std::make_shared<CloseDelegate>();
    // This mask has the title bar bit and none for the boxes, so all three calls below must do
    // nothing.
    auto plain = window(NSMakeRect(0, 0, 200, 100), NSTitledWindowMask);
    plain->orderFront();
    plain->performClose();
    plain->performMiniaturize();
    plain->performZoom();
    EXPECT_TRUE(plain->isVisible());
    EXPECT_FALSE(plain->isMiniaturized());
    EXPECT_FALSE(plain->isZoomed());

    auto full = window(NSMakeRect(10, 10, 200, 100));
    full->setDelegate(delegate);
    full->orderFront();
    delegate->answer = false;
    // Sent by name with a nil sender, as a control without a sender would do it. The delegate is
    // asked once and its no keeps the window open.
    full->send("performClose:", {Value()});
    EXPECT_TRUE(full->isVisible());
    EXPECT_EQ(delegate->asked, 1);

    full->performMiniaturize();
    EXPECT_TRUE(full->isMiniaturized());
    // A miniaturized window counts as not visible until it is brought back.
    EXPECT_FALSE(full->isVisible());
    full->deminiaturize();
    EXPECT_TRUE(full->isVisible());

    // Zoom fills the screen's visible frame, and zooming again gives the old frame back.
    full->performZoom();
    EXPECT_EQ(full->frame(), NSScreen::mainScreen()->visibleFrame());
    full->performZoom();
    // The frame from before the zoom comes back exactly: content height 100 plus the bar of 22.
    EXPECT_EQ(full->frame(), NSMakeRect(10, 10, 200, 122));

    delegate->answer = true;
    full->performClose();
    EXPECT_FALSE(full->isVisible());
    // Nothing changed the release setting here, so the default applies and closing gives the
    // window up.
    EXPECT_TRUE(full->is_released());
}

TEST_F(WindowModel, ScreensAreConfigurableAndMayBeAbsent) {
    // Its frame is 600 by 422 with the title bar, which the centring below relies on.
    auto w = window(NSMakeRect(0, 0, 600, 400));
    EXPECT_EQ(NSScreen::mainScreen()->frame(), NSMakeRect(0, 0, kDefaultScreenWidth, kDefaultScreenHeight));
    // The menu bar is taken from the height while the origin stays at zero, so it lies along the
    // top edge.
    EXPECT_EQ(NSScreen::mainScreen()->visibleFrame(), NSMakeRect(0, 0, kDefaultScreenWidth, kDefaultScreenHeight - kMenuBarHeight));

    // The first screen names no visible frame of its own; the second leaves 560 of its 600 for
    // windows.
    NSScreen::configure({{NSMakeRect(0, 0, 1000, 800), std::nullopt, 2, "left"},
                         {NSMakeRect(1000, 0, 800, 600), NSMakeRect(1000, 0, 800, 560), 1, "right"}});
    ASSERT_EQ(NSScreen::screens().size(), 2u);
    EXPECT_EQ(NSScreen::screens()[0]->backingScaleFactor(), 2);
    w->setFrameOrigin(NSMakePoint(1100, 50));
    // From x 1100 to 1700 the window lies wholly on the second screen, which covers 1000 to 1800.
    EXPECT_EQ(w->screen(), NSScreen::screens()[1]);
    // The main screen is the key window's.
    EXPECT_EQ(NSScreen::mainScreen(), NSScreen::screens()[0]);
    w->makeKeyAndOrderFront();
    EXPECT_EQ(NSScreen::mainScreen(), NSScreen::screens()[1]);

    // Centring: horizontally in the middle, two thirds of the free height below the window.
    w->center();
    // Across, half of the spare 800 - 600 gives 100. Upwards, 560 - 422 leaves 138, and two thirds
    // of that is 92, so the origin is (1100, 92).
    EXPECT_EQ(w->frame().origin, NSMakePoint(1000 + 100, std::floor((560 - 422) * 2.0 / 3)));

    EXPECT_THROW(NSScreen::configure({{NSMakeRect(0, 0, 0, 10)}}), std::invalid_argument);
    EXPECT_THROW(NSScreen::configure({{NSMakeRect(0, 0, 10, 10), std::nullopt, 0}}), std::invalid_argument);
    // An empty screen rectangle or a scale of zero is refused before anything is replaced, so both
    // earlier screens remain.
    EXPECT_EQ(NSScreen::screens().size(), 2u);

    // An empty list is accepted and means there is no screen at all.
    NSScreen::configure({});
    EXPECT_EQ(NSScreen::mainScreen(), nullptr);
    EXPECT_EQ(w->screen(), nullptr);
    // Without a screen there is nothing to centre in or zoom to, so these calls must neither fail
    // nor move the window.
    CGRect before = w->frame();
    w->center();
    w->setStyleMask(15);
    w->performZoom();
    EXPECT_EQ(w->frame(), before);
    EXPECT_TRUE(runtime::send(NSScreen::runtime_class().value(), "mainScreen").is_nil());
}

TEST_F(WindowModel, FirstResponderAndTheKeyViewLoop) {
    auto w = window(NSMakeRect(0, 0, 300, 200));
    std::vector<std::shared_ptr<NSTextField>> fields;
    for (int i = 0; i < 3; ++i) {
        fields.push_back(std::make_shared<NSTextField>());
        w->contentView()->addSubview(fields.back());
    }
    auto label = std::make_shared<NSTextField>();
    label->setSelectable(false);  // a label never takes the focus
    w->contentView()->addSubview(label);
    // The loop runs from field 0 to the label, then to fields 1 and 2 and back to 0. The label is
    // linked in so that stepping has something to skip.
    fields[0]->setNextKeyView(label);
    label->setNextKeyView(fields[1]);
    fields[1]->setNextKeyView(fields[2]);
    fields[2]->setNextKeyView(fields[0]);
    // Setting the next view also sets the link back, which selectPreviousKeyView depends on.
    EXPECT_EQ(fields[1]->previousKeyView(), label);

    w->setInitialFirstResponder(fields[1]);
    // Naming the initial responder does not move the focus yet; until the window is shown, the
    // window itself holds it.
    EXPECT_EQ(w->firstResponder(), w);
    w->makeKeyAndOrderFront();
    EXPECT_EQ(w->firstResponder(), fields[1]);

    // Starting at field 1, the steps reach 2, then 0, then pass over the label to 1. Going back
    // from 1 passes over the label again and ends at 0.
    const std::shared_ptr<NSTextField> order[] = {fields[2], fields[0], fields[1]};
    for (const auto& expected : order) {
        w->selectNextKeyView();
        EXPECT_EQ(w->firstResponder(), expected);
    }
    w->selectPreviousKeyView();
    EXPECT_EQ(w->firstResponder(), fields[0]);

    EXPECT_FALSE(w->makeFirstResponder(label));
    // The refusal still costs field 0 its focus, which falls back to the window.
    EXPECT_EQ(w->firstResponder(), w);
    // A view of another window cannot take this window's focus; a removed view loses it.
    EXPECT_FALSE(w->makeFirstResponder(std::make_shared<NSTextField>()));
    EXPECT_TRUE(w->makeFirstResponder(fields[2]));
    fields[2]->removeFromSuperview();
    EXPECT_EQ(w->firstResponder(), w);
}

TEST_F(WindowModel, FrameAutosaveNamesAreUniqueAmongLivingWindows) {
    auto a = window();
    auto b = window();
    EXPECT_TRUE(a->setFrameAutosaveName("main"));
    EXPECT_FALSE(b->setFrameAutosaveName("main"));
    // The refused name is not kept, so b has none until its second try succeeds.
    EXPECT_EQ(b->frameAutosaveName(), "");
    // This window was never shown, so the application's list does not hold it and dropping this
    // pointer ends it. That frees the name for b.
    a.reset();
    EXPECT_TRUE(b->setFrameAutosaveName("main"));
}

}  // namespace
}  // namespace platform::appkit
