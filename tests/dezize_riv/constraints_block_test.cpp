// The constraints block and its words: what a block declares, when it runs, where the
// platform constraints go, and the frames the layout pass gives the views afterwards.
#include <gtest/gtest.h>

#include "dezize_riv/toolkit.h"
#include "platform_appkit/model_fixture.h"

namespace {

using DR::dict;
using DR::sym;
using DR::Value;
using platform::runtime::ArgumentError;
namespace appkit = platform::appkit;
namespace runtime = platform::runtime;
using appkit::NSMakeRect;
using appkit::NSView;

// A view with an intrinsic size of its own.
class Sized : public NSView {
public:
    explicit Sized(platform::Size intrinsic) : intrinsic_(intrinsic) {}
    // The scale words read this size: 200 × 100 makes the width twice the height and the height
    // half the width.
    platform::Size intrinsicContentSize() const override { return intrinsic_; }

private:
    platform::Size intrinsic_;
};

// A layout whose content is whatever function the test puts in `hook`. The hook must be set before
// the first build, since calling an empty std::function throws.
class HookedBlock : public DR::Layout {
public:
    using Layout::Layout;
    // Takes the block as an argument, so the words can be said on it without the function holding
    // a shared pointer to its own layout.
    std::function<void(HookedBlock&)> hook;

protected:
    void layout() override { hook(*this); }
};

class ConstraintsBlockTest : public appkit::ModelTest {
protected:
    // A layout whose root is a flipped 400 × 300 view.
    std::shared_ptr<HookedBlock> hooked(std::function<void(HookedBlock&)> hook) {
        // Nothing is built here. The root and the hook's views come into being when the caller
        // first asks for the view.
        auto layout = std::make_shared<HookedBlock>();
        // The test's function is moved into the closure because the build happens after this
        // method has returned. A reference to the parameter would dangle by then.
        layout->hook = [hook = std::move(hook)](HookedBlock& l) {
            l.root(Value(std::make_shared<appkit::FlippedView>(NSMakeRect(0, 0, 400, 300))), sym("root"), [&] { hook(l); });
        };
        return layout;
    }

    // The constraints that one block on `view` declares, with the words the test says.
    // `before` runs first, at the root's level.
    std::vector<std::shared_ptr<DR::Constraint>> declared(const std::shared_ptr<NSView>& view, std::function<void(HookedBlock&)> words,
                                                          std::function<void(HookedBlock&)> before = {}) {
        // Lives outside the block so that the target can still be read once the build has ended,
        // normally or by an exception.
        std::shared_ptr<DR::ConstraintsTarget> target;
        // The closure refers to locals of this call, so the layout may build only while the call
        // lasts, although `kept_` holds it for longer.
        auto layout = hooked([&](HookedBlock& l) {
            if (before) before(l);
            l.add(Value(view), sym("view"), [&] {
                l.constraints([&] {
                    // Fetched before the words run, so a word that throws still leaves the target,
                    // and what it holds so far, within reach of the catch below.
                    target = runtime::as<DR::ConstraintsTarget>(l.target());
                    words(l);
                });
            });
        });
        // Kept before the build, so a build that throws keeps its views too. Callers read the
        // view's superview after this method has returned.
        kept_.push_back(layout);
        try {
            // The whole sequence happens in here: the hook adds the views, then the constraints
            // block runs, then its constraints are resolved and installed.
            layout->view();
        } catch (...) {
            // What the block declared before a failure is still the test's to see.
            if (target) last_declared_ = target->constraints();
            // Passed on unchanged, because the callers check the exception's type and text.
            throw;
        }
        return target->constraints();
    }

    // Written only when a build fails after the block began. A successful call leaves the earlier
    // value in place.
    std::vector<std::shared_ptr<DR::Constraint>> last_declared_;
    // The layouts of the test's blocks, and with them their root views.
    std::vector<std::shared_ptr<HookedBlock>> kept_;
};

// Says a word and answers its constraint by reference, so that a test can chain equals, plus or
// minus. Such calls change the constraint in the target's list: width 100 followed by plus(15)
// resolves to 115.
DR::Constraint& said(HookedBlock& l, std::string_view word) { return DR::constraint(l.say(word)); }
template <class... A>
DR::Constraint& said(HookedBlock& l, std::string_view word, A&&... args) {
    return DR::constraint(l.say(word, std::forward<A>(args)...));
}

// Flattens the list in declared order. One declared constraint may resolve to several platform
// ones: a size of 100 × 50 gives a width text and then a height text. The list must come from a
// finished build, because resolved() is dereferenced without a check.
std::vector<std::string> texts(const std::vector<std::shared_ptr<DR::Constraint>>& list) {
    std::vector<std::string> out;
    for (const auto& c : list)
        for (const auto& made : *c->resolved()) out.push_back(made->text());
    return out;
}

// ---------------------------------------------------------------- the words

TEST_F(ConstraintsBlockTest, WordsDeclareTheirRelations) {
    // Only the frame of this view is used. Each case copies it into a fresh view that belongs to
    // the case's own layout.
    auto button = std::make_shared<NSView>(NSMakeRect(200, 10, 50, 20));
    struct Case {
        const char* what;
        std::function<void(HookedBlock&)> words;
        // Written with marks because the describing texts are known only once the case has made
        // its views. The order matters: it is the order of declaration.
        std::vector<std::string> relations;  // %v the view, %s the root, %b the button
    };
    const Case cases[] = {
        {"top, then equals", [](HookedBlock& l) { said(l, "top").equals(10); }, {"%v.top == %s.top + 10 @1000"}},
        {"a fixed width", [](HookedBlock& l) { said(l, "width", 180); }, {"%v.width == 180 @1000"}},
        {"width keeps its relationship", [](HookedBlock& l) { said(l, "width", 100, sym("gte")); }, {"%v.width >= 100 @1000"}},
        {"height drops its relationship", [](HookedBlock& l) { said(l, "height", 100, sym("gte")); }, {"%v.height == 100 @1000"}},
        {"bound forms", [](HookedBlock& l) {
             said(l, "min_height", 100);
             said(l, "max_width", 300);
             // The prefix fixes the relationship and equals() supplies only the value, so this
             // stays >= 50 and does not turn into ==.
             said(l, "min_width").equals(50);
         },
         {"%v.height >= 100 @1000", "%v.width <= 300 @1000", "%v.width >= 50 @1000"}},
        {"aliases", [](HookedBlock& l) {
             // A plain number on an edge is an offset from the same edge of the superview, while
             // on a width or height it is the size itself. So x 5 becomes left == superview left +
             // 5, and w 7 becomes width == 7.
             said(l, "x", 5);
             said(l, "y", 6);
             said(l, "w", 7);
             said(l, "h", 8);
             said(l, "min_x", 9);
             said(l, "max_y", 10);
         },
         {"%v.left == %s.left + 5 @1000", "%v.top == %s.top + 6 @1000", "%v.width == 7 @1000", "%v.height == 8 @1000",
          "%v.left >= %s.left + 9 @1000", "%v.top <= %s.top + 10 @1000"}},
        {"the other edges", [](HookedBlock& l) {
             said(l, "leading", 1);
             said(l, "trailing").equals(sym("superview")).minus(2);
             // Without a second argument the named view is matched on the same attribute, here
             // centerX to centerX.
             said(l, "center_x").equals(sym("button"));
             said(l, "max_center_y", sym("button"));
             // The second argument picks another attribute of the named view: bottom to the
             // button's top, moved by -4.
             said(l, "bottom").equals(sym("button"), sym("top")).minus(4);
             said(l, "baseline").equals(sym("button"));
         },
         {"%v.leading == %s.leading + 1 @1000", "%v.trailing == %s.trailing - 2 @1000", "%v.centerX == %b.centerX @1000",
          "%v.centerY <= %b.centerY @1000", "%v.bottom == %b.top - 4 @1000", "%v.baseline == %b.baseline @1000"}},
        {"the side words", [](HookedBlock& l) {
             // Side words join opposite edges, so "above" puts this view's bottom on the button's
             // top. A following plus or minus shifts that, as in the next line, where the top
             // lands 3 past the button's bottom.
             said(l, "above", sym("button"));
             said(l, "below", sym("button")).plus(3);
             said(l, "before", sym("button"));
             said(l, "left_of", sym("button"));
             said(l, "after", sym("button"));
             said(l, "right_of", sym("button"));
         },
         {"%v.bottom == %b.top @1000", "%v.top == %b.bottom + 3 @1000", "%v.right == %b.left @1000",
          "%v.right == %b.left @1000", "%v.left == %b.right @1000", "%v.left == %b.right @1000"}},
        {"the returned constraint is the declared one",
         [](HookedBlock& l) { said(l, "width", 100).plus(15); }, {"%v.width == 115 @1000"}},
        {"points and sizes", [](HookedBlock& l) {
             // A pair is split over two attributes in order, width then height. The point words
             // below do the same with their x and y parts.
             said(l, "size", Value::array({100, 50}));
             said(l, "center").equals(sym("superview"));
             said(l, "origin", Value::array({1, 2}));
             said(l, "max_bottom_right", Value::array({-3, -4}));
             // The missing height counts as 0 and is still declared, which gives the extra
             // relation height >= 0.
             said(l, "min_size", dict({{"w", 10}}));
         },
         {"%v.width == 100 @1000", "%v.height == 50 @1000", "%v.centerX == %s.centerX @1000", "%v.centerY == %s.centerY @1000",
          "%v.left == %s.left + 1 @1000", "%v.top == %s.top + 2 @1000", "%v.right <= %s.right - 3 @1000",
          "%v.bottom <= %s.bottom - 4 @1000", "%v.width >= 10 @1000", "%v.height >= 0 @1000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto view = std::make_shared<NSView>(NSMakeRect(0, 0, 10, 10));
        auto other = std::make_shared<NSView>(button->frame());
        // The button is added at the root's level before the view, so the words can name it by its
        // id.
        auto list = declared(view, c.words, [&](HookedBlock& l) { l.add(Value(other), sym("button")); });
        std::vector<std::string> expected;
        // Taken by value, since the marks are replaced in place and the table is const.
        for (std::string relation : c.relations) {
            // The view was added directly under the root, so its superview is the root that %s
            // stands for. Each mark is replaced until none is left, because a relation may contain
            // the same one twice.
            for (auto [mark, text] : {std::pair{"%v", view->describe()}, {"%s", view->superview()->describe()}, {"%b", other->describe()}})
                for (std::size_t at; (at = relation.find(mark)) != std::string::npos;) relation.replace(at, 2, text);
            expected.push_back(relation);
        }
        EXPECT_EQ(texts(list), expected);
    }
}

TEST_F(ConstraintsBlockTest, WhatEachWordMakes) {
    auto view = std::make_shared<NSView>();
    std::shared_ptr<DR::ConstraintsTarget> target;
    auto list = declared(view, [&](HookedBlock& l) {
        // The word answers the target of the block being run. It is held here so that it can be
        // compared with its view after the build.
        target = runtime::as<DR::ConstraintsTarget>(l.say("constraint_target"));
        auto& top = said(l, "top");
        // A bare word leaves both the relationship and the other side open until equals() fills
        // them in. Left open, it would fail when the block is installed.
        EXPECT_TRUE(top.relationship().is_nil());
        EXPECT_TRUE(top.relative_to().is_nil());
        top.equals(1);
        said(l, "left", false).equals(2);  // false counts as no value
        said(l, "left", 3);
        auto& bound = said(l, "min_width");
        EXPECT_EQ(bound.relationship(), sym("gte"));
        bound.equals(50);
        EXPECT_EQ(bound.relationship(), sym("gte"));
        EXPECT_TRUE(runtime::as<DR::SizeConstraint>(l.say("size", Value::array({4, 5}))));
        auto center = runtime::as<DR::PointConstraint>(l.say("center"));
        // A failed assertion here leaves only this lambda. The test body goes on with whatever was
        // declared up to that point.
        ASSERT_TRUE(center);
        EXPECT_EQ(center->attribute(), Value::array({sym("center_x"), sym("center_y")}));
        // Completes the constraint, because a point without a relationship could not be installed
        // when the block ends.
        center->equals(0);
        auto corner = runtime::as<DR::PointConstraint>(l.say("origin"));
        EXPECT_EQ(corner->attribute(), Value::array({sym("left"), sym("top")}));
        corner->equals(0);
        // Bound forms of w and h do not exist: the name reaches the target, which has none.
        EXPECT_THROW(l.say("min_w", 5), std::exception);
    });
    ASSERT_TRUE(target);
    EXPECT_EQ(target->view(), Value(view));
    EXPECT_TRUE(target->equals(Value(view))) << "a target compares equal to its view";
    // The equality holds between a target and a view, not between two targets that share a view.
    EXPECT_FALSE(target->equals(Value(std::make_shared<DR::ConstraintsTarget>(Value(view)))));
    EXPECT_EQ(runtime::send(Value(target), "==", {Value(target)}), Value(true));
    // top, left twice, min_width, size, center and origin make seven. A size or point counts once
    // here, and the refused min_w adds nothing.
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(list[1]->attribute(), sym("left"));
    // The 2 comes from equals(). Had false been taken as a value, it would not have left the
    // constraint open for that call.
    EXPECT_EQ(list[1]->constant(), Value(2));
    EXPECT_EQ(list[2]->constant(), Value(3)) << "a word said twice declares twice, in order";
}

TEST_F(ConstraintsBlockTest, ScaleKeepsTheViewsAspectRatio) {
    auto view = std::make_shared<Sized>(platform::Size{200, 100});
    auto list = declared(view, [](HookedBlock& l) {
        // Both sides of the relation are the view itself: 200 / 100 gives width == height * 2, and
        // the height gets the inverse, 100 / 200 = 0.5. The bound form below uses the same ratio
        // with <=.
        said(l, "width", sym("scale"));
        said(l, "height", sym("scale"));
        said(l, "max_width", sym("scale"));
    });
    std::string v = view->describe();
    EXPECT_EQ(texts(list), (std::vector<std::string>{v + ".width == " + v + ".height * 2 @1000",
                                                     v + ".height == " + v + ".width * 0.5 @1000",
                                                     v + ".width <= " + v + ".height * 2 @1000"}));

    struct Refused {
        const char* word;
        std::shared_ptr<NSView> view;
        // Null where the test fixes only the type of the error, not its words.
        const char* message;
    };
    // With an intrinsic height of 0 there is no ratio to take, so even width, which otherwise
    // accepts scale, is refused.
    auto flat = std::make_shared<Sized>(platform::Size{200, 0});
    const Refused refused[] = {
        {"left", view, "Cannot apply :scale relationship to left"},
        {"center", view, "Cannot apply :scale relationship to [:center_x, :center_y]"},
        {"size", view, "Cannot apply :scale relationship to size"},
        {"width", flat, nullptr},  // no ratio without an intrinsic height
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.word);
        try {
            declared(r.view, [&](HookedBlock& l) {
                // A valid constraint goes first, so the count of one below shows both that it was
                // kept and that the refused word added nothing.
                said(l, "top", 1);
                // The refusal comes from saying the word, not from installing the block. A later
                // refusal would leave two constraints in the list.
                l.say(r.word, sym("scale"));
            });
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            if (r.message) EXPECT_STREQ(e.what(), r.message);
        }
        EXPECT_EQ(last_declared_.size(), 1u) << "nothing is added for a refused word";
    }
}

TEST_F(ConstraintsBlockTest, SideWordsNeedAView) {
    struct Case {
        const char* word;
        // Nil and false are both refused, unlike on an edge word such as left, where false merely
        // means that no value was given yet.
        Value given;
        const char* message;
    };
    // left_of and right_of are reported as `before` and `after`, so the messages carry the name of
    // the word they stand for and not the one that was said.
    const Case cases[] = {
        {"above", Value(), "`nil` is not a valid target for making a `above` constraint."},
        {"above", Value(false), "`false` is not a valid target for making a `above` constraint."},
        {"below", Value(), "`nil` is not a valid target for making a `below` constraint."},
        {"left_of", Value(), "`nil` is not a valid target for making a `before` constraint."},
        {"right_of", Value(false), "`false` is not a valid target for making a `after` constraint."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        try {
            declared(std::make_shared<NSView>(), [&](HookedBlock& l) { l.say(c.word, c.given); });
            ADD_FAILURE();
        } catch (const ArgumentError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_TRUE(last_declared_.empty());
    }
}

// ---------------------------------------------------------------- the block

TEST_F(ConstraintsBlockTest, TheBlockRunsAfterTheHookAndInstallsOnTheCommonAncestor) {
    std::vector<std::string> order;
    std::shared_ptr<NSView> inner;
    Value returned;
    auto layout = hooked([&](HookedBlock& l) {
        l.add<NSView>("box", [&] {
            // This only queues the block. What follows in the hook runs first, which is why the
            // block may name the label that is added further down.
            returned = l.constraints([&] {
                order.push_back("box block");
                // Named before the hook added it: resolved afterwards.
                said(l, "top").equals(sym("label"), sym("bottom")).plus(8);
                said(l, "left", 20);
                said(l, "size", Value::array({100, 50}));
                // Deactivated before it is installed, so it must not conflict with the width of
                // 100 from the size above.
                said(l, "width", 1).deactivate();
            });
            auto box = l.get<NSView>("box");
            EXPECT_FALSE(box->translatesAutoresizingMaskIntoConstraints()) << "switched off at once";
            EXPECT_TRUE(l.get<NSView>("root")->constraints().empty()) << "nothing exists before the hook ends";
            inner = l.add<NSView>("inner", [&] {
                l.constraints([&] {
                    order.push_back("inner block");
                    said(l, "width", 30);
                });
            });
        });
        l.add<NSView>("label", [&] {
            l.constraints([&] {
                order.push_back("label block");
                said(l, "top", 5);
                said(l, "height", 12);
            });
        });
        l.add<NSView>("plain");
        // Names the view by its id from the root's level, in place of a call inside the view's own
        // block.
        l.constraints(sym("plain"), [&] {
            order.push_back("plain block");
            EXPECT_EQ(l.parent()->element(), Value(l.get_view(sym("root")))) << "the block runs in the styled element's context";
        });
        // Without a block there is nothing to declare, but the call still turns the autoresizing
        // translation off for the view.
        l.add<NSView>("empty", [&] { l.constraints(); });
        order.push_back("hook ended");
    });
    // The first request for the view runs the build, so every entry in `order` is written during
    // this line.
    auto root = layout->view_as<NSView>();
    // The blocks run in the order of their calls to constraints(). The box comes before its inner
    // view because its call was made first, not because of nesting.
    EXPECT_EQ(order, (std::vector<std::string>{"hook ended", "box block", "inner block", "label block", "plain block"}));
    EXPECT_TRUE(runtime::as<DR::NSViewHelpers>(returned)) << "the word answers the helper";

    auto box = layout->get<NSView>("box");
    auto label = layout->get<NSView>("label");
    // Between siblings and to the superview on the root; a view's own size on the view.
    EXPECT_EQ(root->constraints().size(), 3u);
    EXPECT_EQ(box->constraints().size(), 2u) << "the size's two; the deactivated width is made but not installed";
    EXPECT_EQ(inner->constraints().size(), 1u);
    EXPECT_EQ(label->constraints().size(), 1u);
    EXPECT_FALSE(layout->get<NSView>("plain")->translatesAutoresizingMaskIntoConstraints());
    EXPECT_FALSE(layout->get<NSView>("empty")->translatesAutoresizingMaskIntoConstraints());
    EXPECT_TRUE(layout->get<NSView>("empty")->constraints().empty());

    // The layout pass turns them into frames, in the root's flipped coordinates.
    root->layoutSubtreeIfNeeded();
    // No width or left was declared for the label, so both come out as 0. The root is flipped, so
    // a top of 5 is also a y of 5.
    EXPECT_EQ(label->frame(), NSMakeRect(0, 5, 0, 12));
    // The y follows from the label: its top 5 plus its height 12 puts its bottom at 17, and the 8
    // added by the box makes 25.
    EXPECT_EQ(box->frame(), NSMakeRect(20, 25, 100, 50));
    // Only the width is checked, since the inner view declares no position or height.
    EXPECT_EQ(inner->frame().size.width, 30);
}

TEST_F(ConstraintsBlockTest, AFailureStopsAtItsConstraint) {
    // The failing constraint is the third of five; it fails when the block is installed, not
    // while it is declared, so the two before it are installed.
    struct Case {
        const char* what;
        std::function<void(HookedBlock&)> failing;
        std::string refusal;  // the argument error's words; empty: an unknown relationship
    };
    const Case cases[] = {
        {"no relationship", [](HookedBlock& l) { said(l, "top"); }, ""},
        {"a list constant", [](HookedBlock& l) { said(l, "top", Value::array({1, 2})); }, "needs a finite number, not [1, 2]"},
        {"a dictionary constant", [](HookedBlock& l) { said(l, "height").equals(dict({{"width", 3}})); },
         "needs a finite number, not {:width=>3}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Assigned inside the hook, before the queued blocks run, so it is set even though the
        // build then throws.
        std::shared_ptr<NSView> view;
        auto layout = hooked([&](HookedBlock& l) {
            view = l.add<NSView>("view", [&] {
                l.constraints([&] {
                    // This width and the height after it concern the view alone, so they are
                    // installed on the view itself and can be counted there.
                    said(l, "width", 1);
                    said(l, "height", 2);
                    c.failing(l);
                    // Would be installed on the root if it were reached, so the root's empty list
                    // shows that the work stopped before it.
                    said(l, "left", 4);
                    said(l, "size", Value::array({5, 5}));
                });
            });
            // The failure also ends the batch: blocks queued later are not run at all.
            l.add<NSView>("after", [&] { l.constraints([&] { ADD_FAILURE() << "queued in the same batch after the failure"; }); });
        });
        try {
            layout->view();
            ADD_FAILURE() << "the build went through";
        } catch (const DR::InvalidRelationshipError&) {
            EXPECT_TRUE(c.refusal.empty());
        } catch (const ArgumentError& e) {
            // Checked first because searching for an empty string always succeeds, which would let
            // the wrong kind of error pass the next check.
            EXPECT_NE(c.refusal, "");
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
        EXPECT_EQ(view->constraints().size(), 2u) << "the two before the failure stay installed";
        EXPECT_TRUE(view->superview()->constraints().empty());
    }
}

TEST_F(ConstraintsBlockTest, TargetsAndContexts) {
    // An element id that names nothing is refused before anything changes.
    auto layout = hooked([&](HookedBlock& l) {
        l.add<NSView>("view", [&] { EXPECT_THROW(l.constraints(sym("missing"), [] { ADD_FAILURE(); }), ArgumentError); });
    });
    layout->view();
    // The lookup of the id fails before the current view is touched, so its autoresizing
    // translation is still on.
    EXPECT_TRUE(layout->get<NSView>("view")->translatesAutoresizingMaskIntoConstraints());

    // Outside a build, the block runs when the outermost context ends.
    auto built = hooked([](HookedBlock& l) { l.add<NSView>("view"); });
    // Finishes the build, so the context opened below is the outermost one and its end is what
    // runs the block.
    auto root = built->view_as<NSView>();
    auto view = built->get<NSView>("view");
    bool ran = false;
    built->context(Value(view), [&] {
        built->constraints([&] {
            ran = true;
            said(*built, "height", 7);
        });
        EXPECT_FALSE(ran);
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(view->constraints().size(), 1u);
    // Two blocks for one view make two targets; both sets stay.
    built->context(Value(view), [&] { built->constraints([&] { said(*built, "height", 8); }); });
    // The heights 7 and 8 contradict each other, yet a later block does not replace an earlier
    // one. Only the count is checked, and no layout pass is run.
    EXPECT_EQ(view->constraints().size(), 2u);

    // Said on a view layout with no current element, the root becomes current first.
    auto plain = std::make_shared<DR::Layout>();
    // There is no current element and no enclosing context here, so this call has to bring the
    // root into being itself.
    Value answer = plain->constraints([&] { DR::constraint(plain->say("width", 5)); });
    auto plain_root = plain->view_as<NSView>();
    // The view asked for afterwards is the one the block was applied to, so the root is not made a
    // second time.
    EXPECT_EQ(answer, Value(plain_root));
    EXPECT_EQ(plain_root->constraints().size(), 1u);
}

TEST_F(ConstraintsBlockTest, TheTargetAnswersByName) {
    auto view = std::make_shared<NSView>();
    auto target = std::make_shared<DR::ConstraintsTarget>(Value(view));
    // The relationship is given up front here, and equals() below adds the value, so the
    // constraint is complete without any block.
    auto width = std::make_shared<DR::Constraint>(Value(view), sym("width"), sym("equal"));
    width->equals(5);
    Value list = runtime::send(Value(target), "add_constraints", {Value::array({Value(width)})});
    EXPECT_EQ(list, Value::array({Value(width)}));
    auto layout = std::make_shared<DR::Layout>();
    // Resolves the listed constraints and installs them in one call, answering the platform
    // constraints it made: one for a single width.
    Value made = runtime::send(Value(target), "apply_all_constraints", {Value(layout), Value(view)});
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(view->constraints().size(), 1u);
    // Asking again gives the same platform constraints as before and does not make new ones.
    EXPECT_EQ(runtime::send(Value(width), "resolve_all", {Value(layout), Value(view)}), made) << "resolved once";
    // The arguments are checked when called by name: a number in place of the layout is a type
    // error.
    EXPECT_THROW(runtime::send(Value(target), "apply_all_constraints", {Value(5), Value(view)}), platform::TypeError);
}

}  // namespace
