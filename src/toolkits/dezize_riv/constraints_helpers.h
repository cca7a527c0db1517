// The constraint words: the helper layout of the constraints target, so that every word said
// inside a constraints block (top, left, width, center, size, above ...) reaches it. Each word
// declares one constraint on the block's view, appends it to the target's list and hands it
// back for chaining; the target installs the list when the block has run.
//
//   constraints([this] {
//       DR::constraint(say("top")).equals(DR::sym("sold_to_label"), DR::sym("bottom")).plus(10);
//       DR::constraint(say("width")).equals(180);
//   });
#pragma once

#include <memory>

#include "dezize_riv/base_layout.h"
#include "dezize_riv/constraints_target.h"

namespace DezizeRiv {

class Layout;
class NSViewHelpers;

class ConstraintsHelpers : public BaseLayout {
    TESSALY_RUNTIME_CLASS
public:
    using BaseLayout::BaseLayout;

    // The target of the block that is running (the current element).
    std::shared_ptr<ConstraintsTarget> constraint_target();

    enum class Kind { single, point, size };
    // Makes a constraint of the kind on the block's view, made equal to a value that is given
    // (the relation of a bound form comes from the relationship), appends it to the target and
    // returns it. The value :scale keeps the view's own aspect ratio instead.
    std::shared_ptr<Constraint> target_constraint(const Value& attribute, const Value& relationship, const Value& value,
                                                  Kind kind);
    // One edge of the view against the opposite edge of another view (above, below, before,
    // after); `word` names it in the error for a missing view.
    std::shared_ptr<Constraint> relative_constraint(const char* word, const char* attribute, const char* other_attribute,
                                                    const Value& other);
};

// The constraints word of view helpers and view layouts: switches the view's translation of
// its autoresizing mask off at once and queues the block, which runs with a new constraints
// target as the current element once the layout's outermost context (or build) ends.
void add_view_constraints_word(platform::runtime::ClassBuilder<NSViewHelpers>& builder);
void add_layout_constraints_word(platform::runtime::ClassBuilder<Layout>& builder);

}  // namespace DezizeRiv
