// A window: its frame on screen (title bar included), its content view and its state.
//
// A window counts as one of the application's windows from the first time it is ordered on
// screen until it closes with released-when-closed on; a window made only to compute
// geometry, never shown, is not one. The application object and the presenter follow the
// windows through window observers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/view.h"

namespace platform::appkit {

class NSScreen;

enum class WindowEvent { OrderedIn, OrderedOut, BecameKey, ResignedKey, WillClose, Miniaturized, Deminiaturized };

class NSWindow : public NSResponder {
    TESSALY_RUNTIME_CLASS
public:
    using Observer = std::function<void(NSWindow& window, WindowEvent event)>;

    NSWindow();
    ~NSWindow() override;
    // initWithContentRect:styleMask:backing:defer: — the frame is the content rectangle plus
    // the title bar.
    std::shared_ptr<NSWindow> initWithContentRect(CGRect content_rect, NSUInteger style_mask, NSUInteger backing, bool defer);

    // ---- geometry
    CGRect frame() const { return frame_; }
    // Resizes the content view to the new content rectangle.
    void setFrame_display(CGRect frame, bool display);
    void setFrame(CGRect frame) { setFrame_display(frame, true); }
    void setFrameOrigin(CGPoint origin);
    // Keeps the top-left corner where it is.
    void setContentSize(CGSize size);
    CGRect contentRectForFrameRect(CGRect frame) const;
    CGRect frameRectForContentRect(CGRect content) const;
    // The screen that holds the largest part of the window; nullptr when it is on none.
    std::shared_ptr<NSScreen> screen() const;
    // Centres the window horizontally on its screen (the main screen when it is on none) and
    // puts it a little above the middle, within the screen's visible frame.
    void center();

    std::shared_ptr<NSView> contentView() const { return content_view_; }
    void setContentView(const std::shared_ptr<NSView>& view);
    // Lays out the content view's tree where it needs it; showing the window does this first.
    void layoutIfNeeded();

    // ---- appearance
    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    // A change keeps the frame and resizes the content view to the new content rectangle.
    NSUInteger styleMask() const { return style_mask_; }
    void setStyleMask(NSUInteger mask);
    NSInteger level() const { return level_; }
    void setLevel(NSInteger level);
    const std::string& frameAutosaveName() const { return autosave_name_; }
    // False, and nothing changes, when another living window already uses the name.
    bool setFrameAutosaveName(const std::string& name);

    // ---- showing and closing
    bool isVisible() const { return visible_; }
    bool isReleasedWhenClosed() const { return released_when_closed_; }
    void setReleasedWhenClosed(bool released);
    // Whether the window closed with released-when-closed on: it has given up its content and
    // cannot be shown again.
    bool is_released() const { return released_; }
    void orderFront(const Value& sender = Value());
    void orderOut(const Value& sender = Value());
    void makeKeyAndOrderFront(const Value& sender = Value());
    void makeKeyWindow();
    bool isKeyWindow() const;
    // Orders the window out. With released-when-closed on, the window also leaves the
    // application's windows and gives up its content view, delegate and peer; a window that is
    // not released keeps everything and comes back whole when it is shown again.
    void close();
    // What the close box does: nothing (the platform's refusal) without a close box or when
    // the delegate's windowShouldClose: answers false; otherwise close.
    void performClose(const Value& sender = Value());
    bool isMiniaturized() const { return miniaturized_; }
    void miniaturize(const Value& sender = Value());
    void deminiaturize(const Value& sender = Value());
    // Nothing without a miniaturize box.
    void performMiniaturize(const Value& sender = Value());
    bool isZoomed() const { return zoomed_; }
    // Toggles between the frame the user gave and the screen's whole visible frame; nothing
    // without a resize control or a screen.
    void zoom(const Value& sender = Value());
    void performZoom(const Value& sender = Value());

    // ---- responders and the key-view loop
    std::shared_ptr<NSView> initialFirstResponder() const { return initial_first_responder_.lock(); }
    void setInitialFirstResponder(const std::shared_ptr<NSView>& view);
    // The responder with the keyboard focus: a view of this window, or the window itself.
    std::shared_ptr<NSResponder> firstResponder() const;
    // False when the current one refuses to resign or the new one refuses the focus; nullptr
    // makes the window its own first responder.
    bool makeFirstResponder(const std::shared_ptr<NSResponder>& responder);
    // Moves the focus along the key-view loop from the current first responder, through the
    // stops inside a view (a text view's links) before leaving it. Without a view that has the
    // focus, the initial first responder (or the first view that takes the focus) gets it.
    void selectNextKeyView(const Value& sender = Value());
    void selectPreviousKeyView(const Value& sender = Value());
    void selectKeyViewFollowingView(const std::shared_ptr<NSView>& view);
    // A key pressed in the window, as its presenter hands it on: Tab and Shift-Tab move along
    // the key-view loop, any other key goes to the first responder (NSResponder::key_down).
    // Answers whether it was taken; one that was not is left to the window's key equivalents.
    bool key_down(const std::string& key, NSUInteger modifiers) override;

    // ---- sheets (the application begins and ends them)
    // The sheet attached to this window; while there is one, the window takes no input.
    std::shared_ptr<NSWindow> attachedSheet() const { return attached_sheet_.lock(); }
    // The window this one is attached to as a sheet.
    std::shared_ptr<NSWindow> sheetParent() const { return sheet_parent_.lock(); }
    bool isSheet() const { return !sheet_parent_.expired(); }
    // Attaches `sheet` to this window (nullptr detaches the one attached) and tells both peers.
    void set_attached_sheet(const std::shared_ptr<NSWindow>& sheet);

    // ---- delegate and controller (held weakly)
    runtime::Ref delegate() const { return delegate_.lock(); }
    void setDelegate(const runtime::Ref& delegate) { delegate_ = delegate; }
    runtime::Ref windowController() const { return window_controller_.lock(); }
    void setWindowController(const runtime::Ref& controller) { window_controller_ = controller; }

    // ---- the application's windows
    // In the order they were first shown.
    static std::vector<std::shared_ptr<NSWindow>> windows();
    // The visible ones, front to back.
    static std::vector<std::shared_ptr<NSWindow>> ordered_windows();
    static std::shared_ptr<NSWindow> keyWindow();
    // Adds an observer of every window's events; the number removes it again.
    static int add_observer(Observer observer);
    static void remove_observer(int id);

private:
    CGRect frame_{};
    std::shared_ptr<NSView> content_view_;
    std::string title_;
    NSUInteger style_mask_ = NSTitledWindowMask;
    NSInteger level_ = NSNormalWindowLevel;
    std::string autosave_name_;
    bool visible_ = false;
    bool released_when_closed_ = true;
    bool released_ = false;
    bool miniaturized_ = false;
    bool zoomed_ = false;
    CGRect user_frame_{};
    std::weak_ptr<NSView> initial_first_responder_;
    std::weak_ptr<NSResponder> first_responder_;
    bool shown_before_ = false;
    runtime::WeakRef delegate_;
    runtime::WeakRef window_controller_;
    std::weak_ptr<NSWindow> attached_sheet_;
    std::weak_ptr<NSWindow> sheet_parent_;

    std::shared_ptr<NSWindow> self_window() { return std::static_pointer_cast<NSWindow>(self()); }
    void attach_content_view();
    void notify(WindowEvent event);
    void set_visible(bool visible);
    void bring_to_front();
    void move_focus(bool forward);
    bool focus_entering(const std::shared_ptr<NSView>& view, bool forward);
};

}  // namespace platform::appkit
