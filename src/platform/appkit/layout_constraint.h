// An auto-layout constraint: item1.attribute1 relation multiplier × item2.attribute2 + constant,
// at a priority. The view that holds it solves it in its layout pass (layout.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/appkit/view.h"

namespace platform::appkit {

class NSLayoutConstraint : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    // constraintWithItem:attribute:relatedBy:toItem:attribute:multiplier:constant:
    static std::shared_ptr<NSLayoutConstraint> constraintWithItem(const std::shared_ptr<NSView>& item1, NSLayoutAttribute attribute1,
                                                                  NSLayoutRelation relation, const std::shared_ptr<NSView>& item2,
                                                                  NSLayoutAttribute attribute2, CGFloat multiplier, CGFloat constant);

    std::shared_ptr<NSView> firstItem() const { return first_item_.lock(); }
    NSLayoutAttribute firstAttribute() const { return first_attribute_; }
    NSLayoutRelation relation() const { return relation_; }
    std::shared_ptr<NSView> secondItem() const { return second_item_.lock(); }
    NSLayoutAttribute secondAttribute() const { return second_attribute_; }
    CGFloat multiplier() const { return multiplier_; }
    CGFloat constant() const { return constant_; }
    // A changed constant marks the view that holds the constraint as needing layout.
    void setConstant(CGFloat constant);
    NSLayoutPriority priority() const { return priority_; }
    void setPriority(NSLayoutPriority priority);
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

    // The view the constraint was added to, if any.
    std::shared_ptr<NSView> holder() const { return holder_.lock(); }
    void set_holder(const std::shared_ptr<NSView>& view) { holder_ = view; }

    // The relation as the layout log shows it, e.g.
    // "<NSButton: 0x…>.right == <NSButton: 0x…>.left - 10 @1000 (cancel)", the identifier last.
    std::string text() const;
    // Whether the layout pass has warned about this constraint; a change of its constant or
    // priority lets it warn again, as what it said may no longer hold.
    bool warned() const { return warned_; }
    void set_warned(bool warned) { warned_ = warned; }

private:
    std::weak_ptr<NSView> first_item_;
    std::weak_ptr<NSView> second_item_;
    NSLayoutAttribute first_attribute_ = NSLayoutAttributeNotAnAttribute;
    NSLayoutAttribute second_attribute_ = NSLayoutAttributeNotAnAttribute;
    NSLayoutRelation relation_ = NSLayoutRelationEqual;
    CGFloat multiplier_ = 1;
    CGFloat constant_ = 0;
    NSLayoutPriority priority_ = NSLayoutPriorityRequired;
    std::string identifier_;
    std::weak_ptr<NSView> holder_;
    bool warned_ = false;
    // When the constraint was last added to a view, counted across the process: a solve takes
    // constraints in this order, so that of two contradicting ones the later is dropped.
    std::uint64_t installed_ = 0;
    friend class NSView;
    // Marks the views whose solve uses the constraint: the holder and, for a constraint of the
    // holder alone (a fixed width), the holder's superview.
    void mark_containers() const;
};

}  // namespace platform::appkit
