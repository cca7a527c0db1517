// Views that hold others: boxes, scroll views and tab views.
#include <QAbstractScrollArea>
#include <QFrame>
#include <QGroupBox>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabBar>

#include "platform/appkit/box.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/tab_view.h"
#include "platform/appkit_qt/convert.h"
#include "platform/appkit_qt/peers.h"

namespace platform::appkit_qt {

using appkit::NSBox;
using appkit::NSScrollView;
using appkit::NSTabView;

namespace {

// A border drawn by the frame takes room from its contentsRect(), so whoever fits something inside
// the frame has to place it again after this call. An unlisted value shows no frame at all.
void show_border(QFrame& frame, NSUInteger border) {
    switch (border) {
        case appkit::NSLineBorder:
            frame.setFrameStyle(QFrame::Box | QFrame::Plain);
            frame.setLineWidth(1);
            break;
        case appkit::NSBezelBorder:
            frame.setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
            break;
        case appkit::NSGrooveBorder:
            frame.setFrameStyle(QFrame::Box | QFrame::Sunken);
            break;
        default:
            frame.setFrameStyle(QFrame::NoFrame);
            break;
    }
}

// ---------------------------------------------------------------- boxes

enum class BoxKind { Titled, Separator, Custom };

// Decides which widget class shows the box. make_widget() and fits() both rely on it, so a type
// moved to another kind here changes both the widget made and the moment it counts as unfit. A
// type that is neither separator, custom nor old style becomes a titled group box.
BoxKind kind_of(const NSBox& box) {
    if (box.boxType() == appkit::NSBoxSeparator) return BoxKind::Separator;
    if (box.boxType() == appkit::NSBoxCustom || box.boxType() == appkit::NSBoxOldStyle) return BoxKind::Custom;
    return BoxKind::Titled;
}

class BoxPeer final : public ViewPeer {
public:
    using ViewPeer::ViewPeer;
    NSBox& box() const { return static_cast<NSBox&>(view()); }

protected:
    QWidget* make_widget(QWidget* parent) override {
        kind_ = kind_of(box());
        if (kind_ == BoxKind::Titled) return new QGroupBox(parent);
        return new QFrame(parent);
    }

    // Compares the kind the widget was made for with the kind the model asks for now. Going from
    // NSBoxCustom to NSBoxOldStyle still fits, since both map to Custom; going from NSBoxCustom to
    // NSBoxSeparator does not, although both are shown by a QFrame.
    bool fits() const override { return kind_of(box()) == kind_; }

    // An empty name stands for all properties at once. The widget's class picks the branch:
    // QGroupBox does not derive from QFrame, so a titled box takes the first one, and separators
    // and custom boxes share the second, told apart by kind_.
    void show_property(std::string_view what) override {
        bool all = what.empty();
        if (auto* group = qobject_cast<QGroupBox*>(widget_.data())) {
            if (all || what == "title" || what == "titlePosition") {
                // The title line is the top one; a title placed elsewhere is not drawn.
                bool at_top = box().titlePosition() == appkit::NSAboveTop || box().titlePosition() == appkit::NSAtTop ||
                              box().titlePosition() == appkit::NSBelowTop;
                group->setTitle(at_top ? plain_title(box().title()) : QString());
            }
            if (all || what == "titleFont") group->setFont(qt_font(*box().titleFont()));
        } else if (auto* frame = qobject_cast<QFrame*>(widget_.data())) {
            if (kind_ == BoxKind::Separator && (all || what == "frame")) {
                CGSize size = box().frame().size;
                // The line runs along the longer side: 200 by 5 gives a horizontal line, 5 by 200
                // a vertical one, and a square counts as horizontal. This is why a change of
                // frame, not just of type, has to restyle a separator.
                frame->setFrameStyle((size.width >= size.height ? QFrame::HLine : QFrame::VLine) | QFrame::Sunken);
            }
            if (kind_ == BoxKind::Custom && (all || what == "borderType")) show_border(*frame, box().borderType());
        }
    }

private:
    BoxKind kind_ = BoxKind::Titled;
};

// ---------------------------------------------------------------- scroll views

// The frame of a scroll view holds its document: a table or a text view scrolls by itself
// (and a table shows its header), any other view goes into a scroll area of its own. The
// model's clip view and header view have no widgets.
class ScrollViewPeer final : public ViewPeer {
public:
    using ViewPeer::ViewPeer;
    ~ScrollViewPeer() override {
        // The document's peer is placed by this one: it must not outlive it.
        if (auto document = document_.lock())
            if (ViewPeer* peer = core().view_peer_of(*document); peer && peer->placed_by() == this)
                core().forget_tree(*document);
    }
    NSScrollView& scroll() const { return static_cast<NSScrollView&>(view()); }

    // Swaps the shown document for the model's current one. Nothing is done if the document is the
    // same and its peer is still placed by this one; a document whose peer is missing or placed by
    // another is presented afresh. The new document's peer either scrolls by itself or is wrapped
    // in area_.
    void present_subviews() override {
        auto document = scroll().documentView();
        ViewPeer* peer = document ? core().view_peer_of(*document) : nullptr;
        if (document == document_.lock() && (!document || (peer && peer->placed_by() == this))) return;
        // The old document's peer goes before its area, because a QScrollArea owns the widget set
        // in it and deletes that widget along with itself. The placed_by() test leaves alone a
        // document that another peer has taken over meanwhile.
        if (auto old = document_.lock())
            if (ViewPeer* old_peer = core().view_peer_of(*old); old_peer && old_peer->placed_by() == this)
                core().forget_tree(*old);
        if (area_) area_->deleteLater();
        // deleteLater() destroys the area only once control is back in the event loop, so the
        // pointer is cleared by hand; otherwise document_area() and place_child() would go on
        // using the old area.
        area_ = nullptr;
        document_ = document;
        if (!document) return;
        peer = core().present_view(*document, widget_, this);
        if (!peer->scroll_area()) {
            area_ = new QScrollArea(widget_);
            area_->setFrameStyle(QFrame::NoFrame);
            area_->setFocusPolicy(Qt::NoFocus);
            // setWidget() makes the area the parent and owner of the document's widget.
            area_->setWidget(peer->widget());
            // A child added to a parent that is already on screen stays hidden until it is shown.
            area_->show();
        }
        // A new area starts with Qt's own scroll bar policies, so the model's flags are applied
        // once area_ is settled; called earlier, this would miss the new area.
        show_scrollers();
        place_child(*peer);
    }

    // Fits the document inside the border. A document with its own scroll area simply fills the
    // room. Otherwise area_ fills it and the document's widget keeps the size the model gives it:
    // a document 500 high in an area 100 high is what makes the area scroll. The widget is resized
    // but not moved, since its position belongs to the area's scrolling.
    void place_child(ViewPeer& document) override {
        QRect inside = static_cast<QFrame*>(widget_.data())->contentsRect();
        if (QAbstractScrollArea* own = document.scroll_area()) {
            own->setGeometry(inside);
        } else if (area_) {
            area_->setGeometry(inside);
            document.widget()->resize(rect_in_superview(document.view()).size());
        }
    }

protected:
    QWidget* make_widget(QWidget* parent) override { return new QFrame(parent); }
    QWidget* container() const override { return nullptr; }

    void place_subviews() override {
        if (auto document = document_.lock())
            if (ViewPeer* peer = core().view_peer_of(*document)) place_child(*peer);
    }

    void show_property(std::string_view what) override {
        bool all = what.empty();
        if (all || what == "borderType") {
            show_border(*static_cast<QFrame*>(widget_.data()), scroll().borderType());
            // The new border changes the room inside: with a one pixel line a frame of 200 by 100
            // leaves 198 by 98 for the document, without a border the full 200 by 100.
            place_subviews();
        }
        // These two tests leave out `all`: a full refresh redraws just the border here, and
        // present_subviews() applies the scroller policies itself when it takes on a document.
        if (what == "documentView" || what == "contentView") present_subviews();
        if (what == "hasVerticalScroller" || what == "hasHorizontalScroller" || what == "autohidesScrollers") show_scrollers();
    }

private:
    // Weak, so that the peer does not keep a document alive that the model has let go.
    std::weak_ptr<appkit::NSView> document_;
    // Null while the document scrolls by itself or there is none; QPointer also clears it if Qt
    // destroys the area.
    QPointer<QScrollArea> area_;

    // The area whose scroll bars the user sees: the wrapper if there is one, else the document's
    // own. Null without a document or without a peer for it.
    QAbstractScrollArea* document_area() const {
        if (area_) return area_;
        auto document = document_.lock();
        ViewPeer* peer = document ? core().view_peer_of(*document) : nullptr;
        return peer ? peer->scroll_area() : nullptr;
    }

    // A scroller the model does not have stays off whatever autohidesScrollers says; that flag
    // only chooses between showing an existing one when needed and showing it all the time.
    void show_scrollers() {
        QAbstractScrollArea* area = document_area();
        if (!area) return;
        auto policy = [&](bool has) {
            if (!has) return Qt::ScrollBarAlwaysOff;
            return scroll().autohidesScrollers() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOn;
        };
        area->setVerticalScrollBarPolicy(policy(scroll().hasVerticalScroller()));
        area->setHorizontalScrollBarPolicy(policy(scroll().hasHorizontalScroller()));
    }
};

// ---------------------------------------------------------------- tab views

// A widget with a tab bar along the strip the tab view's type names and a panel behind the
// content; the selected item's view is a subview as in the model.
class TabViewPeer final : public ViewPeer {
public:
    using ViewPeer::ViewPeer;
    NSTabView& tab_view() const { return static_cast<NSTabView&>(view()); }

    void present_subviews() override {
        ViewPeer::present_subviews();
        // The panel fills the area behind the content, so it goes back to the bottom after the
        // subviews are presented, or it could cover the selected item's view.
        if (panel_) panel_->lower();
    }

protected:
    QWidget* make_widget(QWidget* parent) override {
        auto* widget = new QWidget(parent);
        panel_ = new QFrame(widget);
        panel_->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
        tabs_ = new QTabBar(widget);
        tabs_->setDrawBase(false);
        tabs_->setExpanding(false);
        tabs_->setFocusPolicy(Qt::NoFocus);
        // shared_from_this() needs a peer already held by a shared_ptr, so this cannot run from a
        // constructor. The handler keeps a weak pointer, so the connection does not prolong the
        // peer's life.
        std::weak_ptr<PeerBase> peer = shared_from_this();
        QObject::connect(tabs_, &QTabBar::currentChanged, [peer](int index) {
            auto self = std::static_pointer_cast<TabViewPeer>(peer.lock());
            // Changes made by show_tabs() are not the user's, and QTabBar reports -1 when its last
            // tab goes.
            if (!self || self->showing_ || index < 0) return;
            auto tab_view = self->view().self();
            self->deliver_input("choosing a tab", [&] { tab_view->send("selectTabViewItemAtIndex:", {Value(index)}); });
            // The delegate may have refused the change.
            if (auto still = std::static_pointer_cast<TabViewPeer>(peer.lock()); still && still->widget()) still->show_tabs();
        });
        return widget;
    }

    void place_subviews() override {
        ViewPeer::place_subviews();
        place_parts();
    }

    void show_property(std::string_view what) override {
        if (what.empty() || what == "tabViewItems" || what == "selectedTabViewItem" || what == "tabViewType") {
            show_tabs();
            place_parts();
        }
    }

private:
    QPointer<QTabBar> tabs_;
    QPointer<QFrame> panel_;
    bool showing_ = false;

    // Rebuilds the tabs in the order of tabViewItems(), so a tab's index is also the item's index
    // in the model, which the handler relies on. Signals are blocked because removing tabs, or
    // adding the first one to an empty bar, changes the current tab and would otherwise look like
    // a choice by the user.
    void show_tabs() {
        showing_ = true;
        QSignalBlocker block(tabs_);
        while (tabs_->count() > 0) tabs_->removeTab(0);
        for (const auto& item : tab_view().tabViewItems()) {
            int index = tabs_->addTab(plain_title(item->label()));
            tabs_->setTabToolTip(index, qstring(item->toolTip()));
        }
        NSInteger selected = tab_view().indexOfTabViewItem(tab_view().selectedTabViewItem());
        // NSNotFound is replaced by -1 before the cast, so it is not narrowed to an int.
        tabs_->setCurrentIndex(selected == appkit::NSNotFound ? -1 : static_cast<int>(selected));
        showing_ = false;
    }

    // Lays out the strip directly in widget coordinates, where y grows downwards: for a view 300
    // by 200 the bottom strip starts at 200 less the strip's height, the top one at 0.
    void place_parts() {
        CGSize size = tab_view().frame().size;
        int width = static_cast<int>(std::lround(size.width)), height = static_cast<int>(std::lround(size.height));
        int strip = static_cast<int>(appkit::kTabStripHeight);
        NSUInteger type = tab_view().tabViewType();
        // Relies on the types with tabs having the lowest values, NSRightTabsBezelBorder the last
        // of them. Types without tabs still pass through the default case, but with the bar
        // hidden.
        bool has_tabs = type <= appkit::NSRightTabsBezelBorder;
        tabs_->setVisible(has_tabs);
        switch (type) {
            case appkit::NSBottomTabsBezelBorder:
                tabs_->setShape(QTabBar::RoundedSouth);
                tabs_->setGeometry(0, height - strip, width, strip);
                break;
            case appkit::NSLeftTabsBezelBorder:
                tabs_->setShape(QTabBar::RoundedWest);
                tabs_->setGeometry(0, 0, strip, height);
                break;
            case appkit::NSRightTabsBezelBorder:
                tabs_->setShape(QTabBar::RoundedEast);
                tabs_->setGeometry(width - strip, 0, strip, height);
                break;
            default:
                tabs_->setShape(QTabBar::RoundedNorth);
                tabs_->setGeometry(0, 0, width, strip);
                break;
        }
        // contentRect() is in the tab view's own coordinates, so unlike the strip it has to be
        // converted.
        panel_->setGeometry(rect_in_widget(tab_view(), tab_view().contentRect()));
        panel_->setVisible(type != appkit::NSNoTabsNoBorder);
        panel_->lower();
    }
};

}  // namespace

// `box` must be an NSBox, since BoxPeer::box() casts without a check.
std::shared_ptr<ViewPeer> make_box_peer(PresenterCore& core, appkit::NSView& box) { return std::make_shared<BoxPeer>(core, box); }

std::shared_ptr<ViewPeer> make_scroll_view_peer(PresenterCore& core, appkit::NSView& scroll_view) {
    return std::make_shared<ScrollViewPeer>(core, scroll_view);
}

std::shared_ptr<ViewPeer> make_tab_view_peer(PresenterCore& core, appkit::NSView& tab_view) {
    return std::make_shared<TabViewPeer>(core, tab_view);
}

}  // namespace platform::appkit_qt
