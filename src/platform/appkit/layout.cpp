// Constraints on views and the layout pass that turns them into frames.
//
// Each view that needs layout solves the constraints it holds: those among its subviews, and
// those that join views further down (a constraint lives on the nearest common ancestor of
// the views it joins). Usually that is one small system per view, over its direct subviews.
// When a view's constraints name a view below its direct subviews, the views in between join
// its solve with their own constraints, as one system, and their subviews are placed by it.
// The view's own edges and the frames of subviews that translate their autoresizing masks are
// numbers, the edges of the other subviews are the unknowns. The solve works in a y-down space
// whose origin is the view's visible top-left corner, whatever the view's flipping, and the
// frames are written back in each container's own convention. What the constraints leave open
// is settled by fallbacks: the intrinsic size (at the view's hugging and compression-resistance
// priorities, weighed with the constraints of those priorities), then, below every priority a
// constraint can have, the current size, then the current origin. Parents are solved before
// their subviews, so every view is laid out in its final size.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "platform/appkit/layout_constraint.h"
#include "platform/services/log.h"
#include "platform/runtime/binding.h"
#include "platform/solver/solver.h"

namespace platform::appkit {

using namespace platform::services;

using runtime::ClassBuilder;

namespace {

bool is_location(NSLayoutAttribute a) { return a != NSLayoutAttributeWidth && a != NSLayoutAttributeHeight; }

const char* attribute_name(NSLayoutAttribute a) {
    switch (a) {
        case NSLayoutAttributeLeft:
            return "left";
        case NSLayoutAttributeRight:
            return "right";
        case NSLayoutAttributeTop:
            return "top";
        case NSLayoutAttributeBottom:
            return "bottom";
        case NSLayoutAttributeLeading:
            return "leading";
        case NSLayoutAttributeTrailing:
            return "trailing";
        case NSLayoutAttributeWidth:
            return "width";
        case NSLayoutAttributeHeight:
            return "height";
        case NSLayoutAttributeCenterX:
            return "centerX";
        case NSLayoutAttributeCenterY:
            return "centerY";
        case NSLayoutAttributeBaseline:
            return "baseline";
        case NSLayoutAttributeNotAnAttribute:
            break;
    }
    return "none";
}

// The shortest text that reads back as the same number ("10", "0.5").
std::string number_text(double v) {
    if (v == 0) return "0";
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Layout problems are the program's, not the user's: they go to the system log as warnings.
void warn(const std::string& text) { NSLog("WARN layout: " + text); }

}  // namespace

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

void NSLayoutConstraint::mark_containers() const {
    auto view = holder();
    if (!view) return;
    view->setNeedsLayout(true);
    if (auto parent = view->superview()) parent->setNeedsLayout(true);
}

void NSLayoutConstraint::setConstant(CGFloat constant) {
    require_finite(constant, "constraint constant");
    if (constant == constant_) return;
    constant_ = constant;
    warned_ = false;
    mark_containers();
}

void NSLayoutConstraint::setPriority(NSLayoutPriority priority) {
    require_finite(priority, "constraint priority");
    priority_ = std::clamp(priority, 1.0f, NSLayoutPriorityRequired);
    warned_ = false;
    mark_containers();
}

std::string NSLayoutConstraint::text() const {
    auto side = [](const std::shared_ptr<NSView>& view, NSLayoutAttribute attribute) {
        return (view ? view->describe() : std::string("(gone)")) + "." + attribute_name(attribute);
    };
    static const char* const relations[] = {" <= ", " == ", " >= "};
    std::string s = side(firstItem(), first_attribute_) + relations[relation_ + 1];
    if (second_attribute_ != NSLayoutAttributeNotAnAttribute) {
        s += side(secondItem(), second_attribute_);
        if (multiplier_ != 1) s += " * " + number_text(multiplier_);
        if (constant_ != 0) s += (constant_ < 0 ? " - " : " + ") + number_text(std::fabs(constant_));
    } else {
        s += number_text(constant_);
    }
    s += " @" + number_text(priority_);
    if (!identifier_.empty()) s += " (" + identifier_ + ")";
    return s;
}

// ---------------------------------------------------------------- NSView's constraints

void NSView::setTranslatesAutoresizingMaskIntoConstraints(bool on) {
    translates_mask_ = on;
    if (auto parent = superview()) parent->setNeedsLayout(true);
}

void NSView::addConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint) {
    if (!constraint) throw std::invalid_argument("addConstraint: needs a constraint");
    if (std::find(constraints_.begin(), constraints_.end(), constraint) != constraints_.end()) return;
    if (auto other = constraint->holder(); other && other.get() != this) other->removeConstraint(constraint);
    static std::uint64_t installations = 0;
    constraints_.push_back(constraint);
    constraint->installed_ = ++installations;
    constraint->set_holder(std::static_pointer_cast<NSView>(self()));
    constraint->mark_containers();
}

void NSView::addConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints) {
    for (const auto& c : constraints) addConstraint(c);
}

void NSView::removeConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint) {
    auto it = std::find(constraints_.begin(), constraints_.end(), constraint);
    if (it == constraints_.end()) return;
    constraint->mark_containers();
    constraints_.erase(it);
    constraint->set_holder(nullptr);
}

void NSView::forget_constraints_of(const NSView& leaving) {
    auto relates = [&](const std::shared_ptr<NSLayoutConstraint>& c) {
        auto first = c->firstItem();
        auto second = c->secondItem();
        return (first && first->isDescendantOf(leaving)) || (second && second->isDescendantOf(leaving));
    };
    auto keep = std::stable_partition(constraints_.begin(), constraints_.end(), [&](const auto& c) { return !relates(c); });
    if (keep == constraints_.end()) return;
    for (auto it = keep; it != constraints_.end(); ++it) (*it)->set_holder(nullptr);
    constraints_.erase(keep, constraints_.end());
    setNeedsLayout(true);
}

void NSView::setNeedsLayout(bool needs) {
    if (needs == needs_layout_) return;
    needs_layout_ = needs;
    if (needs) changed("needsLayout");
}

void NSView::invalidateIntrinsicContentSize() {
    if (auto parent = superview()) parent->setNeedsLayout(true);
}

namespace {

NSLayoutPriority checked_priority(NSLayoutPriority p, const char* what) {
    require_finite(p, what);
    return std::clamp(p, 1.0f, NSLayoutPriorityRequired);
}

}  // namespace

NSLayoutPriority NSView::contentHuggingPriorityForOrientation(NSLayoutConstraintOrientation o) const {
    return hugging_[o == NSLayoutConstraintOrientationVertical];
}
void NSView::setContentHuggingPriority_forOrientation(NSLayoutPriority p, NSLayoutConstraintOrientation o) {
    hugging_[o == NSLayoutConstraintOrientationVertical] = checked_priority(p, "content hugging priority");
    if (auto parent = superview()) parent->setNeedsLayout(true);
}
NSLayoutPriority NSView::contentCompressionResistancePriorityForOrientation(NSLayoutConstraintOrientation o) const {
    return compression_[o == NSLayoutConstraintOrientationVertical];
}
void NSView::setContentCompressionResistancePriority_forOrientation(NSLayoutPriority p, NSLayoutConstraintOrientation o) {
    compression_[o == NSLayoutConstraintOrientationVertical] = checked_priority(p, "compression resistance priority");
    if (auto parent = superview()) parent->setNeedsLayout(true);
}

// ---------------------------------------------------------------- the layout pass

void NSView::layoutSubtreeIfNeeded() {
    // A view's constraints may join views below its subviews; the containers between take
    // part in its solve, which then places their subviews too.
    std::vector<NSView*> group = solve_group();
    bool needed = std::any_of(group.begin(), group.end(), [](const NSView* v) { return v->needs_layout_; });
    if (needed) {
        // Held: a presenter told of a new frame may take a view of the group out of the tree.
        std::vector<Ref> held;
        held.reserve(group.size() - 1);
        for (std::size_t i = 1; i < group.size(); ++i) held.push_back(std::static_pointer_cast<NSView>(group[i]->self()));
        for (NSView* member : group) member->needs_layout_ = false;
        solve_constraints(group);
        // Their subviews are placed by this solve, in their final frames.
        for (std::size_t i = 1; i < group.size(); ++i) group[i]->needs_layout_ = false;
    }
    // Solving gives the subviews their final sizes, so their own subviews come after. A copy,
    // as a presenter told of a frame may change the tree while it is walked.
    std::vector<Ref> children = subviews();
    for (const auto& child : children) child->layoutSubtreeIfNeeded();
}

std::vector<NSView*> NSView::solve_group() {
    std::vector<NSView*> group{this};
    // A view that a member's constraint names below the member's direct subviews brings in
    // every view between them; what they hold is looked at in turn.
    for (std::size_t i = 0; i < group.size(); ++i) {
        NSView* member = group[i];
        for (const auto& c : member->constraints_) {
            for (const std::shared_ptr<NSView>& item : {c->firstItem(), c->secondItem()}) {
                if (!item || item.get() == member) continue;
                auto parent = item->superview();
                if (!parent || parent.get() == member || !item->isDescendantOf(*member)) continue;
                for (; parent && parent.get() != member; parent = parent->superview())
                    if (std::find(group.begin(), group.end(), parent.get()) == group.end()) group.push_back(parent.get());
            }
        }
    }
    if (group.size() > 2) {
        // Parents before their subviews: each is placed in the frame its parent gives it.
        auto depth = [this](const NSView* v) {
            int d = 0;
            for (auto p = v->superview(); p && p.get() != this; p = p->superview()) ++d;
            return d;
        };
        std::stable_sort(group.begin() + 1, group.end(), [&](const NSView* a, const NSView* b) { return depth(a) < depth(b); });
    }
    return group;
}

namespace {

// The solver ranks priorities strictly and sums the errors within one. The size and origin
// fallbacks must give way to every constraint and intrinsic size (whose priorities are floats
// from 1 up), and a size is kept before an origin: they sit at 1 and just above it, and a
// priority of 1 is moved above both, still below the next float (1 + 2^-23).
constexpr double kOriginFallbackPriority = 1;
constexpr double kSizeFallbackPriority = 1 + 0x1p-25;
double solver_priority(double priority) { return priority <= 1 ? 1 + 0x1p-24 : priority; }

using solver::Expression;
using solver::Variable;

// One view's edges in the container's layout space: numbers for a view whose frame is known,
// the solve's variables for a view the constraints place.
struct Edges {
    const NSView* view = nullptr;
    Expression left, top, width, height;

    Expression attribute(NSLayoutAttribute a) const {
        switch (a) {
            case NSLayoutAttributeLeft:
            case NSLayoutAttributeLeading:
                return left;
            case NSLayoutAttributeRight:
            case NSLayoutAttributeTrailing:
                return left + width;
            case NSLayoutAttributeTop:
                return top;
            case NSLayoutAttributeBottom:
                return top + height;
            case NSLayoutAttributeWidth:
                return width;
            case NSLayoutAttributeHeight:
                return height;
            case NSLayoutAttributeCenterX:
                return left + width / 2;
            case NSLayoutAttributeCenterY:
                return top + height / 2;
            case NSLayoutAttributeBaseline: {
                // A view without text has its baseline at its bottom edge.
                double offset = view->baselineOffsetFromTop();
                return std::isfinite(offset) && offset >= 0 ? top + offset : top + height;
            }
            case NSLayoutAttributeNotAnAttribute:
                break;
        }
        throw std::invalid_argument("a constraint names no attribute");
    }
};

struct Placed {
    NSView::Ref view;  // held: a presenter told of a new frame may take the view out of the tree
    NSView::Ref container;
    // Whether the container's frame is known before the solve (the view being laid out, or a
    // container that keeps its frame), so that its subviews convert through its bounds.
    bool known_container;
    Variable left, top, width, height;  // in the container's layout space
};

// A subview's frame in the container's layout space, and back.
CGRect to_layout_space(const NSView& container, CGRect frame) {
    CGRect b = container.bounds();
    double y = container.isFlipped() ? frame.origin.y - b.origin.y
                                     : b.origin.y + b.size.height - frame.origin.y - frame.size.height;
    return CGRect{{frame.origin.x - b.origin.x, y}, frame.size};
}

CGRect from_layout_space(const NSView& container, CGRect r) {
    CGRect b = container.bounds();
    double y = container.isFlipped() ? b.origin.y + r.origin.y : b.origin.y + b.size.height - r.origin.y - r.size.height;
    return CGRect{{b.origin.x + r.origin.x, y}, r.size};
}

solver::Relation relation_of(NSLayoutRelation r) {
    switch (r) {
        case NSLayoutRelationLessThanOrEqual:
            return solver::Relation::less_or_equal;
        case NSLayoutRelationGreaterThanOrEqual:
            return solver::Relation::greater_or_equal;
        case NSLayoutRelationEqual:
            break;
    }
    return solver::Relation::equal;
}

// Whether two expressions have the same terms: the same variables with the same coefficients,
// in the same order.
bool same_terms(const Expression& a, const Expression& b) {
    return std::equal(a.terms().begin(), a.terms().end(), b.terms().begin(), b.terms().end(),
                      [](const solver::Term& x, const solver::Term& y) { return x.variable.same(y.variable) && x.coefficient == y.coefficient; });
}

}  // namespace

// A view's last solve. When the next pass writes the same constraints over the same
// variables, differing only in their numbers (the view resized, a kept frame, a label's
// intrinsic size, a constraint's constant), the solver goes on from its last solution with the
// numbers changed (dual simplex) instead of starting from scratch.
struct LayoutMemo {
    struct Row {
        solver::Constraint constraint;
        Expression difference;  // its lhs - rhs, to compare with the next pass's
    };
    std::vector<const NSView*> placed;  // compared by address, never followed
    std::vector<std::array<Variable, 4>> variables;  // left, top, width, height of each
    Variable width{"width"}, height{"height"};       // the view's own size, pinned
    std::vector<Row> rows;                           // in the order added
    solver::Solver solver;

    // Whether `next` is this memo's system but for numbers.
    bool same_but_numbers(const LayoutMemo& next) const {
        return std::equal(rows.begin(), rows.end(), next.rows.begin(), next.rows.end(), [](const Row& a, const Row& b) {
            return a.constraint.relation() == b.constraint.relation() && a.constraint.priority() == b.constraint.priority() &&
                   same_terms(a.difference, b.difference);
        });
    }
};

void NSView::solve_constraints(const std::vector<NSView*>& group) {
    bool anything = false;
    for (const NSView* member : group) {
        const std::vector<Ref>& children = member->subviews();
        if (!member->constraints_.empty() || std::any_of(children.begin(), children.end(), [](const Ref& c) { return !c->translates_mask_; }))
            anything = true;
    }
    if (!anything) return;

    // The variables of the last solve serve again where they stand for the same views.
    const LayoutMemo* last = layout_memo_.get();
    auto next = std::make_shared<LayoutMemo>();
    if (last) {
        next->width = last->width;
        next->height = last->height;
    }

    // Every view of the group and their subviews, in the solve's space: the layout space of
    // this view. A subview's edges there are its container's plus its own in the container's
    // layout space, so that a container the solve places carries its subviews along. This
    // view's size is pinned (first, so that what contradicts it is refused), not written as
    // numbers: a resize then changes two constants.
    std::unordered_map<const NSView*, Edges> edges;
    edges.emplace(this, Edges{this, 0.0, 0.0, next->width, next->height});
    std::vector<Placed> placed;
    for (NSView* member : group) {
        const Edges box = edges.at(member);
        bool known = member == this || member->translates_mask_;
        auto in_solve = [&](Expression left, Expression top) {
            if (member != this) {
                left = box.left + left;
                top = box.top + top;
            }
            return std::pair{left, top};
        };
        for (const auto& child : member->subviews()) {
            if (child->translates_mask_) {
                CGRect f = child->frame_;
                Expression left, top;
                if (known) {
                    CGRect r = to_layout_space(*member, f);
                    std::tie(left, top) = in_solve(r.origin.x, r.origin.y);
                } else {
                    CGRect b = member->bounds();
                    Expression local_top = member->isFlipped() ? Expression(f.origin.y - b.origin.y)
                                                               : box.height + (b.origin.y - f.origin.y - f.size.height);
                    std::tie(left, top) = in_solve(f.origin.x - b.origin.x, local_top);
                }
                edges.emplace(child.get(), Edges{child.get(), left, top, f.size.width, f.size.height});
            } else {
                std::size_t i = next->placed.size();
                std::array<Variable, 4> v = last && i < last->placed.size() && last->placed[i] == child.get()
                                                ? last->variables[i]
                                                : std::array{Variable("left"), Variable("top"), Variable("width"), Variable("height")};
                next->placed.push_back(child.get());
                next->variables.push_back(v);
                Placed p{child, std::static_pointer_cast<NSView>(member->self()), known, v[0], v[1], v[2], v[3]};
                auto [left, top] = in_solve(p.left, p.top);
                edges.emplace(child.get(), Edges{child.get(), left, top, p.width, p.height});
                placed.push_back(std::move(p));
            }
        }
    }
    auto edges_of = [&](const NSView* view) -> const Edges* {
        auto it = edges.find(view);
        return it == edges.end() ? nullptr : &it->second;
    };

    // The rows of the solve, in order, and the platform constraint each comes from (none for
    // the pins and the fallbacks).
    std::vector<NSLayoutConstraint*> origins;
    auto row = [&](const Expression& lhs, solver::Relation r, const Expression& rhs, double priority, NSLayoutConstraint* from) {
        next->rows.push_back({solver::Constraint(lhs, r, rhs, priority), lhs - rhs});
        origins.push_back(from);
    };
    row(next->width, solver::Relation::equal, frame_.size.width, solver::kRequired, nullptr);
    row(next->height, solver::Relation::equal, frame_.size.height, solver::kRequired, nullptr);
    auto add = [&](NSLayoutConstraint& c, const Edges& first, const Edges* second) {
        try {
            Expression lhs = first.attribute(c.firstAttribute());
            Expression rhs = second ? second->attribute(c.secondAttribute()) * c.multiplier() + c.constant() : Expression(c.constant());
            row(lhs, relation_of(c.relation()), rhs, solver_priority(c.priority()), &c);
        } catch (const std::invalid_argument& e) {
            // Numbers too large to combine: the constraint cannot be solved, the rest can.
            if (!c.warned()) warn(std::string("cannot solve ") + c.text() + " (" + e.what() + "); skipped");
            c.set_warned(true);
        }
    };
    // Which views a constraint relates, or false when one of them is gone.
    auto items = [](const NSLayoutConstraint& c, std::shared_ptr<NSView>& first, std::shared_ptr<NSView>& second) {
        first = c.firstItem();
        second = c.secondItem();
        bool has_second = c.secondAttribute() != NSLayoutAttributeNotAnAttribute;
        return first && (second || !has_second);
    };

    struct Use {
        NSLayoutConstraint* constraint;
        const Edges* first;
        const Edges* second;
    };
    std::vector<Use> uses;
    std::shared_ptr<NSView> first, second;
    for (NSView* member : group) {
        // Of the views the group holds, only those below the constraint's view are its to join.
        auto below = [&](const std::shared_ptr<NSView>& item) {
            return group.size() == 1 || item.get() == member || item->isDescendantOf(*member);
        };
        for (const auto& c : member->constraints_) {
            if (!items(*c, first, second)) continue;
            // A constraint of the view alone belongs to its superview's solve.
            if (first.get() == member && (!second || second.get() == member)) continue;
            const Edges* a = below(first) ? edges_of(first.get()) : nullptr;
            const Edges* b = second && below(second) ? edges_of(second.get()) : nullptr;
            if (!a || (second && !b)) {
                if (!c->warned())
                    warn("only constraints among " + member->describe() + " and the views below it are solved; skipped " + c->text());
                c->set_warned(true);
                continue;
            }
            uses.push_back({c.get(), a, b});
        }
        // A subview's constraints of itself alone (a fixed width, an aspect ratio) are solved here.
        for (const auto& child : member->subviews()) {
            for (const auto& c : child->constraints_) {
                if (!items(*c, first, second)) continue;
                if (first != child || (second && second != child)) continue;
                const Edges& e = edges.at(child.get());
                uses.push_back({c.get(), &e, second ? &e : nullptr});
            }
        }
    }
    std::stable_sort(uses.begin(), uses.end(), [](const Use& a, const Use& b) { return a.constraint->installed_ < b.constraint->installed_; });

    // The fallbacks of the views the constraints place. Where a view has an intrinsic size,
    // hugging keeps it from growing and compression resistance from shrinking, each at its own
    // priority, and the size to keep is the intrinsic one rather than a frame that may be stale
    // (a label whose text changed); elsewhere it is the current size.
    struct Fallback {
        Expression lhs;
        solver::Relation relation;
        double value, priority;
    };
    std::vector<Fallback> sizes, required_sizes;
    std::vector<CGSize> kept_sizes;
    kept_sizes.reserve(placed.size());
    for (const Placed& p : placed) {
        CGSize intrinsic = p.view->intrinsicContentSize();
        CGSize keep = p.view->frame_.size;
        double* kept[2] = {&keep.width, &keep.height};
        const double intrinsic_sizes[2] = {intrinsic.width, intrinsic.height};
        const Variable* vars[2] = {&p.width, &p.height};
        for (int axis = 0; axis < 2; ++axis) {
            double size = intrinsic_sizes[axis];
            if (size == NSViewNoInstrinsicMetric) continue;
            if (!std::isfinite(size) || size < 0) {
                warn("the intrinsic size of " + p.view->describe() + " is not a size and is left out");
                continue;
            }
            auto o = static_cast<NSLayoutConstraintOrientation>(axis);
            const Fallback both[] = {
                {*vars[axis], solver::Relation::less_or_equal, size, solver_priority(p.view->contentHuggingPriorityForOrientation(o))},
                {*vars[axis], solver::Relation::greater_or_equal, size,
                 solver_priority(p.view->contentCompressionResistancePriorityForOrientation(o))}};
            for (const Fallback& f : both) (f.priority >= solver::kRequired ? required_sizes : sizes).push_back(f);
            *kept[axis] = size;
        }
        kept_sizes.push_back(keep);
    }
    for (std::size_t i = 0; i < placed.size(); ++i) {
        sizes.push_back({placed[i].width, solver::Relation::equal, kept_sizes[i].width, kSizeFallbackPriority});
        sizes.push_back({placed[i].height, solver::Relation::equal, kept_sizes[i].height, kSizeFallbackPriority});
    }
    // The sizes go in before the constraints: a size settled first enters the constraints that
    // chain views by it already solved, where settled later it would be substituted into each
    // of them again (for a column of n rows, n times n). Below required, the order of adding
    // changes nothing the priorities decide; required sizes come after the constraints, which
    // they give way to.
    auto fallback = [&](const Expression& lhs, solver::Relation r, const Expression& value, double priority) {
        row(lhs, r, value, priority, nullptr);
    };
    for (const Fallback& f : sizes) fallback(f.lhs, f.relation, f.value, f.priority);
    for (const Use& use : uses) add(*use.constraint, *use.first, use.second);
    for (const Fallback& f : required_sizes) fallback(f.lhs, f.relation, f.value, f.priority);
    for (const Placed& p : placed) {
        if (p.known_container) {
            CGRect f = to_layout_space(*p.container, p.view->frame_);
            fallback(p.left, solver::Relation::equal, f.origin.x, kOriginFallbackPriority);
            fallback(p.top, solver::Relation::equal, f.origin.y, kOriginFallbackPriority);
            continue;
        }
        // Where the container is placed too, the view keeps its origin in the container's own
        // coordinates, measured from the container's final size.
        CGRect f = p.view->frame_;
        CGRect b = p.container->bounds();
        fallback(p.left, solver::Relation::equal, f.origin.x - b.origin.x, kOriginFallbackPriority);
        if (p.container->isFlipped()) {
            fallback(p.top, solver::Relation::equal, f.origin.y - b.origin.y, kOriginFallbackPriority);
        } else {
            Expression top = edges.at(p.container.get()).height + (b.origin.y - f.origin.y - f.size.height);
            fallback(p.top, solver::Relation::equal, top, kOriginFallbackPriority);
        }
    }

    // Only the numbers changed: the last solve's solver goes on with them.
    if (last && last->same_but_numbers(*next)) {
        LayoutMemo& kept = *layout_memo_;
        for (std::size_t i = 0; i < next->rows.size(); ++i) {
            if (kept.rows[i].difference.constant() == next->rows[i].difference.constant()) continue;
            kept.solver.replace(kept.rows[i].constraint, next->rows[i].constraint);
            kept.rows[i] = next->rows[i];
        }
    } else {
        for (const auto& r : next->rows) next->solver.add(r.constraint);
        layout_memo_ = next;
    }
    const LayoutMemo& memo = *layout_memo_;
    solver::SolveResult result = layout_memo_->solver.solve();
    std::unordered_map<solver::Constraint, NSLayoutConstraint*> origin;
    if (!result.conflicts.empty())
        for (std::size_t i = 0; i < memo.rows.size(); ++i) origin.emplace(memo.rows[i].constraint, origins[i]);
    for (const auto& conflict : result.conflicts) {
        auto it = origin.find(conflict);
        if (it == origin.end() || !it->second) {
            warn("a required intrinsic size contradicts the constraints of " + describe() + "; dropped " + conflict.text());
            continue;
        }
        NSLayoutConstraint& c = *it->second;
        if (!c.warned()) warn("required constraint contradicts the ones before it; dropped " + c.text());
        c.set_warned(true);
    }

    for (const Placed& p : placed) {
        CGRect r{{p.left.value(), p.top.value()}, {p.width.value(), p.height.value()}};
        if (!std::isfinite(r.origin.x) || !std::isfinite(r.origin.y) || !std::isfinite(r.size.width) ||
            !std::isfinite(r.size.height)) {
            warn("the constraints give " + p.view->describe() + " no finite frame; it keeps its frame");
            continue;
        }
        if (r.size.width < 0 || r.size.height < 0) {
            warn("the constraints give " + p.view->describe() + " a negative size; it is made empty");
            r.size.width = std::max(0.0, r.size.width);
            r.size.height = std::max(0.0, r.size.height);
        }
        p.view->setFrame(from_layout_space(*p.container, r));
    }
}

}  // namespace platform::appkit
