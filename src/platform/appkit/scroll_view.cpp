/*
 * Shows part of a document view through a clip view whose bounds origin is the scroll position. A
 * new document goes from the scroll view to its clip view, which adopts it as a subview and
 * scrolls back to zero; NSScrollView::tile() then shares out the area between header, clip view
 * and scrollers. Changes of size, border or scrollers end in tile() too. The clip view exists from
 * construction but becomes a subview later, when tile() first runs, so methods that need it in
 * place call subviews() beforehand.
 */
#include "platform/appkit/scroll_view.h"

#include <algorithm>
#include <stdexcept>

#include "platform/appkit/table_view.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using runtime::Class;
using runtime::ClassBuilder;

// ---------------------------------------------------------------- NSClipView

const Class& NSClipView::runtime_class() {
    static const Class& cls = ClassBuilder<NSClipView>("NSClipView", NSView::runtime_class())
                                  .property("documentView", &NSClipView::documentView, &NSClipView::setDocumentView)
                                  .method("documentVisibleRect", &NSClipView::documentVisibleRect)
                                  .method("documentRect", &NSClipView::documentRect)
                                  .method("scrollToPoint:", &NSClipView::scrollToPoint)
                                  .build();
    return cls;
}

// Taking the document's orientation keeps y running the same way in both views; without a document
// the clip view is unflipped.
bool NSClipView::isFlipped() const {
    auto document = documentView();
    return document && document->isFlipped();
}

void NSClipView::setDocumentView(const std::shared_ptr<NSView>& view) {
    auto old = documentView();
    // Setting the same document again returns here, so the scroll position survives.
    if (view == old) return;
    // The old document is detached only while it is still a child of this view; it may have been
    // moved to another parent since.
    if (old && old->superview().get() == this) old->removeFromSuperview();
    document_ = view;
    if (view) addSubview(view);
    // The offset belonged to the previous document, so the new one starts at its origin.
    setBoundsOrigin(CGPointZero);
    fit_document();
    changed("documentView");
}

// A table lays itself out again for the clip view's new size; other documents keep the frame they
// have.
void NSClipView::fit_document() {
    if (auto table = std::dynamic_pointer_cast<NSTableView>(documentView())) table->tile();
}

void NSClipView::frame_size_changed(CGSize old_size) {
    NSView::frame_size_changed(old_size);
    fit_document();
}

// The clip view's bounds are converted to the document's coordinates and cut to the document. With
// an unscaled document 60 high at the origin of a clip view 100 high, the result is 60 high.
// Without a document the bounds come back as they are.
CGRect NSClipView::documentVisibleRect() const {
    auto document = documentView();
    CGRect visible = bounds();
    if (!document) return visible;
    return CGRectIntersection(convertRect_toView(visible, document.get()), document->bounds());
}

CGRect NSClipView::documentRect() const {
    auto document = documentView();
    return document ? document->frame() : CGRectZero;
}

void NSClipView::scrollToPoint(CGPoint point) { setBoundsOrigin(point); }

// ---------------------------------------------------------------- NSScrollView

const Class& NSScrollView::runtime_class() {
    static const Class& cls =
        ClassBuilder<NSScrollView>("NSScrollView", NSView::runtime_class())
            .property("contentView", &NSScrollView::contentView, &NSScrollView::setContentView)
            .property("documentView", &NSScrollView::documentView, &NSScrollView::setDocumentView)
            .method("documentVisibleRect", &NSScrollView::documentVisibleRect)
            .method("contentSize", &NSScrollView::contentSize)
            .property("hasVerticalScroller", &NSScrollView::hasVerticalScroller, &NSScrollView::setHasVerticalScroller)
            .property("hasHorizontalScroller", &NSScrollView::hasHorizontalScroller, &NSScrollView::setHasHorizontalScroller)
            .property("autohidesScrollers", &NSScrollView::autohidesScrollers, &NSScrollView::setAutohidesScrollers)
            .property("borderType", &NSScrollView::borderType, &NSScrollView::setBorderType)
            .property("drawsBackground", &NSScrollView::drawsBackground, &NSScrollView::setDrawsBackground)
            .property("backgroundColor", &NSScrollView::backgroundColor, &NSScrollView::setBackgroundColor)
            .method("tile", &NSScrollView::tile)
            .build();
    return cls;
}

NSScrollView::NSScrollView() : NSScrollView(CGRectZero) {}

// Children wait for attach_children(), since an object cannot hand out a shared pointer to itself
// while its constructor runs.
NSScrollView::NSScrollView(CGRect frame) : NSView(frame) { defer_children(); }

std::shared_ptr<NSClipView> NSScrollView::contentView() const {
    subviews();  // attaches the clip view made by the constructor
    return clip_;
}

void NSScrollView::setContentView(const std::shared_ptr<NSClipView>& clip) {
    // Checked before anything is touched: the other methods use clip_ without a null test.
    if (!clip) throw std::invalid_argument("a scroll view needs a clip view");
    if (clip == clip_) return;
    // This shared pointer keeps the document alive during the exchange, as a clip view refers to
    // its document weakly.
    auto document = clip_->documentView();
    clip_->removeFromSuperview();
    clip_ = clip;
    // A clip view that brings its own document keeps it; otherwise the old document moves over.
    if (document && !clip_->documentView()) clip_->setDocumentView(document);
    tile();
    changed("contentView");
}

std::shared_ptr<NSView> NSScrollView::documentView() const { return clip_->documentView(); }

void NSScrollView::setDocumentView(const std::shared_ptr<NSView>& view) {
    subviews();
    clip_->setDocumentView(view);
    // The new document may be a table with a header, or replace one, which changes the clip view's
    // height.
    tile();
    changed("documentView");
}

CGRect NSScrollView::documentVisibleRect() const { return clip_->documentVisibleRect(); }

CGSize NSScrollView::contentSize() const {
    subviews();
    return clip_->frame().size;
}

// Starts from the whole frame and takes off the border, the scrollers and the header in turn. For
// a 200 × 100 frame without border or scrollers and a header h high, the clip view gets (0, 0,
// 200, 100 − h) and the header (0, 100 − h, 200, h). Each size stops at zero, so a tiny frame
// gives no negative sizes.
void NSScrollView::tile() {
    if (clip_->superview().get() != this) NSView::addSubview(clip_);
    CGSize size = frame().size;
    double border = border_ == NSNoBorder ? 0 : kScrollViewBorderWidth;
    double x = border, y = border;
    double width = std::max(0.0, size.width - 2 * border - (vertical_ ? kScrollerWidth : 0));
    double height = std::max(0.0, size.height - 2 * border);
    if (horizontal_) {  // along the bottom edge, the low y of this unflipped view
        y += kScrollerWidth;
        height = std::max(0.0, height - kScrollerWidth);
    }
    // A table's header sits above the clip view, at the top of the area.
    std::shared_ptr<NSView> header;
    if (auto table = std::dynamic_pointer_cast<NSTableView>(documentView())) header = table->headerView();
    // The previous table's header leaves unless it has already moved to another parent.
    if (header_ && header_ != header && header_->superview().get() == this) header_->removeFromSuperview();
    header_ = header;
    if (header_) {
        // In a low area the header takes all the height there is and the clip view gets zero.
        double h = std::min(kTableHeaderHeight, height);
        height -= h;
        if (header_->superview().get() != this) NSView::addSubview(header_);
        header_->setFrame(CGRectMake(x, y + height, width, h));
    }
    clip_->setFrame(CGRectMake(x, y, width, height));
}

void NSScrollView::frame_size_changed(CGSize old_size) {
    NSView::frame_size_changed(old_size);
    tile();
}

void NSScrollView::setHasVerticalScroller(bool has) {
    vertical_ = has;
    tile();
    changed("hasVerticalScroller");
}

void NSScrollView::setHasHorizontalScroller(bool has) {
    horizontal_ = has;
    tile();
    changed("hasHorizontalScroller");
}

// No new tiling here: tile() makes room by the two scroller flags alone.
void NSScrollView::setAutohidesScrollers(bool autohides) {
    autohides_ = autohides;
    changed("autohidesScrollers");
}

void NSScrollView::setBorderType(NSUInteger type) {
    border_ = type;
    // Every type but NSNoBorder takes the same width in tile().
    tile();
    changed("borderType");
}

void NSScrollView::setDrawsBackground(bool draws) {
    draws_background_ = draws;
    changed("drawsBackground");
}

void NSScrollView::setBackgroundColor(const std::shared_ptr<NSColor>& color) {
    background_color_ = color;
    changed("backgroundColor");
}

}  // namespace platform::appkit
