// Declared constraints: how chaining fills them, how they resolve into platform constraints
// and where those are installed, and the two-component forms for points and sizes.
#include <gtest/gtest.h>

#include "dezize_riv/toolkit.h"
#include "platform_appkit/model_fixture.h"

namespace {

using DR::dict;
using DR::sym;
using DR::Value;
using platform::runtime::ArgumentError;
using platform::runtime::NoMethodError;
namespace appkit = platform::appkit;
using appkit::NSMakeRect;
using appkit::NSView;

// Gives each test a layout and a small tree in which view and table are siblings inside superview,
// so a relation can lead to the element itself, to its parent or to a sibling. gtest builds the
// fixture anew for each test, so constraints installed by one are not seen by the next.
class ConstraintTest : public appkit::ModelTest {
protected:
    std::shared_ptr<DR::Layout> layout = std::make_shared<DR::Layout>();
    std::shared_ptr<NSView> superview = std::make_shared<appkit::FlippedView>(NSMakeRect(0, 0, 400, 300));
    std::shared_ptr<NSView> view = std::make_shared<NSView>(NSMakeRect(10, 10, 100, 40));
    std::shared_ptr<NSView> table = std::make_shared<NSView>(NSMakeRect(10, 60, 100, 40));

    void SetUp() override {
        superview->addSubview(view);
        superview->addSubview(table);
        // Registers the one name these tests use for a view. A symbol such as missing is known
        // nowhere and resolves to nothing.
        layout->name_element(Value(table), sym("table_scroll_view"));
    }

    // Makes a constraint on view. With the relationship left nil the chained calls have to supply
    // one, or resolving throws InvalidRelationshipError.
    template <class C = DR::Constraint>
    std::shared_ptr<C> make(const char* attribute, Value relationship = Value()) {
        return std::make_shared<C>(Value(view), sym(attribute), relationship);
    }
    // The relations a constraint resolves into, as the layout log writes them.
    std::vector<std::string> resolve(DR::Constraint& c) {
        std::vector<std::string> out;
        // The text leaves out a multiplier of 1, a constant of 0 and an absent identifier, so
        // "%v.left == %s.left @1000" stands for a relation without any offset.
        for (const auto& made : c.resolve_all(*layout, Value(view))) out.push_back(made->text());
        return out;
    }
    // These descriptions appear in relation texts and error messages, so expected texts are put
    // together from them at run time.
    std::string v() const { return view->describe(); }
    std::string s() const { return superview->describe(); }
    std::string t() const { return table->describe(); }
};

TEST_F(ConstraintTest, ChainingFillsTheRelation) {
    struct Case {
        const char* what;
        const char* attribute;
        // Set in the constructor, before the chain runs. equals keeps an inequality that was
        // declared earlier, whether here or by lte, whereas lte replaces an equality set before
        // it.
        Value relationship;
        // A plus made before there is a relation belongs to the left side and changes its sign on
        // the way to the right: plus(10) ends as - 10, and minus(10) as + 10. After a relation
        // plus simply adds. A percent text sets the multiplier and the constant together, "100% -
        // 40" to 1 and -40. "25" has no percent sign, so the multiplier becomes 0 and the second
        // item has no weight.
        std::function<void(DR::Constraint&)> chain;
        std::string relation;  // with %v the view, %s the superview, %t the table
    };
    // The priority is 1000 unless one is given. A plain number fixes a size by itself, but an edge
    // is measured from the same edge of the superview. times(3) and divided_by(4) combine to 0.75.
    // A width whose second item resolves to nothing falls back to its constant alone.
    const Case cases[] = {
        {"a fixed width", "width", Value(), [](DR::Constraint& c) { c.equals(100); }, "%v.width == 100 @1000"},
        {"an edge from the superview", "left", Value(), [](DR::Constraint& c) { c.equals(75); }, "%v.left == %s.left + 75 @1000"},
        {"an edge below another", "top", Value(),
         [](DR::Constraint& c) { c.equals(sym("table_scroll_view"), sym("bottom")).plus(15); }, "%v.top == %t.bottom + 15 @1000"},
        {"plus before a relation subtracts", "right", Value(),
         [](DR::Constraint& c) { c.plus(10).equals(sym("table_scroll_view")); }, "%v.right == %t.right - 10 @1000"},
        {"minus before a relation adds", "left", Value(), [](DR::Constraint& c) { c.minus(10).equals(sym("superview")); },
         "%v.left == %s.left + 10 @1000"},
        {"equals keeps gte", "width", sym("gte"), [](DR::Constraint& c) { c.equals(10); }, "%v.width >= 10 @1000"},
        {"equals keeps lte", "width", Value(), [](DR::Constraint& c) { c.lte(30).equals(10); }, "%v.width <= 10 @1000"},
        {"lte after equals", "width", Value(), [](DR::Constraint& c) { c.equals(30).lte(10); }, "%v.width <= 10 @1000"},
        {"a share of the superview", "width", Value(), [](DR::Constraint& c) { c.equals(sym("superview")).equals("50%"); },
         "%v.width == %s.width * 0.5 @1000"},
        {"a percent expression on an edge", "right", Value(), [](DR::Constraint& c) { c.equals("100% - 40"); },
         "%v.right == %s.right - 40 @1000"},
        {"text without a percent sign", "width", Value(), [](DR::Constraint& c) { c.is(sym("self")).equals("25"); },
         "%v.width == %v.width * 0 + 25 @1000"},
        {"is with a value", "height", Value(), [](DR::Constraint& c) { c.is(180); }, "%v.height == 180 @1000"},
        {"is, then ==", "height", Value(), [](DR::Constraint& c) { c.is().compare_equal(5); }, "%v.height == 5 @1000"},
        {"is, then >=", "height", Value(), [](DR::Constraint& c) { c.is().compare_at_least(5); }, "%v.height >= 5 @1000"},
        {"of another item", "left", sym("equal"), [](DR::Constraint& c) { c.of(sym("table_scroll_view"), sym("right")).times(2); },
         "%v.left == %t.right * 2 @1000"},
        {"times and divided_by", "width", sym("equal"),
         [](DR::Constraint& c) { c.of(sym("superview")).times(3).divided_by(4); }, "%v.width == %s.width * 0.75 @1000"},
        {"a priority by name, an identifier", "width", Value(),
         [](DR::Constraint& c) { c.equals(1).priority(sym("high")).identifier("w"); }, "%v.width == 1 @750 (w)"},
        {"a priority by number", "width", Value(), [](DR::Constraint& c) { c.equals(1).priority(999); }, "%v.width == 1 @999"},
        {"a second item that names nothing", "width", Value(), [](DR::Constraint& c) { c.equals(sym("missing")).plus(5); },
         "%v.width == 5 @1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto made = make(c.attribute, c.relationship);
        c.chain(*made);
        std::string expected = c.relation;
        // Repeats until no mark is left, because one relation may name the same view twice. A
        // description that contained its own mark would keep this loop from ending.
        for (auto [mark, text] : {std::pair{"%v", v()}, {"%s", s()}, {"%t", t()}})
            for (std::size_t at; (at = expected.find(mark)) != std::string::npos;) expected.replace(at, 2, text);
        EXPECT_EQ(resolve(*made), std::vector<std::string>{expected});
    }
}

TEST_F(ConstraintTest, FieldsAsTheRelationsLeaveThem) {
    auto top = make("top");
    // No relation exists yet, so the 10 is stored as -10. An edge also needs something to be
    // measured from, so the superview becomes the second item without being asked for.
    top->plus(10);
    EXPECT_EQ(top->constant(), Value(-10));
    EXPECT_EQ(top->relative_to(), sym("superview"));
    EXPECT_TRUE(top->relationship().is_nil());
    // Naming an item replaces the superview put in by plus, while the constant gathered so far
    // stays.
    top->equals(sym("table_scroll_view"), sym("bottom"));
    EXPECT_EQ(top->relationship(), sym("equal"));
    EXPECT_EQ(top->attribute2(), sym("bottom"));
    EXPECT_EQ(top->constant(), Value(-10));

    auto width = make("width");
    width->equals(100);
    EXPECT_TRUE(width->relative_to().is_nil()) << "a size needs no second item";
    width->equals("100% - 40");
    EXPECT_EQ(width->multiplier(), Value(1.0));
    EXPECT_EQ(width->constant(), Value(-40.0));
    // Setting the multiplier replaces what the percent text left; times and divided_by work on the
    // value that is there. From 1 this gives 1 * 2 * 3 = 6, and after the second reset 1 / 4 =
    // 0.25.
    width->set_multiplier(1);
    width->times(2).times(3);
    EXPECT_EQ(width->multiplier(), Value(6));
    width->set_multiplier(1);
    width->divided_by(4);
    EXPECT_EQ(width->multiplier(), Value(0.25));

    // is leaves the compare flag up; the next relation takes it down again.
    auto height = make("height");
    // is returns the constraint itself, so that calls can be chained on it.
    EXPECT_EQ(&height->is(180), height.get());
    EXPECT_TRUE(height->compares());
    EXPECT_EQ(height->relationship(), sym("equal"));
    // With the flag up, the comparison declares a relation and returns the constraint. With it
    // down, the same call is an ordinary test of identity that returns true or false.
    EXPECT_EQ(height->compare_equal(5), Value(height->self()));
    EXPECT_FALSE(height->compares());
    EXPECT_EQ(height->constant(), Value(5));
    EXPECT_EQ(height->compare_equal(Value(height->self())), Value(true)) << "without is, == compares identity";
    EXPECT_EQ(height->compare_equal(5), Value(false));
    // The ordering comparisons have no ordinary meaning to fall back on, so without is they throw.
    EXPECT_THROW(height->compare_at_least(5), NoMethodError);
    EXPECT_THROW(height->compare_at_most(5), NoMethodError);
    EXPECT_TRUE(height->priority().is_nil());
    // The call without an argument reads the priority. A call with nil is still the chaining form:
    // it returns the constraint and leaves the priority nil.
    EXPECT_TRUE(height->priority(Value()).priority().is_nil());

    // By name, as a layout would chain them.
    Value chained = platform::runtime::send(Value(make("width")->self()), "is");
    platform::runtime::send(chained, "==", {Value(12)});
    EXPECT_EQ(DR::constraint(chained).constant(), Value(12));
    EXPECT_EQ(platform::runtime::send(chained, "priority"), Value());
}

TEST_F(ConstraintTest, ErrorsNameWhatIsWrong) {
    auto no_relation = make("width");
    // Written as try and catch because the text matters as well as the type; ADD_FAILURE is
    // reached only if nothing was thrown.
    try {
        resolve(*no_relation);
        ADD_FAILURE();
    } catch (const DR::InvalidRelationshipError& e) {
        EXPECT_STREQ(e.what(), "Unsupported relationship nil");
    }
    EXPECT_EQ(no_relation->resolved(), nullptr) << "a failed resolution keeps nothing";
    // Here the attribute itself is nil. Setting a constant already looks at the attribute, so the
    // error comes before any attempt to resolve.
    auto no_attribute = std::make_shared<DR::Constraint>(Value(view), Value(), Value());
    try {
        no_attribute->set_constant(5);
        ADD_FAILURE();
    } catch (const DR::InvalidAttributeError& e) {
        EXPECT_STREQ(e.what(), "Unsupported attribute nil");
    }
    auto fractional = make("width");
    // The fractional priority is accepted while chaining and refused only when the constraint is
    // resolved.
    fractional->equals(5).priority(999.5);
    try {
        resolve(*fractional);
        ADD_FAILURE();
    } catch (const DR::InvalidPriorityError& e) {
        EXPECT_STREQ(e.what(), "Unsupported priority 999.5");
    }
    try {
        DR::Constraint::priority_lookup(Value(500.0));
        ADD_FAILURE() << "a whole decimal is no integer";
    } catch (const DR::InvalidPriorityError& e) {
        EXPECT_STREQ(e.what(), "Unsupported priority 500.0");
    }
    // An unknown attribute with a known second item: of lets it through, and resolving refuses it.
    auto bogus = make("diagonal", sym("equal"));
    bogus->of(sym("superview"));
    EXPECT_THROW(resolve(*bogus), DR::InvalidAttributeError);

    // What the platform could not take is refused with the constraint named: a position
    // against nothing, no view to constrain, a constant that is no number.
    auto adrift = make("top");
    adrift->equals(sym("missing"));
    EXPECT_THROW(resolve(*adrift), ArgumentError);
    // This time the constrained item is itself a symbol that leads to no view.
    auto nobody = std::make_shared<DR::Constraint>(sym("missing"), sym("width"), sym("equal"));
    EXPECT_THROW(resolve(*nobody), ArgumentError);
    auto width = make("width");
    // Unlike the lists and dictionaries below, NaN and nil are refused as soon as they are set,
    // and the constant stays at its initial 0.
    for (const Value& bad : {Value(std::nan("")), Value()}) {
        EXPECT_THROW(width->set_constant(bad), ArgumentError) << DR::inspect(bad);
        EXPECT_EQ(width->constant(), Value(0));
    }
    // A list or dictionary is kept as declared and refused when the constraint is resolved,
    // with its value named; a later resolution tries again.
    for (const Value& pair : {dict({{"x", 1}}), Value::array({1, 2})}) {
        auto held = make("width");
        held->equals(pair);
        EXPECT_EQ(held->constant(), pair);
        try {
            resolve(*held);
            ADD_FAILURE() << DR::inspect(pair);
        } catch (const ArgumentError& e) {
            EXPECT_NE(std::string(e.what()).find("needs a finite number, not " + DR::inspect(pair)), std::string::npos) << e.what();
        }
        EXPECT_FALSE(held->resolved());
        // Arithmetic on a held list or dictionary is refused too, and the declared value stays in
        // place.
        EXPECT_THROW(held->plus(1), ArgumentError);
        EXPECT_EQ(held->constant(), pair);
        // The failed attempt left no result behind, so the same constraint resolves normally once
        // it has a number.
        held->set_constant(3);
        EXPECT_EQ(resolve(*held), (std::vector<std::string>{v() + ".width == 3 @1000"}));
        EXPECT_THROW(held->set_constant(pair), ArgumentError) << "a resolved constraint has no later point to refuse it";
        EXPECT_EQ(held->constant(), Value(3));
    }
    // A division by zero is refused before the multiplier changes, so it is still 1 below.
    EXPECT_THROW(width->divided_by(0), ArgumentError);
    EXPECT_THROW(width->plus("a"), ArgumentError);
    EXPECT_EQ(width->multiplier(), Value(1));
    EXPECT_THROW(DR::Constraint::axis_lookup(sym("horizontal")), std::runtime_error);
}

TEST_F(ConstraintTest, ResolvedOnceAndInstalledOnTheNearestCommonAncestor) {
    auto left = make("left");
    left->equals(75);
    // Bound by reference because the next checks compare addresses: the list belongs to the
    // constraint, and a later call returns it even with another element passed in.
    const auto& made = left->resolve_all(*layout, Value(view));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(&left->resolve_all(*layout, Value(sym("other"))), &made) << "later calls give the same list";
    // The two items are view and its superview. A view counts among its own ancestors here, so the
    // nearest one they share is the superview itself.
    EXPECT_EQ(left->common_ancestor(), superview);
    EXPECT_TRUE(left->activate().active());
    EXPECT_EQ(superview->constraints(), (std::vector{made[0]}));

    // After resolution the constant reaches the platform; the multiplier does not.
    left->set_constant(20);
    EXPECT_EQ(made[0]->constant(), 20);
    left->plus(5);
    EXPECT_EQ(made[0]->constant(), 25);
    left->set_multiplier(3);
    EXPECT_EQ(made[0]->multiplier(), 1);
    // Deactivating takes it off the ancestor; the stored flag stays what it was.
    left->deactivate();
    EXPECT_TRUE(superview->constraints().empty());
    EXPECT_TRUE(left->active());

    auto width = make("width");
    width->equals(100);
    resolve(*width);
    EXPECT_EQ(width->common_ancestor(), view) << "a constraint of one view is held by the view";
    auto siblings = make("left");
    siblings->equals(sym("table_scroll_view"));
    resolve(*siblings);
    EXPECT_EQ(siblings->common_ancestor(), superview);

    // This view is in no tree, yet the relation ties it to view. Resolving still works; the
    // failure comes when a place to install the constraint is looked for.
    auto elsewhere = std::make_shared<NSView>();
    auto stranger = std::make_shared<DR::Constraint>(Value(elsewhere), sym("width"), sym("equal"));
    stranger->of(Value(view));
    stranger->resolve_all(*layout, Value(elsewhere));
    try {
        stranger->common_ancestor();
        ADD_FAILURE();
    } catch (const DR::NoCommonAncestorError& e) {
        EXPECT_EQ(std::string(e.what()), "No common ancestors between " + elsewhere->describe() + " and " + v());
    }

    auto early = make("height");
    early->equals(1).deactivate();
    EXPECT_FALSE(early->active()) << "before resolution the flag is stored";
}

TEST_F(ConstraintTest, TablesAndLookups) {
    // Turns platform numbers back into symbols. An unknown attribute number gives the symbol none,
    // an unknown relation number gives nil.
    EXPECT_EQ(DR::Constraint::attribute_reverse(7), sym("width"));
    EXPECT_EQ(DR::Constraint::attribute_reverse(42), sym("none"));
    EXPECT_EQ(DR::Constraint::relationship_reverse(-1), sym("lte"));
    EXPECT_EQ(DR::Constraint::relationship_reverse(5), Value());
    // A lookup takes a symbol through its table and hands an integer back unchanged. A text is
    // refused even if it spells the name of a symbol.
    EXPECT_EQ(DR::Constraint::orientation_lookup(sym("vertical")), Value(1));
    EXPECT_EQ(DR::Constraint::orientation_lookup(1), Value(1));
    EXPECT_EQ(DR::Constraint::axis_lookup(3), Value(3));
    EXPECT_EQ(DR::Constraint::attribute_lookup(sym("baseline")), Value(11));
    EXPECT_EQ(DR::Constraint::attribute_lookup(42), Value(42)) << "integers pass as they are";
    EXPECT_EQ(DR::Constraint::priority_lookup(sym("low")), Value(250));
    EXPECT_EQ(DR::Constraint::relationship_lookup(sym("gte")), Value(1));
    EXPECT_THROW(DR::Constraint::priority_lookup("high"), DR::InvalidPriorityError) << "text is no symbol";
    // self and superview are worked out from the element passed in, and superview gives nil for a
    // view with nothing above it. A value that is no symbol, such as a view or false, comes back
    // as it is.
    EXPECT_EQ(DR::Constraint::view_lookup(*layout, Value(view), sym("self")), Value(view));
    EXPECT_EQ(DR::Constraint::view_lookup(*layout, Value(view), sym("superview")), Value(superview));
    EXPECT_EQ(DR::Constraint::view_lookup(*layout, Value(superview), sym("superview")), Value());
    EXPECT_EQ(DR::Constraint::view_lookup(*layout, Value(view), Value(false)), Value(false));

    // Both pairs are filled from the start, so arithmetic on single components has two numbers to
    // work with before anything has been set.
    auto compound = std::make_shared<DR::CompoundConstraint>(Value(view));
    EXPECT_TRUE(compound->attribute().is_nil());
    EXPECT_EQ(compound->relationship(), sym("equal"));
    EXPECT_EQ(compound->constant(), Value::array({0, 0}));
    EXPECT_EQ(compound->multiplier(), Value::array({1, 1}));
}

// ---------------------------------------------------------------- points and sizes

TEST_F(ConstraintTest, PointAndSizeConstraintsResolveIntoPairs) {
    // The horizontal attribute comes first. Lists are read in the same order, and in a dictionary
    // x belongs to the first attribute and y to the second.
    auto pair = [](const char* h, const char* v) { return Value::array({sym(h), sym(v)}); };
    struct Case {
        const char* what;
        // Called inside the loop, so building and chaining run under the trace of their own case.
        std::function<std::shared_ptr<DR::Constraint>()> make;
        std::vector<std::string> relations;
    };
    const Case cases[] = {
        {"a centre",
         [&] {
             auto c = std::make_shared<DR::PointConstraint>(Value(view), pair("center_x", "center_y"), Value());
             c->equals(Value::array({10, 20}));
             return c;
         },
         {"%v.centerX == %s.centerX + 10 @1000", "%v.centerY == %s.centerY + 20 @1000"}},
        {"a corner from a dictionary",
         [&] {
             auto c = std::make_shared<DR::PointConstraint>(Value(view), pair("left", "top"));
             // An x that is left out counts as 0, so the relation for the left edge shows no
             // constant.
             c->equals(dict({{"y", 5}}));
             return c;
         },
         {"%v.left == %s.left @1000", "%v.top == %s.top + 5 @1000"}},
        {"a list of three",
         [&] {
             auto c = std::make_shared<DR::PointConstraint>(Value(view), pair("right", "bottom"));
             // The third number is ignored. The single attribute given to of does not appear in
             // the relations either: each side is tied to the same side of the table.
             c->equals(Value::array({1, 2, 3})).of(sym("table_scroll_view"), sym("left"));
             return c;
         },
         {"%v.right == %t.right + 1 @1000", "%v.bottom == %t.bottom + 2 @1000"}},
        {"moves by direction",
         [&] {
             auto c = std::make_shared<DR::PointConstraint>(Value(view), pair("left", "top"));
             // right and up add, left and down subtract, and minus turns each of them round.
             // Horizontally this gives 10 + 5 + 2 + 1 = 18, where the last step takes x and passes
             // over the left beside it. Vertically it gives 10 - 3 - 1 = 6.
             c->equals(Value::array({10, 10}))
                 .plus(dict({{"right", 5}}))
                 .plus(dict({{"down", 3}}))
                 .minus(dict({{"left", 2}}))
                 .minus(dict({{"up", 1}}))
                 .plus(dict({{"x", 1}, {"left", 3}}));
             return c;
         },
         {"%v.left == %s.left + 18 @1000", "%v.top == %s.top + 6 @1000"}},
        {"a size of two numbers",
         [&] {
             auto c = std::make_shared<DR::SizeConstraint>(Value(view), Value(), Value());
             // Two plain numbers fix a size by themselves, so neither relation has a second item.
             c->equals(Value::array({100, 50}));
             return c;
         },
         {"%v.width == 100 @1000", "%v.height == 50 @1000"}},
        {"a size from a dictionary, grown",
         [&] {
             auto c = std::make_shared<DR::SizeConstraint>(Value(view), sym("size"), sym("gte"));
             // "w" wins over "width", so the pair starts as 1 and 7. Adding 1 to the height makes
             // it 8, and the plain minus(1) applies to both, leaving 0 and 7. equals keeps the gte
             // from the constructor.
             c->equals(dict({{"w", 1}, {"width", 2}, {"height", 7}})).plus(dict({{"h", 1}})).minus(1);
             return c;
         },
         {"%v.width >= 0 @1000", "%v.height >= 7 @1000"}},
        {"a size relative to another view, shared priority and identifier",
         [&] {
             auto c = std::make_shared<DR::SizeConstraint>(Value(view));
             // A side missing from the dictionary is multiplied or divided by 1, so the width ends
             // at 2 and the height at 1 / 4 = 0.25.
             c->equals(sym("table_scroll_view")).times(dict({{"w", 2}})).divided_by(dict({{"height", 4}}));
             // One priority and one identifier serve both relations of the pair.
             c->priority(sym("low")).identifier("s");
             return c;
         },
         {"%v.width == %t.width * 2 @250 (s)", "%v.height == %t.height * 0.25 @250 (s)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto made = c.make();
        std::vector<std::string> expected;
        // Taken by value, since the marks are replaced in place and the cases are const.
        for (std::string relation : c.relations) {
            for (auto [mark, text] : {std::pair{"%v", v()}, {"%s", s()}, {"%t", t()}})
                for (std::size_t at; (at = relation.find(mark)) != std::string::npos;) relation.replace(at, 2, text);
            expected.push_back(relation);
        }
        EXPECT_EQ(resolve(*made), expected);
    }
}

TEST_F(ConstraintTest, PairsAsTheOperationsLeaveThem) {
    auto corner = [&] { return std::make_shared<DR::PointConstraint>(Value(view), Value::array({sym("left"), sym("top")})); };
    auto point = corner();
    // A component left out of a multiplier counts as 1, where one left out of a constant counts as
    // 0.
    point->set_multiplier(dict({{"x", 2}}));
    EXPECT_EQ(point->multiplier(), Value::array({2, 1}));
    EXPECT_TRUE(point->relative_to().is_nil()) << "a multiplier alone names no second item";
    point->times(dict({{"right", 2}}));
    EXPECT_EQ(point->multiplier(), Value::array({2, 1})) << "times reads only x and y";
    // A single number applies to both components: 2 / 4 = 0.5 and 1 / 4 = 0.25.
    point->divided_by(4);
    EXPECT_EQ(point->multiplier(), Value::array({0.5, 0.25}));
    point->of(Value(table), sym("bottom"));
    // Setting a constant names the superview as second item only if there is none yet; here the
    // table is already in place.
    point->set_constant(3);
    EXPECT_EQ(point->relative_to(), Value(table)) << "a second item set before stays";
    EXPECT_EQ(point->attribute2(), sym("bottom"));
    EXPECT_EQ(point->constant(), Value::array({3, 3}));

    // The held list changes in place; a given list is never kept.
    Value given = Value::array({1, 2});
    auto fresh = corner();
    fresh->set_constant(given);
    EXPECT_FALSE(fresh->constant().identical(given));
    // held is the very list inside the constraint, so the plus below shows through it: 1 + 10 = 11
    // and 2 + 20 = 22.
    Value held = fresh->constant();
    fresh->plus(Value::array({10, 20}));
    EXPECT_TRUE(fresh->constant().identical(held));
    EXPECT_EQ(held, Value::array({11, 22}));
    EXPECT_EQ(fresh->relative_to(), sym("superview"));

    auto size = std::make_shared<DR::SizeConstraint>(Value(view));
    size->set_multiplier(dict({{"w", 3}}));
    EXPECT_EQ(size->multiplier(), Value::array({3, 1}));
    EXPECT_EQ(size->attribute(), Value::array({sym("width"), sym("height")}));
    size->set_constant(5);
    EXPECT_TRUE(size->relative_to().is_nil()) << "a size names no second item by itself";

    // Short or unnumbered pairs are refused and leave the pair as it was.
    for (const Value& bad : {Value::array({1}), Value::array({"a", 1}), dict({{"x", "wide"}}), Value("x"), Value()}) {
        EXPECT_THROW(point->set_constant(bad), ArgumentError) << DR::inspect(bad);
        EXPECT_THROW(point->plus(bad), ArgumentError) << DR::inspect(bad);
    }
    // The x could be divided, but the zero under y refuses the whole operation, and neither
    // component of the multiplier changes.
    EXPECT_THROW(point->divided_by(dict({{"y", 0}})), ArgumentError);
    EXPECT_EQ(point->constant(), Value::array({3, 3}));
    EXPECT_EQ(point->multiplier(), Value::array({0.5, 0.25}));

    // A size's attributes are fixed.
    try {
        // A second attribute goes through the attribute2 setter, which a size does not offer, so
        // the error reads like one for a missing method. Naming only the other item is allowed, as
        // the cases above show.
        size->of(sym("table_scroll_view"), sym("width"));
        ADD_FAILURE();
    } catch (const NoMethodError& e) {
        EXPECT_EQ(std::string(e.what()), "undefined method `attribute2=' for " + size->describe() + ":DezizeRiv::SizeConstraint");
    }
    EXPECT_THROW(size->equals(sym("table_scroll_view"), sym("width")), NoMethodError);
    EXPECT_THROW(platform::runtime::send(Value(size->self()), "attribute=", {sym("left")}), NoMethodError);
    EXPECT_EQ(size->attribute2(), Value::array({sym("width"), sym("height")}));
}

TEST_F(ConstraintTest, AResolvedPairTakesNewConstantsButNotMultipliers) {
    auto size = std::make_shared<DR::SizeConstraint>(Value(view));
    size->equals(Value::array({100, 50}));
    // The list holds two platform constraints, the width first and the height second, and the
    // indexes below rely on that order.
    const auto& made = size->resolve_all(*layout, Value(view));
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(&size->resolve_all(*layout, Value(view)), &made);
    EXPECT_EQ(size->common_ancestor(), view);
    size->activate();
    // With no second item both constraints are held by view itself, in the order in which they
    // were resolved.
    EXPECT_EQ(view->constraints(), made);
    // A single number goes to both sides and reaches the installed constraints: 100 + 10 and 50 +
    // 10.
    size->plus(10);
    EXPECT_EQ(made[0]->constant(), 110);
    EXPECT_EQ(made[1]->constant(), 60);
    // After resolution this changes only the declared pair, to [2, 2]; the installed constraints
    // keep their multiplier of 1.
    size->times(2);
    EXPECT_EQ(made[0]->multiplier(), 1);
    EXPECT_EQ(size->multiplier(), Value::array({2, 2}));
    size->deactivate();
    EXPECT_TRUE(view->constraints().empty());

    // A point constraint whose multiplier alone changed has nothing to measure from.
    auto point = std::make_shared<DR::PointConstraint>(Value(view), Value::array({sym("center_x"), sym("center_y")}), sym("equal"));
    // Unlike a constant, a multiplier does not bring in the superview as second item.
    point->times(2);
    EXPECT_THROW(point->resolve_all(*layout, Value(view)), ArgumentError);
    EXPECT_EQ(point->resolved(), nullptr);
}

}  // namespace
