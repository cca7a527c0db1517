/*
 * Keeps one Qt widget in step with one model view. build() makes the widget under its parent,
 * shows every property, places it and then presents the subviews, which get peers of their own
 * through the core. Later changes arrive by name in changed() and go to show_change(), which
 * updates what the name concerns or has the core replace the peer. Peers find each other by asking
 * the core for the peer of a view, so a view may have none, and its widget may already be gone.
 */
#include <QWidget>
#include <utility>

#include "platform/appkit/authorization_view.h"
#include "platform/appkit/box.h"
#include "platform/appkit/control.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/tab_view.h"
#include "platform/appkit/table_view.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit_qt/convert.h"
#include "platform/appkit_qt/peers.h"

namespace platform::appkit_qt {

// ---------------------------------------------------------------- PeerBase

PeerBase::PeerBase(PresenterCore& core, runtime::Object& object) : core_(core), object_(object) { core_.peers.insert(this); }

// The peer leaves the core's set first, so the core no longer lists it while the rest is torn
// down. Hiding takes the widget off the screen at once; deleteLater() leaves the object alive
// until control is back in the event loop, so an event handler of the widget still on the stack
// can finish.
PeerBase::~PeerBase() {
    core_.peers.erase(this);
    if (widget_) {
        widget_->hide();
        widget_->deleteLater();
    }
}

void PeerBase::changed(runtime::Object&, std::string_view what) {
    if (!widget_) return;  // still being built, or Qt deleted the widget with its parent
    // Showing the change may replace this peer; it lives until the change is shown.
    auto keep = shared_from_this();
    guarded("showing a change of the model", [&] { show_change(what); });
}

// ---------------------------------------------------------------- ViewPeer

ViewPeer::ViewPeer(PresenterCore& core, appkit::NSView& view) : PeerBase(core, view) {}

ViewPeer::~ViewPeer() {
    // The view may be going away itself: only its subviews are touched, never the view.
    for (const auto& presented : presented_) {
        auto subview = presented.lock();
        ViewPeer* peer = subview ? core().view_peer_of(*subview) : nullptr;
        // A peer placed by another peer, or whose widget now sits under a different parent,
        // belongs elsewhere by now and is left alone.
        if (peer && !peer->placed_by() && (!peer->widget() || peer->widget()->parentWidget() == widget_))
            core().forget_tree(*subview);
    }
}

QWidget* ViewPeer::make_widget(QWidget* parent) { return new QWidget(parent); }

// The order matters: place() consults placed_by_, and show_change() writes to widget_, so both are
// set before either runs.
void ViewPeer::build(QWidget* parent, PeerBase* placed_by) {
    placed_by_ = placed_by;
    QWidget* widget = make_widget(parent);
    widget->setObjectName(qstring(view().class_name()));
    widget_ = widget;
    show_change({});
    place();
    present_subviews();
}

void ViewPeer::show_change(std::string_view what) {
    // An empty name means "show everything" and skips this test, so build() cannot set off a
    // replacement of the peer it is building. After a replacement nothing more is shown here: the
    // new peer shows the view's state itself.
    if (!what.empty() && !fits()) return core().replace_view_peer(view());
    if (what.empty() || what == "hidden") widget_->setVisible(!view().isHidden());
    if (what.empty() || what == "toolTip") widget_->setToolTip(qstring(view().toolTip()));
    if (what.empty() || what.starts_with("accessibility")) show_accessibility();
    // Subviews are placed by their rectangle in this view, which can shift with its frame or
    // bounds although their own frames stay the same.
    if (what == "frame" || what == "bounds") {
        place();
        place_subviews();
    }
    if (what == "subviews") present_subviews();
    if (what == "display") widget_->update();
    if (what == "needsLayout") core().schedule_layout(view().window());
    show_property(what);
}

// What a screen reader says of the view: the label the program gave it (a control's own text
// is Qt's to read otherwise) and its hint.
void ViewPeer::show_accessibility() {
    const auto& accessibility = view().accessibility();
    if (accessibility.label) widget_->setAccessibleName(qstring(*accessibility.label));
    if (accessibility.hint) widget_->setAccessibleDescription(qstring(*accessibility.hint));
}

void ViewPeer::place() {
    if (!widget_) return;
    // The placing peer decides the rectangle: a window, for example, puts its content view below
    // the menu bar.
    if (placed_by_) return placed_by_->place_child(*this);
    widget_->setGeometry(rect_in_superview(view()));
}

void ViewPeer::retake_focus() {
    QWidget* target = focus_widget();
    auto window = view().window();
    if (!target || target->hasFocus() || !target->isEnabled() || !window || window->firstResponder().get() != &view()) return;
    // Restoring the former value instead of writing false keeps the flag up when this runs inside
    // another focus change that had already set it.
    bool applying = std::exchange(core().applying_focus, true);
    target->setFocus(Qt::OtherFocusReason);
    core().applying_focus = applying;
}

bool ViewPeer::deliver_input(const char* what, const std::function<void()>& input) {
    return core().deliver_input(view().window(), what, input);
}

void ViewPeer::place_subviews() {
    for (const auto& subview : view().subviews())
        if (ViewPeer* peer = core().view_peer_of(*subview)) peer->place();
}

// Brings the child widgets in line with the model's list: missing ones are presented, all are
// restacked, then those that left are forgotten. An unchanged subview keeps its peer and widget.
void ViewPeer::present_subviews() {
    QWidget* into = container();
    if (!into) return;
    // This copy owns the subviews, so they stay alive and the list stays steady while presenting
    // them calls into the core.
    std::vector<std::shared_ptr<appkit::NSView>> subviews = view().subviews();
    auto shown_here = [&](ViewPeer* peer) {
        return peer && peer->widget() && peer->widget()->parentWidget() == into && !peer->placed_by();
    };
    for (const auto& subview : subviews)
        if (!shown_here(core().view_peer_of(*subview))) core().present_view(*subview, into);
    // Each raise() puts a widget above its siblings, so going through A, B, C leaves C on top, as
    // the last subview.
    for (const auto& subview : subviews)
        if (ViewPeer* peer = core().view_peer_of(*subview); peer && peer->widget()) peer->widget()->raise();
    for (const auto& presented : presented_) {
        auto gone = presented.lock();
        if (!gone || gone->superview().get() == &view()) continue;
        // A view that moved to a view on screen has a new peer there already.
        if (shown_here(core().view_peer_of(*gone))) core().forget_tree(*gone);
    }
    // Recorded only now, because the loop above needs the former list to find what left.
    presented_.assign(subviews.begin(), subviews.end());
}

// ---------------------------------------------------------------- the peer of each class

std::shared_ptr<ViewPeer> make_view_peer(PresenterCore& core, appkit::NSView& view) {
    using namespace appkit;
    // The first cast that succeeds decides: a subclass of a listed class gets that class's peer,
    // and a class derived from another one listed here has to be tested before its base.
    if (dynamic_cast<NSTableView*>(&view)) return make_table_peer(core, view);
    if (dynamic_cast<NSButton*>(&view)) return make_button_peer(core, view);
    if (dynamic_cast<NSTextField*>(&view)) return make_text_field_peer(core, view);
    if (dynamic_cast<NSTextView*>(&view)) return make_text_view_peer(core, view);
    if (dynamic_cast<NSBox*>(&view)) return make_box_peer(core, view);
    if (dynamic_cast<NSScrollView*>(&view)) return make_scroll_view_peer(core, view);
    if (dynamic_cast<NSTabView*>(&view)) return make_tab_view_peer(core, view);
    if (dynamic_cast<SFAuthorizationView*>(&view)) return make_padlock_peer(core, view);
    return std::make_shared<ViewPeer>(core, view);
}

}  // namespace platform::appkit_qt
