// A box: a titled frame around a content view. The content view is tiled inside the box,
// below its title line (kBoxTitleHeight) and within its margins (kBoxContentMargin), and
// follows every change of the box's size or title; views added to the box go into it.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/font.h"
#include "platform/appkit/view.h"

namespace platform::appkit {

class NSBox : public NSView {
    TESSALY_RUNTIME_CLASS
public:
    NSBox();
    explicit NSBox(CGRect frame);

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    NSTitlePosition titlePosition() const { return title_position_; }
    void setTitlePosition(NSTitlePosition position);
    std::shared_ptr<NSFont> titleFont() const { return title_font_; }
    void setTitleFont(const std::shared_ptr<NSFont>& font);
    NSUInteger boxType() const { return box_type_; }
    void setBoxType(NSUInteger type);
    NSUInteger borderType() const { return border_type_; }
    void setBorderType(NSUInteger type);
    CGSize contentViewMargins() const { return margins_; }
    void setContentViewMargins(CGSize margins);

    std::shared_ptr<NSView> contentView() const;
    // Replaces the content view (nullptr leaves the box empty) and tiles the new one.
    void setContentView(const std::shared_ptr<NSView>& view);
    // Where the content view goes, in the box's own coordinates.
    CGRect contentRect() const;
    // The title line: the top part of the box when it shows a title at the top.
    CGRect titleRect() const;
    // Puts the content view at contentRect().
    void tile();
    // Views go into the content view; the content view itself into the box.
    void addSubview(const Ref& view) override;

protected:
    void frame_size_changed(CGSize old_size) override;
    void attach_children() override { tile(); }

private:
    std::string title_ = "Title";
    NSTitlePosition title_position_ = NSAtTop;
    std::shared_ptr<NSFont> title_font_ = NSFont::systemFontOfSize(kSmallSystemFontSize);
    NSUInteger box_type_ = NSBoxPrimary;
    NSUInteger border_type_ = NSBezelBorder;
    CGSize margins_{kBoxContentMargin, kBoxContentMargin};
    std::shared_ptr<NSView> content_view_;
    bool shows_title_at_top() const;
};

}  // namespace platform::appkit
