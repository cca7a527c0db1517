/*
 * Builds linear equations and inequalities from variables with operators, hands them to a solver
 * and checks the values and reports that come back. solve() writes its answer into the variables
 * themselves, so a test reads results from the same handles it built the system with. Required
 * constraints that contradict earlier ones are expected among the conflicts, weaker ones that
 * could not be met among the unsatisfied, and the rest of the system is still solved. Small
 * systems sit in one table run by a single parameterised test; separate tests cover text,
 * identity, refused input, and solvers that change between solves.
 */
#include "platform/solver/solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using namespace platform::solver;

// Named variables made on first use, so that a table row can write its system compactly.
class Vars {
public:
    // A name seen before keeps its first Variable and the new temporary is dropped, so v("x")
    // twice in one row means one variable. The copy returned shares that variable's value, which
    // lets the table test look results up by name after solve().
    Variable operator()(const std::string& name) { return vars_.try_emplace(name, Variable(name)).first->second; }
    const std::map<std::string, Variable>& all() const { return vars_; }

private:
    std::map<std::string, Variable> vars_;
};

// Keeps the order of the list, so comparing the texts also checks the order in which constraints
// are reported.
std::vector<std::string> texts(const std::vector<Constraint>& cs) {
    std::vector<std::string> out;
    for (const auto& c : cs) out.push_back(c.text());
    return out;
}

TEST(solver, TextShowsTermsInOrderWithMergedVariables) {
    Variable x("x"), y("y"), left("left"), right("right");
    struct Case {
        std::string text;
        std::string expected;
    };
    // Terms stand in the order of first mention with the constant last, so 10 + x reads "x + 10".
    // A term that cancels disappears, and an expression with nothing left reads "0", without a
    // minus sign even when negated. A constraint ends in @ and its priority, 1000 when none was
    // given.
    const Case cases[] = {
        {(x + 10).text(), "x + 10"},
        {(10 + x).text(), "x + 10"},
        {(2 * x).text(), "2 * x"},
        {(x - y).text(), "x - y"},
        {(-x).text(), "-x"},
        {(x / 2).text(), "0.5 * x"},
        {(x - 2.5 * y - 3).text(), "x - 2.5 * y - 3"},
        {(x + y - x).text(), "y"},
        {(x - x + 3).text(), "3"},
        {(x - x).text(), "0"},
        {(-Expression(0)).text(), "0"},
        {((left == right + 10) | 750).text(), "left == right + 10 @750"},
        {(x <= 100).text(), "x <= 100 @1000"},
        {(2 * x >= y).with_priority(50).text(), "2 * x >= y @50"},
        {((x == y) | 999.5).text(), "x == y @999.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);

    // The name stays empty; only the display name is made up, and it must differ between two
    // unnamed variables so that their texts can be told apart.
    Variable unnamed;
    EXPECT_TRUE(unnamed.name().empty());
    EXPECT_EQ(unnamed.display_name().substr(0, 1), "v");
    EXPECT_NE(unnamed.display_name(), Variable().display_name());
}

TEST(solver, HandlesCompareByIdentity) {
    // `copy` is a second handle to x's variable, while `other` is a new variable that happens to
    // have the same name. Names play no part in comparison.
    Variable x("x"), copy = x, other("x");
    EXPECT_TRUE(x.same(copy));
    EXPECT_FALSE(x.same(other));
    // The hash has to follow identity as well: x and copy collapse into one entry and other stays
    // apart, which makes two.
    std::unordered_set<Variable> set{x, copy, other};
    EXPECT_EQ(set.size(), 2u);

    // Between a variable and a number, == builds a constraint; between two constraints it compares
    // identity and gives a truth value.
    Constraint a = x == 1, b = x == 1;
    Constraint a2 = a;
    EXPECT_TRUE(a == a2);
    EXPECT_FALSE(a == b);  // the same equation twice is still two constraints
    // The | operator makes a new constraint with the given priority and leaves `a` as it was, so
    // `a` is still required below.
    Constraint lower = a | 250;
    EXPECT_FALSE(lower == a);
    EXPECT_EQ(lower.priority(), 250);
    EXPECT_EQ(a.priority(), kRequired);
    EXPECT_TRUE(a.required());
    EXPECT_FALSE(lower.required());
    std::unordered_set<Constraint> constraints{a, a2, b};
    EXPECT_EQ(constraints.size(), 2u);
}

TEST(solver, NonFiniteNumbersAndBadPrioritiesAreRefused) {
    Variable x("x"), y("y");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        // The expression is built inside a function because the operators themselves throw.
        // Written directly in the table, it would throw while the table was being set up, outside
        // EXPECT_THROW.
        std::function<void()> build;
    };
    // The overflow rows start from finite operands and pass the largest double, about 1.8e308,
    // only in the result: 1.5e308 + 1.5e308 is 3e308, and 1 / 1e-310 is 1e310. Priorities are
    // refused on both sides of their range, at 0 and at 1001.
    const Case cases[] = {
        {"NaN constant", [&] { Expression e(nan); }},
        {"infinite addend", [&] { (void)(x + inf); }},
        {"infinite factor", [&] { (void)(x * inf); }},
        {"NaN factor on the left", [&] { (void)(nan * x); }},
        {"division by zero", [&] { (void)(x / 0.0); }},
        {"division by NaN", [&] { (void)(x / nan); }},
        {"coefficient overflow", [&] { (void)((x * 1e300) * 1e300); }},
        {"merged coefficient overflow", [&] { (void)(1.5e308 * x + 1.5e308 * x); }},
        {"constant overflow", [&] { (void)(x + 1e308 + 1e308); }},
        {"division overflow", [&] { (void)(x / 1e-310); }},
        {"difference overflow", [&] { (void)(Expression(1e308) == -1e308); }},
        {"constraint on infinity", [&] { (void)(x <= inf); }},
        {"priority 0", [&] { (void)((x == y) | 0); }},
        {"priority above required", [&] { (void)((x == y) | 1001); }},
        {"NaN priority", [&] { (void)((x == y).with_priority(nan)); }},
    };
    for (const auto& c : cases) EXPECT_THROW(c.build(), std::invalid_argument) << c.what;
}

// The error `run` throws, or nothing when it throws none.
template <class Error>
std::optional<Error> error_of(const std::function<void()>& run) {
    try {
        run();
    } catch (const Error& e) {
        // Returned as a copy, so the caller can check the message and the constraint it carries
        // after the handler has ended. An error of another type is not caught here and fails the
        // test.
        return e;
    }
    return std::nullopt;
}

TEST(solver, AddRemoveHasAndClearKeepTheSetOfConstraints) {
    Variable x("x");
    Constraint c = x == 10, other = x == 10;
    Solver s;
    s.add(c);
    s.add(other);  // equal text, another constraint
    EXPECT_TRUE(s.has(c));
    auto duplicate = error_of<DuplicateConstraint>([&] { s.add(c); });
    // Stops the test here when nothing was thrown, since the lines below dereference the optional.
    ASSERT_TRUE(duplicate);
    EXPECT_STREQ(duplicate->what(), "the constraint is already in the solver: x == 10 @1000");
    EXPECT_TRUE(duplicate->constraint() == c);

    // Removal goes by identity: `other` states the same equation and has to stay.
    s.remove(c);
    EXPECT_FALSE(s.has(c));
    EXPECT_TRUE(s.has(other));
    auto unknown = error_of<UnknownConstraint>([&] { s.remove(c); });
    ASSERT_TRUE(unknown);
    EXPECT_STREQ(unknown->what(), "the constraint is not in the solver: x == 10 @1000");

    s.add(c);  // back again, now after `other`
    s.clear();
    EXPECT_FALSE(s.has(c));
    EXPECT_FALSE(s.has(other));
    // A solver with no constraints has nothing to report, so its result counts as satisfied.
    EXPECT_TRUE(s.solve().all_satisfied());
}

// One row of the table. `system` is a function so that a run makes its own variables, and the
// order of its vector is the order of adding. `expected` maps names to values; the last two fields
// hold the texts of the dropped required constraints and of the unmet weaker ones, in the order
// they are reported.
struct SolveCase {
    const char* name;
    std::function<std::vector<Constraint>(Vars&)> system;
    std::map<std::string, double> expected;
    std::vector<std::string> conflicts;
    std::vector<std::string> unsatisfied;
};

// In "chain with fractions" a is 3 / 2 = 1.5, b is 1.5 / 4 + 1 = 1.375 and c is the difference,
// 0.125. In "contradiction through a combination" the first two equations together give x = 5, so
// 2 * x == 12 is refused although neither of them contradicts it alone.
const SolveCase kSolveCases[] = {
    // Determined systems.
    {"two equations", [](Vars& v) { return std::vector{v("x") + v("y") == 10, v("x") - v("y") == 2}; },
     {{"x", 6}, {"y", 4}}, {}, {}},
    {"chain with fractions",
     [](Vars& v) { return std::vector{2 * v("a") == 3, v("b") == v("a") / 4 + 1, v("c") == v("a") - v("b")}; },
     {{"a", 1.5}, {"b", 1.375}, {"c", 0.125}}, {}, {}},
    // The tiny coefficient would be the pivot without pivoting, and y would come out wrong.
    {"needs pivoting", [](Vars& v) { return std::vector{1e-20 * v("x") + v("y") == 1, v("x") + v("y") == 2}; },
     {{"x", 1}, {"y", 1}}, {}, {}},
    {"redundant and consistent", [](Vars& v) { return std::vector{v("x") == 10, v("y") == 5, v("x") + v("y") == 15}; },
     {{"x", 10}, {"y", 5}}, {}, {}},

    // Under-determined: fallbacks in priority order.
    {"fallback fixes what is free",
     [](Vars& v) {
         // The required equations leave width free. The fallback at 250 is tried first and sets it
         // to 80, so right is 20 + 80 = 100, and the one at 50 comes too late.
         return std::vector{v("left") == 20, v("right") == v("left") + v("width"), (v("width") == 80) | 250,
                            (v("width") == 120) | 50};
     },
     {{"left", 20}, {"right", 100}, {"width", 80}}, {}, {"width == 120 @50"}},
    {"higher priority fallback first whatever the order of adding",
     [](Vars& v) { return std::vector{(v("w") == 30) | 250, (v("w") == 60) | 750}; }, {{"w", 60}}, {}, {"w == 30 @250"}},
    {"a free variable is 0", [](Vars& v) { return std::vector{v("x") == 5, v("y") <= 10}; }, {{"x", 5}, {"y", 0}}, {}, {}},

    // Inconsistent required constraints are dropped; the rest is still solved.
    {"contradicting required equality",
     [](Vars& v) { return std::vector{v("x") == 10, v("y") == v("x") + 5, v("x") == 20, v("z") == 3}; },
     {{"x", 10}, {"y", 15}, {"z", 3}}, {"x == 20 @1000"}, {}},
    {"contradiction through a combination",
     [](Vars& v) { return std::vector{v("x") + v("y") == 10, v("x") - v("y") == 0, 2 * v("x") == 12, (v("y") == 5) | 250}; },
     {{"x", 5}, {"y", 5}}, {"2 * x == 12 @1000"}, {}},
    {"required inequality against an earlier required equality",
     [](Vars& v) { return std::vector{v("x") == 10, v("x") >= 20}; }, {{"x", 10}}, {"x >= 20 @1000"}, {}},
    {"contradicting required inequalities", [](Vars& v) { return std::vector{v("x") >= 10, v("x") <= 5}; },
     {{"x", 10}}, {"x <= 5 @1000"}, {}},

    // Inequalities against fallbacks.
    {"minimum beats a lower fallback", [](Vars& v) { return std::vector{v("width") >= 100, (v("width") == 50) | 250}; },
     {{"width", 100}}, {}, {"width == 50 @250"}},
    {"a met maximum leaves the fallback", [](Vars& v) { return std::vector{v("width") <= 100, (v("width") == 50) | 250}; },
     {{"width", 50}}, {}, {}},
    {"a minimum below the fallback's priority yields",
     [](Vars& v) { return std::vector{(v("width") >= 100) | 250, (v("width") == 50) | 750}; }, {{"width", 50}}, {},
     {"width >= 100 @250"}},
    {"required maximum over a high minimum over a fallback",
     [](Vars& v) { return std::vector{(v("width") >= 100) | 750, (v("width") == 50) | 250, v("width") <= 80}; },
     {{"width", 80}}, {}, {"width >= 100 @750", "width == 50 @250"}},
    {"spacing between two views",
     [](Vars& v) { return std::vector{v("a") + 10 <= v("b"), (v("a") == 0) | 750, (v("b") == 5) | 250}; },
     {{"a", 0}, {"b", 10}}, {}, {"b == 5 @250"}},
    {"a minimum alone", [](Vars& v) { return std::vector{v("x") >= 10}; }, {{"x", 10}}, {}, {}},
    // The stronger minimum does not keep the weaker, larger one from its 80, which meets both.
    {"a weaker, larger minimum after a stronger one",
     [](Vars& v) {
         // By priority, w must first be at least 56, then at least 80, and 80 meets both. The
         // maximum of 56 at 250 and the equation at 1 would each undo a stronger minimum, so those
         // two are reported.
         return std::vector{(v("w") >= 56) | 750, (v("w") >= 80) | 500, (v("w") <= 56) | 250, (v("w") == 1) | 1};
     },
     {{"w", 80}}, {}, {"w <= 56 @250", "w == 1 @1"}},
    {"a weaker maximum that the stronger minimum refuses",
     [](Vars& v) { return std::vector{(v("w") >= 56) | 750, (v("w") <= 40) | 500, (v("w") == 1) | 1}; }, {{"w", 56}}, {},
     {"w <= 40 @500", "w == 1 @1"}},
};

class SolveTable : public testing::TestWithParam<SolveCase> {};

TEST_P(SolveTable, MeetsWhatItCanAndReportsTheRest) {
    const SolveCase& c = GetParam();
    Vars v;
    Solver s;
    auto system = c.system(v);
    // Added in the row's order, which decides between contradicting required constraints: the
    // earlier one stays.
    for (const auto& k : system) s.add(k);
    auto result = s.solve();
    for (const auto& [name, expected] : c.expected) EXPECT_NEAR(v(name).value(), expected, 1e-9) << name;
    EXPECT_EQ(texts(result.conflicts), c.conflicts);
    EXPECT_EQ(texts(result.unsatisfied), c.unsatisfied);
    // Whatever is not reported holds.
    for (const auto& k : system) {
        // Compared by identity, not by text, so a reported constraint does not excuse another one
        // that reads the same. A constraint that is broken but missing from both lists fails here.
        bool reported = std::any_of(result.conflicts.begin(), result.conflicts.end(), [&](auto& r) { return r == k; }) ||
                        std::any_of(result.unsatisfied.begin(), result.unsatisfied.end(), [&](auto& r) { return r == k; });
        if (!reported) EXPECT_TRUE(k.satisfied()) << k.text();
    }
}

INSTANTIATE_TEST_SUITE_P(solver, SolveTable, testing::ValuesIn(kSolveCases), [](const auto& info) {
    std::string name;
    // GoogleTest allows only letters, digits and underscores in a test name, so "two equations"
    // becomes two_equations. Row names must still differ after this replacement. The cast is
    // needed because isalnum is undefined for negative char values.
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// A view's frame in constraint space (y down), as the layout pass keeps it.
struct Frame {
    explicit Frame(const std::string& n) : left(n + ".left"), top(n + ".top"), width(n + ".width"), height(n + ".height") {}
    // The right and bottom edges are expressions, not variables of their own, so they follow from
    // position and size without an extra equation to tie them together.
    Expression right() const { return left + width; }
    Expression bottom() const { return top + height; }
    Variable left, top, width, height;
};

// Two buttons right-aligned along the bottom of a 400 × 300 container, Cancel placed against
// OK before anything places OK.
TEST(solver, TwoButtonsRightAlignedWithAForwardReference) {
    Frame ok("ok"), cancel("cancel");
    const double container_width = 400, container_height = 300;
    Solver s;
    // OK's minimum of 80 at 750 beats its width of 40 at 250. Its right edge is 400 - 20 = 380, so
    // its left is 300. Cancel then ends at 300 - 12 = 288 and, being 70 wide, starts at 218, which
    // refuses the 5 at priority 50. Both tops are 280 - 24 = 256.
    for (const auto& c : {
             cancel.right() == ok.left - 12,
             cancel.top == ok.top,
             ok.right() == container_width - 20,
             ok.bottom() == container_height - 20,
             (ok.width >= 80) | 750,
             (ok.width == 40) | 250,
             (ok.height == 24) | 250,
             (cancel.width == 70) | 250,
             (cancel.height == 24) | 250,
             (cancel.left == 5) | 50,
         })
        s.add(c);
    auto result = s.solve();
    EXPECT_TRUE(result.conflicts.empty());
    EXPECT_EQ(texts(result.unsatisfied), (std::vector<std::string>{"ok.width == 40 @250", "cancel.left == 5 @50"}));
    struct Expect {
        const Frame& frame;
        double left, top, width, height;
    };
    // These values are compared exactly, without the tolerance of the table test.
    for (const auto& e : {Expect{ok, 300, 256, 80, 24}, Expect{cancel, 218, 256, 70, 24}}) {
        EXPECT_EQ(e.frame.left.value(), e.left) << e.frame.left.name();
        EXPECT_EQ(e.frame.top.value(), e.top) << e.frame.top.name();
        EXPECT_EQ(e.frame.width.value(), e.width) << e.frame.width.name();
        EXPECT_EQ(e.frame.height.value(), e.height) << e.frame.height.name();
    }
}

TEST(solver, RemovingAConstraintLetsTheFallbackApplyAndValuesDoNotDependOnThePast) {
    Variable x("x"), y("y");
    // Kept in variables because remove() needs the same constraint again; writing x == 10 a second
    // time would make a different one.
    Constraint fixed = x == 10, spare = y == x + 1;
    Solver s;
    s.add(fixed);
    s.add(spare);
    s.add((x == 20) | 250);
    EXPECT_EQ(texts(s.solve().unsatisfied), std::vector<std::string>{"x == 20 @250"});
    EXPECT_EQ(x.value(), 10);
    EXPECT_EQ(y.value(), 11);

    // The fallback was reported as unmet but never left the solver, so removing `fixed` is enough
    // for it to apply: x becomes 20 and y follows to 21.
    s.remove(fixed);
    EXPECT_TRUE(s.solve().all_satisfied());
    EXPECT_EQ(x.value(), 20);
    EXPECT_EQ(y.value(), 21);

    // y is free now: 0, not what the last solve gave it.
    s.remove(spare);
    s.add(y <= 100);
    EXPECT_TRUE(s.solve().all_satisfied());
    EXPECT_EQ(y.value(), 0);
}

// replace() keeps the place in the order of adding, so a change of constant can let a refused
// required constraint in, or keep it out again.
TEST(solver, ReplaceChangesAConstraintInItsPlace) {
    Variable x("x"), y("y");
    Constraint pin = x == 10, minimum = x >= 10, maximum = x <= 5;
    Solver s;
    for (const auto& c : {pin, y == x + 5, (y == 0) | 250}) s.add(c);
    s.solve();
    // The new pin moves x to 20, and y == x + 5 makes that 25, so the fallback y == 0 stays unmet.
    Constraint moved = x == 20;
    s.replace(pin, moved);
    EXPECT_FALSE(s.has(pin));
    EXPECT_TRUE(s.has(moved));
    EXPECT_EQ(texts(s.solve().unsatisfied), std::vector<std::string>{"y == 0 @250"});
    EXPECT_EQ(x.value(), 20);
    EXPECT_EQ(y.value(), 25);

    // This solver works on the same x and y as the first one. Their values come from whichever
    // solve() ran last.
    Solver order;
    order.add(minimum);
    order.add(maximum);
    EXPECT_EQ(texts(order.solve().conflicts), std::vector<std::string>{"x <= 5 @1000"});
    // With the minimum lowered to 0, x <= 5 fits after all and the conflict goes away without the
    // maximum being added again.
    Constraint lower = x >= 0;
    order.replace(minimum, lower);
    EXPECT_TRUE(order.solve().all_satisfied());
    EXPECT_EQ(x.value(), 0);
    order.replace(lower, minimum);  // before the maximum again: it is refused again
    EXPECT_EQ(texts(order.solve().conflicts), std::vector<std::string>{"x <= 5 @1000"});
    EXPECT_EQ(x.value(), 10);
    // This replacement brings in a second variable. Many pairs meet it together with x <= 5, such
    // as 5 and 7 or 0 and 12, so only the bounds are checked and not one exact answer.
    Constraint other_shape = x + y >= 12;
    order.replace(minimum, other_shape);
    EXPECT_TRUE(order.solve().all_satisfied());
    EXPECT_LE(x.value(), 5);
    EXPECT_GE(x.value() + y.value(), 12);

    // `minimum` was replaced just above and is no longer in the solver, while `maximum` still is.
    // The two errors carry the constraint that is missing and the one that is already there.
    auto unknown = error_of<UnknownConstraint>([&] { order.replace(minimum, lower); });
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->constraint() == minimum);
    auto duplicate = error_of<DuplicateConstraint>([&] { order.replace(other_shape, maximum); });
    ASSERT_TRUE(duplicate);
    EXPECT_TRUE(duplicate->constraint() == maximum);
    EXPECT_TRUE(order.has(other_shape));  // a refused replace changes nothing
}

TEST(solver, ValuesAreCleanedAndNeverNonFinite) {
    Variable x("x"), y("y"), z("z"), w("w");
    Solver s;
    s.add(-x == 0);
    // A third has no exact binary form, yet z, computed from it, has to come out as exactly 1.
    s.add(3 * y == 1);
    s.add(z == 3 * y);
    s.add(w == 0.1 + 0.2);
    EXPECT_TRUE(s.solve().all_satisfied());
    EXPECT_EQ(x.value(), 0);
    // -0.0 compares equal to 0, so only the sign bit shows that the negative zero is gone.
    EXPECT_FALSE(std::signbit(x.value()));
    EXPECT_EQ(z.value(), 1);
    EXPECT_EQ(w.value(), 0.1 + 0.2);  // not near an integer: left alone

    // Finite input whose solution overflows: the value stays finite and the equation that
    // could not be met is reported.
    Variable big("big"), huge("huge"), tiny("tiny");
    // The second equation asks for 1e10 * 1e300 = 1e310 and the third for 1e300 / 1e-300 = 1e600,
    // both beyond the range of a double. Both are required, so they are reported as conflicts.
    Solver o;
    o.add(big == 1e300);
    o.add(huge == 1e10 * big);
    o.add(1e-300 * tiny == 1e300);
    auto result = o.solve();
    EXPECT_EQ(texts(result.conflicts), (std::vector<std::string>{"huge == 1e+10 * big @1000", "1e-300 * tiny == 1e+300 @1000"}));
    for (const Variable& v : {big, huge, tiny}) EXPECT_TRUE(std::isfinite(v.value())) << v.name();
    EXPECT_EQ(big.value(), 1e300);
}

// A chain of minimum gaps, each against its own fallback: every inequality ends at its bound.
TEST(solver, ManyActiveInequalitiesEndWithTheExactAnswer) {
    const int n = 40;
    std::vector<Variable> x;
    for (int i = 0; i < n; ++i) x.emplace_back("x" + std::to_string(i));
    Solver s;
    s.add(x[0] == 0);
    // Added from the far end of the chain, so a gap comes before the constraints that fix the
    // variable it leans on. With x0 at 0, the gaps push x1 to 5, x2 to 10 and x39 to 195.
    for (int i = n - 1; i > 0; --i) {
        s.add(x[i] >= x[i - 1] + 5);
        s.add((x[i] == 0) | 250);
    }
    auto result = s.solve();
    EXPECT_TRUE(result.conflicts.empty());
    // Every variable but the first has a fallback to 0, and its gap pushes it above that, so 39
    // fallbacks go unmet.
    EXPECT_EQ(result.unsatisfied.size(), static_cast<std::size_t>(n - 1));
    for (int i = 0; i < n; ++i) EXPECT_EQ(x[i].value(), 5 * i) << i;
}

}  // namespace
