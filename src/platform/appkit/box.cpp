/*
 * Keeps one content view laid out inside a titled frame. The constructor makes that view but does
 * not attach it; tile() does so when it first runs, then sets its frame to contentRect(). Setters
 * whose value enters that rectangle store it, call tile() and only then report the change, so
 * listeners find the new layout in place. Views added from outside are passed on to the content
 * view.
 */
#include "platform/appkit/box.h"

#include <algorithm>

#include "platform/runtime/binding.h"

namespace platform::appkit {

using runtime::Class;
using runtime::ClassBuilder;

const Class& NSBox::runtime_class() {
    // Here sizeToFit only tiles the content view again; the box keeps its own size.
    static const Class& cls =
        ClassBuilder<NSBox>("NSBox", NSView::runtime_class())
            .property("title", &NSBox::title, &NSBox::setTitle)
            .property("titlePosition", &NSBox::titlePosition, &NSBox::setTitlePosition)
            .property("titleFont", &NSBox::titleFont, &NSBox::setTitleFont)
            .property("boxType", &NSBox::boxType, &NSBox::setBoxType)
            .property("borderType", &NSBox::borderType, &NSBox::setBorderType)
            .property("contentViewMargins", &NSBox::contentViewMargins, &NSBox::setContentViewMargins)
            .property("contentView", &NSBox::contentView, &NSBox::setContentView)
            .method("titleRect", &NSBox::titleRect)
            .method("sizeToFit", [](NSBox& box) { box.tile(); })
            .build();
    return cls;
}

NSBox::NSBox() : NSBox(CGRectZero) {}

NSBox::NSBox(CGRect frame) : NSView(frame), content_view_(std::make_shared<NSView>()) { defer_children(); }

std::shared_ptr<NSView> NSBox::contentView() const {
    subviews();  // attaches the content view made by the constructor
    return content_view_;
}

// A separator, an empty title or any position outside these three takes no title line, and
// contentRect() then reserves no height for one.
bool NSBox::shows_title_at_top() const {
    return box_type_ != NSBoxSeparator && !title_.empty() &&
           (title_position_ == NSAboveTop || title_position_ == NSAtTop || title_position_ == NSBelowTop);
}

CGRect NSBox::titleRect() const {
    if (!shows_title_at_top()) return CGRectZero;
    CGSize size = frame().size;
    return isFlipped() ? CGRectMake(0, 0, size.width, kBoxTitleHeight) : CGRectMake(0, size.height - kBoxTitleHeight, size.width, kBoxTitleHeight);
}

// With a title line of 16 and margins of 5, a 200 by 100 box gives a content view of 190 by 74, at
// y 21 when flipped and 5 when not. A box smaller than its margins gives zero, not a negative
// size.
CGRect NSBox::contentRect() const {
    CGSize size = frame().size;
    double top = shows_title_at_top() ? kBoxTitleHeight : 0;
    double width = std::max(0.0, size.width - 2 * margins_.width);
    double height = std::max(0.0, size.height - top - 2 * margins_.height);
    double y = isFlipped() ? top + margins_.height : margins_.height;
    return CGRectMake(margins_.width, y, width, height);
}

void NSBox::tile() {
    if (!content_view_) return;
    if (content_view_->superview().get() != this) NSView::addSubview(content_view_);
    content_view_->setFrame(contentRect());
}

void NSBox::addSubview(const Ref& view) {
    // The content view must go to the base class, or it would be added to itself.
    if (view && view == content_view_) return NSView::addSubview(view);
    tile();
    if (!content_view_) return NSView::addSubview(view);
    content_view_->addSubview(view);
}

void NSBox::frame_size_changed(CGSize old_size) {
    NSView::frame_size_changed(old_size);
    tile();
}

void NSBox::setContentView(const std::shared_ptr<NSView>& view) {
    if (view == content_view_) return;
    // The old view is detached only while it is still this box's child; one that has moved to
    // another parent stays there.
    if (content_view_ && content_view_->superview().get() == this) content_view_->removeFromSuperview();
    content_view_ = view;
    tile();
    changed("contentView");
}

void NSBox::setTitle(std::string title) {
    if (title == title_) return;
    title_ = std::move(title);
    tile();
    changed("title");
}

void NSBox::setTitlePosition(NSTitlePosition position) {
    title_position_ = position;
    tile();
    changed("titlePosition");
}

void NSBox::setTitleFont(const std::shared_ptr<NSFont>& font) {
    // The font is never null after this. No tiling is needed, since the title line's height does
    // not depend on the font.
    title_font_ = font ? font : NSFont::systemFontOfSize(kSmallSystemFontSize);
    changed("titleFont");
}

void NSBox::setBoxType(NSUInteger type) {
    box_type_ = type;
    tile();
    changed("boxType");
}

void NSBox::setBorderType(NSUInteger type) {
    border_type_ = type;
    changed("borderType");
}

void NSBox::setContentViewMargins(CGSize margins) {
    require_finite(margins, "content view margins");
    margins_ = margins;
    tile();
    changed("contentViewMargins");
}

}  // namespace platform::appkit
