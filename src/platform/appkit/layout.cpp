// Constraints on views and the layout pass that turns them into frames.
#include <algorithm>
#include <stdexcept>

#include "platform/appkit/layout_constraint.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using runtime::ClassBuilder;

// ---------------------------------------------------------------- NSLayoutConstraint

const runtime::Class& NSLayoutConstraint::runtime_class() {
    static const runtime::Class& cls =
        ClassBuilder<NSLayoutConstraint>("NSLayoutConstraint", runtime::Object::runtime_class())
            .class_method("constraintWithItem:attribute:relatedBy:toItem:attribute:multiplier:constant:",
                          [](const runtime::Class&, const std::shared_ptr<NSView>& item1, NSLayoutAttribute a1, NSLayoutRelation r,
                             const std::shared_ptr<NSView>& item2, NSLayoutAttribute a2, double m, double c) {
                              return constraintWithItem(item1, a1, r, item2, a2, m, c);
                          })
            .method("firstItem", &NSLayoutConstraint::firstItem)
            .method("firstAttribute", &NSLayoutConstraint::firstAttribute)
            .method("relation", &NSLayoutConstraint::relation)
            .method("secondItem", &NSLayoutConstraint::secondItem)
            .method("secondAttribute", &NSLayoutConstraint::secondAttribute)
            .method("multiplier", &NSLayoutConstraint::multiplier)
            .property("constant", &NSLayoutConstraint::constant, &NSLayoutConstraint::setConstant)
            .property("priority", &NSLayoutConstraint::priority, &NSLayoutConstraint::setPriority)
            .property("identifier", &NSLayoutConstraint::identifier, &NSLayoutConstraint::setIdentifier)
            .build();
    return cls;
}

namespace {

bool is_location(NSLayoutAttribute a) { return a != NSLayoutAttributeWidth && a != NSLayoutAttributeHeight; }

}  // namespace

std::shared_ptr<NSLayoutConstraint> NSLayoutConstraint::constraintWithItem(const std::shared_ptr<NSView>& item1,
                                                                           NSLayoutAttribute attribute1, NSLayoutRelation relation,
                                                                           const std::shared_ptr<NSView>& item2,
                                                                           NSLayoutAttribute attribute2, CGFloat multiplier,
                                                                           CGFloat constant) {
    if (!item1) throw std::invalid_argument("a constraint needs a first item");
    if (attribute1 < NSLayoutAttributeLeft || attribute1 > NSLayoutAttributeBaseline)
        throw std::invalid_argument("a constraint needs an attribute of its first item");
    if (!item2 && is_location(attribute1))
        throw std::invalid_argument("a location attribute cannot be constrained to a constant: it needs a second item");
    if (item2 && (attribute2 < NSLayoutAttributeLeft || attribute2 > NSLayoutAttributeBaseline))
        throw std::invalid_argument("a constraint with a second item needs its attribute");
    if (relation < NSLayoutRelationLessThanOrEqual || relation > NSLayoutRelationGreaterThanOrEqual)
        throw std::invalid_argument("unknown layout relation");
    require_finite(multiplier, "constraint multiplier");
    require_finite(constant, "constraint constant");
    auto c = std::make_shared<NSLayoutConstraint>();
    c->first_item_ = item1;
    c->first_attribute_ = attribute1;
    c->relation_ = relation;
    c->second_item_ = item2;
    c->second_attribute_ = item2 ? attribute2 : NSLayoutAttributeNotAnAttribute;
    c->multiplier_ = multiplier;
    c->constant_ = constant;
    return c;
}

void NSLayoutConstraint::setConstant(CGFloat constant) {
    require_finite(constant, "constraint constant");
    if (constant == constant_) return;
    constant_ = constant;
    if (auto view = holder()) view->setNeedsLayout(true);
}

void NSLayoutConstraint::setPriority(NSLayoutPriority priority) {
    require_finite(priority, "constraint priority");
    priority_ = std::clamp(priority, 1.0f, NSLayoutPriorityRequired);
    if (auto view = holder()) view->setNeedsLayout(true);
}

// ---------------------------------------------------------------- NSView's constraints

void NSView::setTranslatesAutoresizingMaskIntoConstraints(bool on) {
    translates_mask_ = on;
    if (auto parent = superview()) parent->setNeedsLayout(true);
}

void NSView::addConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint) {
    if (!constraint) throw std::invalid_argument("addConstraint: needs a constraint");
    if (std::find(constraints_.begin(), constraints_.end(), constraint) != constraints_.end()) return;
    constraints_.push_back(constraint);
    constraint->set_holder(std::static_pointer_cast<NSView>(self()));
    setNeedsLayout(true);
}

void NSView::addConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints) {
    for (const auto& c : constraints) addConstraint(c);
}

void NSView::removeConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint) {
    auto it = std::find(constraints_.begin(), constraints_.end(), constraint);
    if (it == constraints_.end()) return;
    constraints_.erase(it);
    constraint->set_holder(nullptr);
    setNeedsLayout(true);
}

void NSView::setNeedsLayout(bool needs) { needs_layout_ = needs; }

void NSView::invalidateIntrinsicContentSize() {
    if (auto parent = superview()) parent->setNeedsLayout(true);
}

NSLayoutPriority NSView::contentHuggingPriorityForOrientation(NSLayoutConstraintOrientation o) const {
    return hugging_[o == NSLayoutConstraintOrientationVertical];
}
void NSView::setContentHuggingPriority_forOrientation(NSLayoutPriority p, NSLayoutConstraintOrientation o) {
    hugging_[o == NSLayoutConstraintOrientationVertical] = p;
    if (auto parent = superview()) parent->setNeedsLayout(true);
}
NSLayoutPriority NSView::contentCompressionResistancePriorityForOrientation(NSLayoutConstraintOrientation o) const {
    return compression_[o == NSLayoutConstraintOrientationVertical];
}
void NSView::setContentCompressionResistancePriority_forOrientation(NSLayoutPriority p, NSLayoutConstraintOrientation o) {
    compression_[o == NSLayoutConstraintOrientationVertical] = p;
    if (auto parent = superview()) parent->setNeedsLayout(true);
}

void NSView::layoutSubtreeIfNeeded() {
    // The solve itself comes with the constraint solver; until then frames stay as set.
    needs_layout_ = false;
    for (const auto& subview : subviews_) subview->layoutSubtreeIfNeeded();
}

}  // namespace platform::appkit
