/*
 * Turns the words said inside a constraints block into constraint objects, and queues the block
 * that says them. Tables in the class setup register the words, their aliases and their min and
 * max forms as runtime methods, which end in one of two makers: one for an attribute with an
 * optional value, one for an edge tied to another view. Both append the constraint to the
 * ConstraintsTarget that is the current element and return that same object, so later chained
 * calls change what gets installed. queue_constraints creates the target; its deferred block first
 * runs the user's block and then applies what was collected.
 */
#include "dezize_riv/constraints_helpers.h"

#include "dezize_riv/calculator.h"
#include "dezize_riv/compound_constraints.h"
#include "dezize_riv/view_layout.h"

namespace DezizeRiv {

namespace runtime = platform::runtime;
using runtime::ArgumentError;
using runtime::ClassBuilder;

namespace {

std::string count_error(const Args& args, const char* expected) {
    return "wrong number of arguments (given " + std::to_string(args.size()) + ", expected " + expected + ")";
}

// The attribute as the scale message shows it: a single attribute by its name.
std::string attribute_text(const Value& attribute) {
    return attribute.is_symbol() ? attribute.as_symbol().name : inspect(attribute);
}

}  // namespace

// ---------------------------------------------------------------- making constraints

std::shared_ptr<ConstraintsTarget> ConstraintsHelpers::constraint_target() {
    // target() is a plain Value that need not be a ConstraintsTarget, so each word checks it here
    // and fails before a constraint is made.
    const Value& current = target();
    auto found = runtime::as<ConstraintsTarget>(current);
    if (!found) throw platform::TypeError("The constraint words work inside a constraints block, not on " + inspect(current));
    return found;
}

// A refused :scale throws before add_constraints, which leaves the target's list as it was.
// Without a value (nil or false) the constraint is appended with no right-hand side, for the
// caller to complete through the returned object before the list is applied.
std::shared_ptr<Constraint> ConstraintsHelpers::target_constraint(const Value& attribute, const Value& relationship,
                                                                  const Value& value, Kind kind) {
    auto holder = constraint_target();
    const Value& view = holder->view();
    std::shared_ptr<Constraint> made;
    // A point word arrives with a pair of attributes, such as center_x and center_y for center; a
    // size word has the one symbol size.
    switch (kind) {
        case Kind::single: made = std::make_shared<Constraint>(view, attribute, relationship); break;
        case Kind::point: made = std::make_shared<PointConstraint>(view, attribute, relationship); break;
        case Kind::size: made = std::make_shared<SizeConstraint>(view, attribute, relationship); break;
    }
    if (is_sym(value, "scale")) {
        // Keeps the view's own aspect ratio: one side is the other side times the ratio.
        bool width = is_sym(attribute, "width");
        // Only width and height have another side to be measured against, so a ratio means nothing
        // for left, center or size.
        if (!width && !is_sym(attribute, "height"))
            throw std::runtime_error("Cannot apply :scale relationship to " + attribute_text(attribute));
        platform::Size intrinsic = ViewCalculator::intrinsic_size(view);
        // With an intrinsic size of 200 x 100, width has along 200 and across 100 and becomes the
        // height times 2; height has them the other way round and becomes the width times 0.5.
        double along = width ? intrinsic.width : intrinsic.height;
        double across = width ? intrinsic.height : intrinsic.width;
        // across is the divisor below: an intrinsic height of 0 would give width an infinite or
        // NaN multiplier.
        if (across == 0)
            throw std::runtime_error("Cannot scale the " + attribute_text(attribute) + " of " + view.describe() +
                                     " by its intrinsic aspect ratio: its intrinsic " + (width ? "height" : "width") + " is 0");
        // Both sides belong to the same view. The ratio is worked out once, when the word is said,
        // so an intrinsic size that changes later does not alter this multiplier.
        made->equals(sym("self"), sym(width ? "height" : "width"));
        made->times(Value(along / across));
    } else if (value.truthy()) {
        made->equals(value);
    }
    holder->add_constraints({made});
    return made;
}

// above joins the view's bottom to the other view's top, with a plain equality that the caller can
// still offset through the returned constraint. The missing view is checked before the target, so
// that error comes first even outside a block.
std::shared_ptr<Constraint> ConstraintsHelpers::relative_constraint(const char* word, const char* attribute,
                                                                    const char* other_attribute, const Value& other) {
    if (!other.truthy())
        throw ArgumentError("`" + inspect(other) + "` is not a valid target for making a `" + word + "` constraint.");
    auto holder = constraint_target();
    auto made = std::make_shared<Constraint>(holder->view(), sym(attribute), sym("equal"));
    made->equals(other, sym(other_attribute));
    holder->add_constraints({made});
    return made;
}

// ---------------------------------------------------------------- the words

const Class& ConstraintsHelpers::runtime_class() {
    // Built on the first call and shared by later ones. The method lambdas outlive this setup and
    // its local tables, so they capture copies of what they need, not references to the rows.
    static const Class& cls = []() -> const Class& {
        ClassBuilder<ConstraintsHelpers> b("DezizeRiv::ConstraintsHelpers", BaseLayout::runtime_class());
        b.method("constraint_target", [](ConstraintsHelpers& h) { return h.constraint_target(); });

        // One row for each word: attribute is a symbol or a pair of symbols, and alias, when not
        // null, is a second method name with the same behaviour.
        struct Word {
            const char* name;
            Value attribute;
            Kind kind = Kind::single;
            const char* alias = nullptr;
        };
        auto pair = [](const char* horizontal, const char* vertical) { return Value::array({sym(horizontal), sym(vertical)}); };
        const Word words[] = {
            {"left", sym("left"), Kind::single, "x"},
            {"leading", sym("leading")},
            {"center_x", sym("center_x")},
            {"right", sym("right")},
            {"trailing", sym("trailing")},
            {"top", sym("top"), Kind::single, "y"},
            {"center_y", sym("center_y")},
            {"bottom", sym("bottom")},
            {"baseline", sym("baseline")},
            {"width", sym("width"), Kind::single, "w"},
            {"height", sym("height"), Kind::single, "h"},
            {"size", sym("size"), Kind::size},
            {"center", pair("center_x", "center_y"), Kind::point},
            {"top_left", pair("left", "top"), Kind::point, "origin"},
            {"top_right", pair("right", "top"), Kind::point},
            {"bottom_left", pair("left", "bottom"), Kind::point},
            {"bottom_right", pair("right", "bottom"), Kind::point},
        };
        for (const Word& word : words) {
            Value attribute = word.attribute;
            Kind kind = word.kind;
            // height alone declares an equality, whatever relationship it is given.
            bool keeps_relationship = std::string_view(word.name) != "height";
            // left(10, :gte) passes on 10 and gte, while left(10) passes a nil relationship.
            // height(10, :gte) still passes equal, because keeps_relationship is false for it.
            auto say_word = [attribute, kind, keeps_relationship](ConstraintsHelpers& h, const Args& args, const Block&) -> Value {
                if (args.size() > 2) throw ArgumentError(count_error(args, "0..2"));
                Value value = args.empty() ? Value() : args[0];
                Value relationship = keeps_relationship ? (args.size() > 1 ? args[1] : Value()) : sym("equal");
                return Value(h.target_constraint(attribute, relationship, value, kind));
            };
            b.method(word.name, say_word);
            if (word.alias) b.method(word.alias, say_word);

            // The bound forms say the word by its name with their relationship; those of
            // height make their constraint themselves, as height would drop the relationship.
            std::string name = word.name;
            for (const char* bound : {"min", "max"}) {
                // The second letter tells the two apart: min has an i and gives gte, a lower
                // limit; max gives lte, an upper one.
                Value relationship = sym(bound[1] == 'i' ? "gte" : "lte");
                auto say_bound = [name, attribute, relationship, keeps_relationship](ConstraintsHelpers& h, const Args& args,
                                                                                    const Block&) -> Value {
                    if (args.size() > 1) throw ArgumentError(count_error(args, "0..1"));
                    Value value = args.empty() ? Value() : args[0];
                    if (!keeps_relationship) return Value(h.target_constraint(attribute, relationship, value, Kind::single));
                    // min_left(10) becomes left(10, :gte). min_x also says left, since name holds
                    // the main word and not the alias.
                    return h.call(name, {value, relationship});
                };
                b.method(std::string(bound) + "_" + name, say_bound);
                // w and h have no bound forms of their own.
                if (word.alias && name != "width" && name != "height") b.method(std::string(bound) + "_" + word.alias, say_bound);
            }
        }

        // reported is the word that the error for a missing view shows: left_of and right_of share
        // their edges with before and after, and are reported under those names.
        struct Relative {
            const char* name;
            const char* reported;
            const char* attribute;
            const char* other_attribute;
        };
        const Relative relatives[] = {
            {"above", "above", "bottom", "top"},   {"below", "below", "top", "bottom"},
            {"before", "before", "right", "left"}, {"left_of", "before", "right", "left"},
            {"after", "after", "left", "right"},   {"right_of", "after", "left", "right"},
        };
        for (const Relative& r : relatives) {
            Relative word = r;
            b.method(word.name, [word](ConstraintsHelpers& h, const Value& other) {
                return h.relative_constraint(word.reported, word.attribute, word.other_attribute, other);
            });
        }
        const Class& c = b.build();
        // Needs the finished class, so it comes after build().
        targets(c, ConstraintsTarget::runtime_class());
        return c;
    }();
    return cls;
}

// ---------------------------------------------------------------- the constraints block

namespace {

Value queue_constraints(BaseLayout& helper, const Args& args, const Block& block) {
    if (args.size() > 1) throw ArgumentError(count_error(args, "0..1"));
    // A missing, nil or false argument means the helper's own element; a symbol is an element id
    // and is replaced below by the view it names.
    Value view = args.empty() || !args[0].truthy() ? helper.target() : args[0];
    if (view.is_symbol()) {
        Value found = helper.get_view(view);
        // Refused before anything is switched off or queued.
        if (found.is_nil()) throw ArgumentError("Cannot add constraints to " + inspect(view) + ": no element has that id");
        view = found;
    }
    runtime::send(view, "setTranslatesAutoresizingMaskIntoConstraints:", {Value(false)});
    // Each call gets a target of its own, so two blocks on one view collect separate lists.
    auto holder = std::make_shared<ConstraintsTarget>(view);
    auto owner = std::static_pointer_cast<BaseLayout>(helper.self());
    // Runs after this function has returned, so the shared pointers keep the helper and the target
    // alive until then. The user's block must come before apply_all_constraints, because it fills
    // the list being applied; an exception from it leaves nothing installed.
    helper.deferred(Block([owner, holder, view, block](const Args&) -> Value {
        owner->context(Value(holder), block);
        holder->apply_all_constraints(*owner, view);
        return Value();
    }));
    return Value(helper.self());
}

}  // namespace

void add_view_constraints_word(ClassBuilder<NSViewHelpers>& builder) {
    builder.method("constraints",
                   [](NSViewHelpers& helper, const Args& args, const Block& block) { return queue_constraints(helper, args, block); });
}

void add_layout_constraints_word(ClassBuilder<Layout>& builder) {
    builder.method("constraints", [](Layout& layout, const Args& args, const Block& block) -> Value {
        // Outside a context, one is opened on the layout's root view and the word is called again
        // by name, so that the second call finds a context and goes through apply.
        if (layout.has_context()) return layout.apply("constraints", args, block);
        Value root = layout.view();
        return layout.with_context(root, [&] { layout.call("constraints", args, block); });
    });
}

}  // namespace DezizeRiv
