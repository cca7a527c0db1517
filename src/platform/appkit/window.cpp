/*
 * Keeps each window's frame, content view, focus and on-screen state, together with the
 * process-wide lists that tie the windows together. Frame changes all end in setFrame_display,
 * which sizes the content view to match. Showing and hiding pass through orderFront and orderOut,
 * which update the shared lists before they send events, so a handler finds the lists already
 * current. The visible list owns its windows, so methods that may take a window off it first hold
 * a reference of their own. Focus changes go through makeFirstResponder, whether they come from a
 * key press or from the first showing.
 */
#include "platform/appkit/window.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "platform/appkit/screen.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using runtime::ClassBuilder;

namespace {

// The process's windows: the application's (weakly: a closed window that nobody holds is
// gone), the visible ones front to back (strongly: a window on screen stays alive), the key
// window, every window with an autosave name, and the observers.
struct Windows {
    std::vector<std::weak_ptr<NSWindow>> application;
    std::vector<std::shared_ptr<NSWindow>> visible;
    std::weak_ptr<NSWindow> key;
    std::vector<std::weak_ptr<NSWindow>> named;
    std::vector<std::pair<int, NSWindow::Observer>> observers;
    int next_observer = 1;
};

// Built on first use and shared by the methods below. Access takes no lock, so windows have to be
// used from one thread.
Windows& all() {
    static Windows windows;
    return windows;
}

template <class List, class T>
void erase_value(List& list, const T& value) {
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

void prune(std::vector<std::weak_ptr<NSWindow>>& list) {
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
}

// An expired entry locks to null and so matches nothing, because callers pass their own non-null
// `this`.
bool holds(const std::vector<std::weak_ptr<NSWindow>>& list, const NSWindow* window) {
    return std::any_of(list.begin(), list.end(), [&](const auto& w) { return w.lock().get() == window; });
}

// Searches depth first, a view before its subviews, so an outer view that takes the focus wins
// over the ones inside it. Null when nothing in the tree qualifies.
std::shared_ptr<NSView> first_key_view_in(const std::shared_ptr<NSView>& view) {
    if (!view) return nullptr;
    if (view->canBecomeKeyView()) return view;
    for (const auto& subview : view->subviews())
        if (auto found = first_key_view_in(subview)) return found;
    return nullptr;
}

}  // namespace

// Binds the selectors to the C++ methods once, on the first call. Plain init makes a titled window
// with an empty content rectangle, and setFrame:display:animate: drops its last argument and sets
// the frame at once.
const runtime::Class& NSWindow::runtime_class() {
    static const runtime::Class& cls =
        ClassBuilder<NSWindow>("NSWindow", NSResponder::runtime_class())
            .method("init",
                    [](NSWindow& w) { return w.initWithContentRect(CGRectZero, NSTitledWindowMask, NSBackingStoreBuffered, false); })
            .method("initWithContentRect:styleMask:backing:defer:", &NSWindow::initWithContentRect)
            .property("frame", &NSWindow::frame, &NSWindow::setFrame)
            .method("setFrame:display:", &NSWindow::setFrame_display)
            .method("setFrame:display:animate:", [](NSWindow& w, CGRect f, bool display, bool) { w.setFrame_display(f, display); })
            .method("setFrameOrigin:", &NSWindow::setFrameOrigin)
            .method("setContentSize:", &NSWindow::setContentSize)
            .method("contentRectForFrameRect:", &NSWindow::contentRectForFrameRect)
            .method("frameRectForContentRect:", &NSWindow::frameRectForContentRect)
            .method("screen", &NSWindow::screen)
            .method("center", &NSWindow::center)
            .property("contentView", &NSWindow::contentView, &NSWindow::setContentView)
            .method("layoutIfNeeded", &NSWindow::layoutIfNeeded)
            .property("title", &NSWindow::title, &NSWindow::setTitle)
            .property("styleMask", &NSWindow::styleMask, &NSWindow::setStyleMask)
            .property("level", &NSWindow::level, &NSWindow::setLevel)
            .property("frameAutosaveName", &NSWindow::frameAutosaveName, &NSWindow::setFrameAutosaveName)
            .method("isVisible", &NSWindow::isVisible)
            .bool_property("releasedWhenClosed", &NSWindow::isReleasedWhenClosed, &NSWindow::setReleasedWhenClosed)
            .method("orderFront:", &NSWindow::orderFront)
            .method("orderOut:", &NSWindow::orderOut)
            .method("makeKeyAndOrderFront:", &NSWindow::makeKeyAndOrderFront)
            .method("makeKeyWindow", &NSWindow::makeKeyWindow)
            .method("isKeyWindow", &NSWindow::isKeyWindow)
            .method("close", &NSWindow::close)
            .method("performClose:", &NSWindow::performClose)
            .method("isMiniaturized", &NSWindow::isMiniaturized)
            .method("miniaturize:", &NSWindow::miniaturize)
            .method("deminiaturize:", &NSWindow::deminiaturize)
            .method("performMiniaturize:", &NSWindow::performMiniaturize)
            .method("isZoomed", &NSWindow::isZoomed)
            .method("zoom:", &NSWindow::zoom)
            .method("performZoom:", &NSWindow::performZoom)
            .property("initialFirstResponder", &NSWindow::initialFirstResponder, &NSWindow::setInitialFirstResponder)
            .method("firstResponder", &NSWindow::firstResponder)
            .method("makeFirstResponder:", &NSWindow::makeFirstResponder)
            .method("selectNextKeyView:", &NSWindow::selectNextKeyView)
            .method("selectPreviousKeyView:", &NSWindow::selectPreviousKeyView)
            .method("selectKeyViewFollowingView:", &NSWindow::selectKeyViewFollowingView)
            .property("delegate", &NSWindow::delegate, &NSWindow::setDelegate)
            .property("windowController", &NSWindow::windowController, &NSWindow::setWindowController)
            .method("attachedSheet", &NSWindow::attachedSheet)
            .method("sheetParent", &NSWindow::sheetParent)
            .method("isSheet", &NSWindow::isSheet)
            .build();
    return cls;
}

NSWindow::NSWindow() : content_view_(std::make_shared<NSView>()) {}

NSWindow::~NSWindow() = default;

// The mask is stored before the frame is worked out, because frameRectForContentRect reads it to
// decide whether to add the title bar. Backing and defer are ignored.
std::shared_ptr<NSWindow> NSWindow::initWithContentRect(CGRect content_rect, NSUInteger style_mask, NSUInteger, bool) {
    require_finite(content_rect, "content rectangle");
    style_mask_ = style_mask;
    attach_content_view();
    setFrame_display(frameRectForContentRect(content_rect), false);
    return self_window();
}

// Works on whatever content_view_ holds, so it must run after that member is set. It may run again
// on a view that is already attached, as it does at each orderFront.
void NSWindow::attach_content_view() {
    if (!content_view_) return;
    content_view_->set_window_of_tree(self_window());
    content_view_->setNextResponder(std::static_pointer_cast<NSResponder>(self()));
}

// ---------------------------------------------------------------- geometry

CGRect NSWindow::contentRectForFrameRect(CGRect frame) const {
    double bar = (style_mask_ & NSTitledWindowMask) ? kTitleBarHeight : 0;
    // The origin is the bottom-left corner and the bar sits at the top, so only the height
    // changes. A frame lower than the bar gives a content height of 0, and converting that back
    // yields the bar's height, not the frame's.
    return CGRect{frame.origin, {frame.size.width, std::max(0.0, frame.size.height - bar)}};
}

CGRect NSWindow::frameRectForContentRect(CGRect content) const {
    double bar = (style_mask_ & NSTitledWindowMask) ? kTitleBarHeight : 0;
    return CGRect{content.origin, {content.size.width, content.size.height + bar}};
}

void NSWindow::setFrame_display(CGRect frame, bool) {
    require_finite(frame, "window frame");
    frame.size.width = std::max(0.0, frame.size.width);
    frame.size.height = std::max(0.0, frame.size.height);
    // Compared after the clamping above, so a width of -5 on a window that is already 0 wide is
    // not announced as a change.
    bool moved = !(frame == frame_);
    frame_ = frame;
    CGRect content = contentRectForFrameRect(frame);
    // Runs for an unchanged frame too, which brings the content view back to the size the frame
    // implies.
    if (content_view_) content_view_->setFrame(CGRect{{0, 0}, content.size});
    if (moved) changed("frame");
}

void NSWindow::setFrameOrigin(CGPoint origin) { setFrame_display(CGRect{origin, frame_.size}, true); }

void NSWindow::setContentSize(CGSize size) {
    require_finite(size, "content size");
    CGRect frame = frameRectForContentRect(CGRect{frame_.origin, size});
    // The origin is at the bottom, so it has to move to hold the top edge. With y 100 and height
    // 400 the top is at 500; a new frame height of 300 gives y = 100 + 400 - 300 = 200, and the
    // top is still at 500.
    frame.origin.y = frame_.origin.y + frame_.size.height - frame.size.height;
    setFrame_display(frame, true);
}

std::shared_ptr<NSScreen> NSWindow::screen() const { return NSScreen::screen_for(frame_); }

void NSWindow::center() {
    auto on = screen();
    if (!on) on = NSScreen::mainScreen();
    if (!on) return;
    CGRect area = on->visibleFrame();
    // For a window wider than the area the margin would be negative; the 0 lines its left edge up
    // with the area's instead.
    double x = area.origin.x + std::max(0.0, (area.size.width - frame_.size.width) / 2);
    // Two thirds of the free height below the window, one third above it.
    double y = area.origin.y + (area.size.height - frame_.size.height) * 2 / 3;
    // Takes effect when the window is taller than the area. With an area from 0 to 900 and a
    // window 1200 high, the line above gives -300 * 2 / 3 = -200, which puts the top at 1000; the
    // minimum picks -300, and the top lands on 900. A window 300 high keeps its 400, with 200 free
    // above it.
    y = std::min(y, area.origin.y + area.size.height - frame_.size.height);  // the title bar stays on screen
    setFrameOrigin(CGPoint{std::floor(x), std::floor(y)});
}

void NSWindow::layoutIfNeeded() {
    if (content_view_) content_view_->layoutSubtreeIfNeeded();
}

void NSWindow::setContentView(const std::shared_ptr<NSView>& view) {
    if (view == content_view_) return;
    // The old tree gives up its window before the new one comes in, so firstResponder stops
    // accepting a view from it as the one with the focus.
    if (content_view_) {
        content_view_->set_window_of_tree(nullptr);
        content_view_->setNextResponder(nullptr);
    }
    content_view_ = view;
    if (view) {
        // The view may still sit inside another view and has to leave it before it becomes the
        // root here. A null view skips this block and leaves the window without content, which is
        // why other methods test content_view_.
        view->removeFromSuperview();
        view->setFrame(CGRect{{0, 0}, contentRectForFrameRect(frame_).size});
        attach_content_view();
    }
    changed("contentView");
}

// ---------------------------------------------------------------- appearance

void NSWindow::setTitle(std::string title) {
    if (title == title_) return;
    title_ = std::move(title);
    changed("title");
}

void NSWindow::setStyleMask(NSUInteger mask) {
    if (mask == style_mask_) return;
    style_mask_ = mask;
    // Losing the title bar makes the content kTitleBarHeight taller within the same frame, and
    // gaining it makes the content that much shorter.
    if (content_view_) content_view_->setFrame(CGRect{{0, 0}, contentRectForFrameRect(frame_).size});
    changed("styleMask");
}

void NSWindow::setLevel(NSInteger level) {
    level_ = level;
    changed("level");
}

// The empty name is exempt from the uniqueness check, so any number of windows may have it, and
// setting it gives a name up. A window released by close has its name cleared, so that name is
// free again even while someone still holds the window.
bool NSWindow::setFrameAutosaveName(const std::string& name) {
    auto& named = all().named;
    prune(named);
    if (!name.empty())
        for (const auto& w : named)
            if (auto other = w.lock(); other && other.get() != this && other->autosave_name_ == name) return false;
    autosave_name_ = name;
    if (!holds(named, this)) named.push_back(self_window());
    return true;
}

// ---------------------------------------------------------------- showing and closing

void NSWindow::setReleasedWhenClosed(bool released) { released_when_closed_ = released; }

// The copy fixes who hears this event: an observer added during the round first hears the next
// one, and one removed during it may still be called.
void NSWindow::notify(WindowEvent event) {
    auto observers = all().observers;  // an observer may remove itself
    for (auto& [id, observer] : observers) observer(*this, event);
}

void NSWindow::set_visible(bool visible) {
    if (visible == visible_) return;
    visible_ = visible;
    changed("visible");
}

// Erasing first keeps a single entry for the window however often it is shown. `me` keeps it alive
// while it is off the list.
void NSWindow::bring_to_front() {
    auto& visible = all().visible;
    auto me = self_window();
    erase_value(visible, me);
    visible.insert(visible.begin(), me);
}

// The order matters: attach, register, lay out, give focus, and only then become visible, so
// whoever is told of the change finds a finished window. Showing a window that is already visible
// just brings it forward and sends no OrderedIn.
void NSWindow::orderFront(const Value&) {
    if (released_) throw std::logic_error("the window was released when it closed and cannot be shown again");
    auto keep = self_window();
    attach_content_view();
    auto& application = all().application;
    prune(application);
    if (!holds(application, this)) application.push_back(keep);
    // Frames are complete before anything shows them.
    layoutIfNeeded();
    if (!shown_before_) {
        // The first showing gives the focus to the initial responder.
        shown_before_ = true;
        // The flag is set before this call, so a focus handler that shows the window again does
        // not repeat the step. Later showings leave the focus where it was.
        if (auto initial = initialFirstResponder()) makeFirstResponder(initial);
    }
    bring_to_front();
    bool was_visible = visible_;
    // Showing ends the miniaturized state as well; deminiaturize relies on this.
    miniaturized_ = false;
    set_visible(true);
    if (!was_visible) notify(WindowEvent::OrderedIn);
}

void NSWindow::orderOut(const Value&) {
    if (!visible_) return;
    // The visible list may own the last reference, and members are still used after the erase.
    auto keep = self_window();
    erase_value(all().visible, keep);
    // Key status goes before visibility, so observers hear ResignedKey and then OrderedOut. No
    // other window is made key in its place.
    if (isKeyWindow()) {
        all().key.reset();
        changed("keyWindow");
        notify(WindowEvent::ResignedKey);
    }
    set_visible(false);
    notify(WindowEvent::OrderedOut);
}

void NSWindow::makeKeyWindow() {
    // Only a visible window can become key, which is why makeKeyAndOrderFront orders it front
    // first.
    if (!visible_ || isKeyWindow()) return;
    auto previous = all().key.lock();
    // Stored before either window is told, so a handler that asks for the key window gets the new
    // one, even during the old one's ResignedKey.
    all().key = self_window();
    if (previous) {
        previous->changed("keyWindow");
        previous->notify(WindowEvent::ResignedKey);
    }
    changed("keyWindow");
    notify(WindowEvent::BecameKey);
}

void NSWindow::makeKeyAndOrderFront(const Value& sender) {
    orderFront(sender);
    makeKeyWindow();
}

bool NSWindow::isKeyWindow() const { return all().key.lock().get() == this; }

void NSWindow::close() {
    if (released_) return;
    auto keep = self_window();  // the visible list may hold the last reference
    // Sent while the window is still whole, so observers can read its content and delegate. A
    // hidden window sends it too, although orderOut then does nothing.
    notify(WindowEvent::WillClose);
    orderOut();
    miniaturized_ = false;
    if (!released_when_closed_) return;
    // From here on orderFront throws and another close returns at once.
    released_ = true;
    auto& application = all().application;
    // Others may still hold the window, so its entry is removed by identity and not left to
    // expire.
    application.erase(std::remove_if(application.begin(), application.end(),
                                     [&](const auto& w) { return w.expired() || w.lock() == keep; }),
                      application.end());
    autosave_name_.clear();
    if (content_view_) {
        content_view_->set_window_of_tree(nullptr);
        content_view_->setNextResponder(nullptr);
        content_view_.reset();
    }
    delegate_.reset();
    first_responder_.reset();
    set_peer(nullptr);
}

// Asks first, which close itself does not. A missing delegate, or one without windowShouldClose:,
// counts as consent.
void NSWindow::performClose(const Value&) {
    if (!(style_mask_ & NSClosableWindowMask) || released_) return;
    if (auto d = delegate(); d && d->responds_to("windowShouldClose:")) {
        if (!d->send("windowShouldClose:", {Value(self())}).truthy()) return;
    }
    close();
}

void NSWindow::miniaturize(const Value&) {
    if (miniaturized_ || released_) return;
    auto keep = self_window();
    // A visible key window sends ResignedKey, OrderedOut and then Miniaturized; a hidden one sends
    // just the last.
    orderOut();
    miniaturized_ = true;
    changed("miniaturized");
    notify(WindowEvent::Miniaturized);
}

void NSWindow::deminiaturize(const Value&) {
    if (!miniaturized_) return;
    // This clears miniaturized_, so only the announcement is left to do. Observers hear OrderedIn
    // before Deminiaturized.
    orderFront();
    changed("miniaturized");
    notify(WindowEvent::Deminiaturized);
}

void NSWindow::performMiniaturize(const Value& sender) {
    if (style_mask_ & NSMiniaturizableWindowMask) miniaturize(sender);
}

void NSWindow::zoom(const Value&) {
    if (!(style_mask_ & NSResizableWindowMask)) return;
    auto on = screen();
    if (!on) on = NSScreen::mainScreen();
    if (!on) return;
    // The user's frame is saved only on the way in. A 400 by 300 window on a 1440 by 900 visible
    // area stores its frame and fills the area; the next call puts the stored frame back. The flag
    // flips before the frame does, so code told of the new frame sees the matching state.
    if (zoomed_) {
        zoomed_ = false;
        setFrame_display(user_frame_, true);
    } else {
        user_frame_ = frame_;
        zoomed_ = true;
        setFrame_display(on->visibleFrame(), true);
    }
    changed("zoomed");
}

void NSWindow::performZoom(const Value& sender) { zoom(sender); }

// ---------------------------------------------------------------- responders

void NSWindow::setInitialFirstResponder(const std::shared_ptr<NSView>& view) { initial_first_responder_ = view; }

// The stored view counts only while it is alive and belongs to this window. One that was destroyed
// or moved elsewhere therefore needs no clearing; the window itself answers in its place.
std::shared_ptr<NSResponder> NSWindow::firstResponder() const {
    auto responder = first_responder_.lock();
    if (auto view = std::dynamic_pointer_cast<NSView>(responder); view && view->window().get() == this) return view;
    return std::const_pointer_cast<NSWindow>(std::static_pointer_cast<const NSWindow>(self()));
}

// The current view is asked first, and nothing changes if it refuses. After that the slot is
// emptied, so when the new responder refuses or belongs to another window, the focus does not go
// back to the old view but falls to the window, and the result is false.
bool NSWindow::makeFirstResponder(const std::shared_ptr<NSResponder>& responder) {
    auto current = firstResponder();
    if (responder == current || (!responder && current.get() == this)) return true;
    if (current.get() != this && !current->resignFirstResponder()) return false;
    first_responder_.reset();
    bool taken = true;
    if (responder && responder.get() != this) {
        auto view = std::dynamic_pointer_cast<NSView>(responder);
        if (view && view->window().get() != this) {
            taken = false;
        } else if (!responder->acceptsFirstResponder() || !responder->becomeFirstResponder()) {
            taken = false;
        } else {
            // Stored only once becomeFirstResponder has agreed; during that call firstResponder
            // still answers the window.
            first_responder_ = responder;
        }
    }
    changed("firstResponder");
    return taken;
}

// The view learns which way the focus came in, but only after it has taken it. A null view gives
// false and leaves the focus alone.
bool NSWindow::focus_entering(const std::shared_ptr<NSView>& view, bool forward) {
    if (!view || !makeFirstResponder(view)) return false;
    view->key_view_entered(forward);
    return true;
}

void NSWindow::selectKeyViewFollowingView(const std::shared_ptr<NSView>& view) {
    if (view) focus_entering(view->nextValidKeyView(), true);
}

void NSWindow::move_focus(bool forward) {
    if (auto view = std::dynamic_pointer_cast<NSView>(firstResponder())) {
        // A view with stops of its own uses up the step itself; the focus leaves it when this
        // answers false.
        if (view->select_next_stop(forward)) return;
        focus_entering(forward ? view->nextValidKeyView() : view->previousValidKeyView(), forward);
        return;
    }
    auto start = initialFirstResponder();
    // Reached when the window itself has the focus. Going backwards begins at the same view as
    // going forwards, hence the fixed `true` below.
    if (!start || !start->canBecomeKeyView()) start = first_key_view_in(content_view_);
    focus_entering(start, true);
}

void NSWindow::selectNextKeyView(const Value&) { move_focus(true); }

void NSWindow::selectPreviousKeyView(const Value&) { move_focus(false); }

bool NSWindow::key_down(const std::string& key, NSUInteger modifiers) {
    if (is_plain_key(key, modifiers, "\t")) {
        move_focus(!(modifiers & NSShiftKeyMask));
        // Tab counts as taken even when the focus had nowhere to go.
        return true;
    }
    auto responder = firstResponder();
    // Without a focused view the window is its own first responder, and handing the key on would
    // call this method again without end.
    return responder.get() != this && responder->key_down(key, modifiers);
}

// ---------------------------------------------------------------- sheets

void NSWindow::set_attached_sheet(const std::shared_ptr<NSWindow>& sheet) {
    auto old = attached_sheet_.lock();
    if (old == sheet) return;
    if (old) {
        old->sheet_parent_.reset();
        old->changed("sheetParent");
    }
    // Both links are in place before the new sheet and this window announce the change. They are
    // weak, so neither window keeps the other alive.
    attached_sheet_ = sheet;
    if (sheet) {
        sheet->sheet_parent_ = self_window();
        sheet->changed("sheetParent");
    }
    changed("attachedSheet");
}

// ---------------------------------------------------------------- the application's windows

std::vector<std::shared_ptr<NSWindow>> NSWindow::windows() {
    // The caller gets a list of its own with strong references, so it can close windows while
    // going through it.
    std::vector<std::shared_ptr<NSWindow>> living;
    for (const auto& w : all().application)
        if (auto window = w.lock()) living.push_back(window);
    return living;
}

std::vector<std::shared_ptr<NSWindow>> NSWindow::ordered_windows() { return all().visible; }

std::shared_ptr<NSWindow> NSWindow::keyWindow() { return all().key.lock(); }

// Numbers count up from 1 and are not handed out again after a removal, so an old number cannot
// remove a newer observer.
int NSWindow::add_observer(Observer observer) {
    int id = all().next_observer++;
    all().observers.emplace_back(id, std::move(observer));
    return id;
}

void NSWindow::remove_observer(int id) {
    auto& observers = all().observers;
    observers.erase(std::remove_if(observers.begin(), observers.end(), [id](const auto& o) { return o.first == id; }),
                    observers.end());
}

}  // namespace platform::appkit
