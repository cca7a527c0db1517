// The base layout: contexts, deferred blocks and the routing of words by name to the helper
// layout of the current element or to the element itself.
#include <gtest/gtest.h>

#include "gadget.h"
#include "platform/appkit/table_view.h"
#include "platform_appkit/model_fixture.h"

namespace dezize_riv_test {
namespace {

using DR::Value;
using platform::runtime::ArgumentError;
using platform::runtime::NoMethodError;
namespace runtime = platform::runtime;
namespace appkit = platform::appkit;

// Each test gets its own layout, root and gadget, while the record of what the helper heard is
// shared by the whole helper class.
class RoutingTest : public appkit::ModelTest {
protected:
    void SetUp() override {
        // Called for its effect alone, before any word is routed to a gadget; the returned class
        // is not used.
        GadgetHelpers::runtime_class();
        // The record is static and would otherwise carry over the words of the test before.
        GadgetHelpers::heard().clear();
        layout = std::make_shared<PlainViewLayout>();
        // Builds the layout here, so that the contexts opened by the tests are outermost ones and
        // not part of a build.
        root = layout->view();
        gadget = std::make_shared<Gadget>();
    }
    // Says the words in the context of the gadget.
    template <class F>
    void on_gadget(F f) {
        // When no other context is open this one is the outermost, so blocks deferred inside f
        // have run by the time on_gadget returns.
        layout->context(Value(gadget), f);
    }
    // Holds only what reached the helper; a word missing here was answered by the element or by
    // the layout.
    std::vector<std::string>& heard() { return GadgetHelpers::heard(); }

    std::shared_ptr<PlainViewLayout> layout;
    Value root;
    std::shared_ptr<Gadget> gadget;
};

TEST_F(RoutingTest, TheLadderOfAttempts) {
    on_gadget([&] {
        // The helper answers first, even where the element could.
        EXPECT_EQ(layout->say("shout", "hey"), Value(gadget));
        // Both sides know title, and the checks below show that only the helper's version ran.
        layout->say("title", "Edit");
        // Only the element answers: its setter, its reader, its operation with an argument.
        layout->say("subtitle", "Sub");
        layout->say("sizeToFit");
        layout->say("insertText", "abc");
        // A name with "_" that nothing answers as it stands comes back in camel case.
        layout->say("row_height", 20);
        // A keyword call goes to the helper in its selector form.
        layout->say("setFrame", appkit::NSMakeRect(1, 2, 3, 4), DR::dict({{"display", true}}));
    });
    // Five words at the element leave no trace here. The keyword call arrives under the joined
    // name, with the value of display as its second argument.
    EXPECT_EQ(heard(), (std::vector<std::string>{"shout hey", "title Edit",
                                                 "setFrame:display: (1.0, 2.0, 3.0 x 4.0) true"}));
    EXPECT_EQ(gadget->title_, "") << "the helper's title answered, not the element's";
    EXPECT_EQ(gadget->subtitle_, "Sub");
    EXPECT_EQ(gadget->fitted_, 1);
    EXPECT_EQ(gadget->inserted_, "abc");
    EXPECT_EQ(gadget->row_height_, 20);
}

TEST_F(RoutingTest, AWordWithABlockStylesWhatTheWordReturns) {
    Value current;
    on_gadget([&] {
        // With a block, the word runs first, its result becomes the current element for the block,
        // and say still returns that result.
        Value cell = layout->say("cell", [&] {
            current = layout->target();
            layout->say("stringValue", "inside");
        });
        EXPECT_EQ(cell, Value(gadget->cell_));
        EXPECT_EQ(layout->target(), Value(gadget)) << "the gadget is current again";
    });
    // Checked after the context has closed, from the copy taken inside the block.
    EXPECT_EQ(current, Value(gadget->cell_));
    EXPECT_EQ(gadget->cell_->stringValue(), "inside");
}

TEST_F(RoutingTest, NameFormsOfACall) {
    DR::Args two = {Value(1), DR::dict({{"display", true}})};
    // The keys of a trailing dictionary are joined to the word, each with a colon, and their
    // values follow the first argument: setFrame with 1 and display true becomes setFrame:display:
    // with 1 and true.
    auto objc = DR::BaseLayout::objc_version("setFrame", two);
    ASSERT_TRUE(objc.selector);
    EXPECT_EQ(*objc.selector, "setFrame:display:");
    EXPECT_EQ(objc.args, (DR::Args{Value(1), Value(true)}));
    // Without a trailing dictionary there is nothing to join, so no selector is given.
    EXPECT_FALSE(DR::BaseLayout::objc_version("title", {Value("x")}).selector);

    // The way back: the first part is the name, the first argument stays positional and each
    // further part becomes a key for the argument at its place.
    auto plain = DR::BaseLayout::plain_version("setFrame:display:", {Value(1), Value(true)});
    EXPECT_EQ(plain.name, "setFrame");
    EXPECT_EQ(plain.args, (DR::Args{Value(1), DR::dict({{"display", true}})}));
    auto missing = DR::BaseLayout::plain_version("a:b:c:", {Value(1), Value(2), Value(3), Value(4)});
    EXPECT_EQ(missing.args, (DR::Args{Value(1), DR::dict({{"b", 2}, {"c", 3}})})) << "surplus arguments dropped";
    // Too few arguments do not fail: the keys without one are filled with nil, so the dictionary
    // has its full shape.
    EXPECT_EQ(DR::BaseLayout::plain_version("a:b:c:", {Value(1)}).args, (DR::Args{Value(1), DR::dict({{"b", Value()}, {"c", Value()}})}));
    // A selector of one part just loses its colon and gets no dictionary.
    EXPECT_EQ(DR::BaseLayout::plain_version("title:", {Value(1)}).name, "title");
}

TEST_F(RoutingTest, TheEngineAnswersItsOwnOperationsByName) {
    using DR::dict;
    // Called by name, the pair of selector and arguments comes back as a list of two, the
    // arguments being a list themselves.
    EXPECT_EQ(layout->say("objc_version", "setFrame", Value::array({1, dict({{"display", true}})})),
              Value::array({"setFrame:display:", Value::array({1, true})}));
    // No selector form shows as two nils, not as an empty list or the unchanged arguments.
    EXPECT_EQ(layout->say("objc_version", "title", Value::array({"x"})), Value::array({Value(), Value()}));
    EXPECT_EQ(layout->say("plain_version", "setFrame:display:", Value::array({1, true})),
              Value::array({"setFrame", Value::array({1, dict({{"display", true}})})}));
    EXPECT_THROW(layout->say("plain_version", "title", 1), ArgumentError) << "the arguments come as one list";

    std::vector<std::string> order;
    // The engine's own operations are found by name even though a gadget with its own helper is
    // current.
    on_gadget([&] {
        // Straight to the element, past the helper that would answer title.
        layout->say("apply_with_target", "title", "Edit");
        EXPECT_EQ(gadget->title_, "Edit");
        EXPECT_TRUE(heard().empty());
        // Does by name what a word with a block does: apply cell, then run the block with the
        // returned cell as current element.
        Value cell = layout->say("apply_with_context", "cell", [&] { layout->say("stringValue", "inside"); });
        EXPECT_EQ(cell, Value(gadget->cell_));
        EXPECT_EQ(gadget->cell_->stringValue(), "inside");

        // A nil element means the current one. The queue comes back with the new entry, each entry
        // starting with the element it will run for.
        Value queue = layout->say("add_deferred_block", Value(), [&] { order.push_back("deferred"); });
        ASSERT_EQ(queue.size(), 1u);
        EXPECT_EQ(queue.at(0).at(0), Value(gadget)) << "queued for the current element";
        EXPECT_EQ(layout->say("deferred_blocks").size(), 1u);
        order.push_back("context ends");
    });
    // The deferred block is still waiting when the body of the context finishes, hence its place
    // after the last line of the body.
    EXPECT_EQ(order, (std::vector<std::string>{"context ends", "deferred"}));
    EXPECT_EQ(layout->say("deferred_blocks"), Value::array()) << "taken by the run, made empty when asked";
}

TEST_F(RoutingTest, WhatNothingAnswersIsAnError) {
    on_gadget([&] {
        try {
            layout->say("bogus", 1);
            // Reached only if nothing was thrown; without it a word that was silently accepted
            // would pass the test.
            ADD_FAILURE();
        } catch (const NoMethodError& e) {
            // The error names the setter form, into which a word with one argument and no taker
            // has been turned.
            EXPECT_EQ(e.name(), "setBogus:");
        }
        try {
            // With a block and no arguments there must be a result to style, so the failure is an
            // ApplyError naming the element's class and not a missing method.
            layout->say("bogus", [] {});
            ADD_FAILURE();
        } catch (const DR::ApplyError& e) {
            EXPECT_STREQ(e.what(), "Cannot apply \"bogus\" to instance of TestGadget");
        }
        try {
            // An empty name is refused with the same message instead of matching some method by
            // accident.
            layout->apply("");
            ADD_FAILURE();
        } catch (const DR::ApplyError& e) {
            EXPECT_STREQ(e.what(), "Cannot apply \"\" to instance of TestGadget");
        }
        // Once the helper knows the word, its complaint about the arguments is final. Falling
        // through to the element would hide the real mistake.
        EXPECT_THROW(layout->say("shout"), ArgumentError) << "a helper word with the wrong arguments is not routed again";
    });
    // Outside a context there is no element to route to, so the layout itself is reported as the
    // receiver, under the name as it was said.
    try {
        layout->say("title", "Edit");
        ADD_FAILURE();
    } catch (const NoMethodError& e) {
        EXPECT_EQ(e.name(), "title");
        EXPECT_EQ(std::string(e.what()), "undefined method `title' for " + layout->describe() + ":TestPlainViewLayout");
    }
}

TEST_F(RoutingTest, NameConflictWordsReachTheHelperOnceAndReadTheElementWithoutAValue) {
    // Fetched once and used throughout: the metadata dictionary is always the same object, so it
    // shows the flags as the words raise and lower them.
    auto meta = DR::dezize_riv_meta(Value(gadget));
    on_gadget([&] {
        // Said twice, because a flag left up by the first call would send the second past the
        // helper, and the record at the end would hold one entry instead of two.
        layout->frame({{0, 0}, {10, 10}});
        layout->frame({{0, 0}, {20, 20}});
        // The flag is lowered to false, not taken out of the dictionary.
        EXPECT_EQ(meta.get("dezize_riv_is_calling_frame"), Value(false));
        // Without a value the word reads the element, as the helper's word needs one.
        EXPECT_EQ(layout->frame(), Value(gadget->frame()));
        // Two plain values fit neither the helper's word nor the reader, and the call is refused
        // instead of dropping one.
        EXPECT_THROW(layout->frame(1, 2), ArgumentError);
        // While the flag is up, the word goes straight to the element.
        meta.set("dezize_riv_is_calling_frame", true);
        layout->frame(appkit::NSMakeRect(5, 6, 7, 8));
        // Has to be lowered again, as nothing else resets a flag that was set from outside.
        meta.set("dezize_riv_is_calling_frame", false);
        // A word the helper answers only through the inherited routing method reaches the element.
        layout->say("accessibilityLabel", "Gadget");
        EXPECT_EQ(layout->say("accessibilityLabel"), Value("Gadget"));
        EXPECT_FALSE(meta.contains("dezize_riv_is_calling_title")) << "only the listed words set flags";
    });
    // The helper noted the flag as true both times: it is up while the helper's word runs, which
    // keeps the helper's own use of the word from coming back to it.
    EXPECT_EQ(heard(), (std::vector<std::string>{"frame [[0, 0], [10, 10]] calling true", "frame [[0, 0], [20, 20]] calling true"}));
    EXPECT_EQ(gadget->frame(), appkit::NSMakeRect(5, 6, 7, 8));
    EXPECT_EQ(gadget->accessibility().label, std::optional<std::string>("Gadget"));
}

TEST_F(RoutingTest, AFailedWordLeavesContextAndFlagsAsTheyWere) {
    auto meta = DR::dezize_riv_meta(Value(gadget));
    // An outer context is needed here, for only then is there a state to go back to after the
    // inner one fails.
    layout->context(root, [&] {
        auto before = layout->parent();
        EXPECT_THROW(on_gadget([&] { layout->say("fail"); }), std::runtime_error);
        EXPECT_EQ(layout->target(), root);
        // The parent has to be restored along with the target, or the next nested context would be
        // linked to the wrong one.
        EXPECT_EQ(layout->parent(), before);
    });
    // Blocks queued inside a failed outermost context do not wait for the next one.
    EXPECT_THROW(on_gadget([&] {
                     layout->deferred([] { ADD_FAILURE() << "queued inside a failed context"; });
                     layout->say("fail");
                 }),
                 std::runtime_error);
    // Opening and closing an outermost context runs whatever is queued; a leftover block would
    // report its failure now.
    layout->context(root, [] {});
    // A name-conflict word that fails does not leave its flag up.
    on_gadget([&] {
        // Set beforehand so that the final check compares with a known false; a flag left standing
        // by the failed word would read true.
        meta.set("dezize_riv_is_calling_frame", false);
        EXPECT_THROW(layout->frame(1, 2), ArgumentError);
    });
    EXPECT_EQ(meta.get("dezize_riv_is_calling_frame"), Value(false));
    EXPECT_FALSE(layout->has_context());
}

TEST_F(RoutingTest, ContextsNestAndDeferredBlocksRunWhenTheOutermostEnds) {
    auto a = std::make_shared<appkit::NSView>();
    auto b = std::make_shared<appkit::NSView>();
    std::vector<std::string> order;
    EXPECT_EQ(layout->context(Value(a)), Value(a)) << "without a block the argument comes back";
    // The element is handed back without being looked at, so even a plain symbol passes.
    EXPECT_EQ(layout->context(DR::sym("x")), DR::sym("x"));
    layout->context(Value(a), [&] {
        layout->context(Value(b), [&] {
            layout->deferred([&] {
                // By the time this runs, the contexts of b and a have both ended. The element was
                // remembered when the block was queued and is made current again around it.
                order.push_back(layout->target() == Value(b) ? "deferred in b" : "deferred elsewhere");
                EXPECT_EQ(layout->parent()->element(), Value()) << "the context before a is back around it";
                // Queueing from within a deferred block is allowed; the new block goes behind
                // those already waiting, and the same run still takes it.
                layout->deferred([&] { order.push_back("queued by a deferred block"); });
            });
            // An element given explicitly wins over the current one, which is b at this point.
            layout->deferred(Value(a), [&] { order.push_back(layout->target() == Value(a) ? "second, in a" : "?"); });
            order.push_back("b ends");
        });
        // Closing b must bring back a's own parent, the outer state with no element.
        EXPECT_EQ(layout->parent()->element(), Value());
        order.push_back("a ends");
    });
    // Leaving b runs nothing, since a is still open. When a ends the queue is emptied in the order
    // of queueing, followed by the block that was added on the way.
    EXPECT_EQ(order, (std::vector<std::string>{"b ends", "a ends", "deferred in b", "second, in a", "queued by a deferred block"}));
    EXPECT_FALSE(layout->has_context());
}

// Both calls lack a block, yet the first one complains about the context: that check comes first,
// and the block is looked at only when a context is open.
TEST_F(RoutingTest, DeferredNeedsAContextThenABlock) {
    try {
        layout->deferred(DR::BlockArg());
        ADD_FAILURE();
    } catch (const DR::InvalidDeferredError& e) {
        EXPECT_STREQ(e.what(), "deferred must be run inside of a context");
    }
    layout->context(root, [&] {
        try {
            layout->deferred(DR::BlockArg());
            ADD_FAILURE();
        } catch (const ArgumentError& e) {
            EXPECT_STREQ(e.what(), "Block required");
        }
    });
}

TEST_F(RoutingTest, AHelperAnswersContextQuestionsAsItsOwningLayout) {
    // Shared with the deferred block, which captures it by value and writes to it when the context
    // closes.
    auto ran = std::make_shared<Value>();
    on_gadget([&] {
        // No word has been said yet, so entering the context is enough to put the gadget's helper
        // under delegate.
        auto helper = runtime::as<DR::BaseLayout>(DR::dezize_riv_meta(Value(gadget)).get("delegate"));
        ASSERT_TRUE(helper);
        EXPECT_EQ(helper->isa().name(), "TestGadgetHelpers");
        EXPECT_EQ(&helper->parent_layout(), layout.get());
        EXPECT_EQ(helper->target(), Value(gadget));
        EXPECT_TRUE(helper->has_context());
        auto inner = std::make_shared<appkit::NSView>();
        Value seen;
        // The helper keeps no context of its own: opening one through it changes the current
        // element of the owning layout.
        helper->context(Value(inner), [&] { seen = layout->target(); });
        EXPECT_EQ(seen, Value(inner));
        helper->deferred([ran, this] { *ran = layout->target(); });
        // Still nil, because the helper's deferred block waits for the owning layout's outermost
        // context just like one queued directly.
        EXPECT_TRUE(ran->is_nil());
    });
    EXPECT_EQ(*ran, Value(gadget)) << "queued on the owning layout, for its current element";
}

TEST_F(RoutingTest, ARememberedWayFollowsAClassThatGainsAWord) {
    // The class is still being built while it is used, so that a word can join it later.
    platform::runtime::ClassBuilder<appkit::NSView> builder("TestGrowingView", appkit::NSView::runtime_class());
    auto growing = builder.build().make();
    std::string wobble;
    // Opens a new context each time, so all three attempts route the same word to the same object
    // from the same starting point.
    auto say_wobble = [&] { layout->context(Value(growing), [&] { layout->say("wobble", "w"); }); };
    EXPECT_THROW(say_wobble(), NoMethodError);
    EXPECT_THROW(say_wobble(), NoMethodError) << "the same way the second time";
    // Joins after two failures have been seen. The routing must notice that the class changed, as
    // a remembered failure would keep wobble from ever reaching setWobble:.
    builder.method("setWobble:", [&wobble](appkit::NSView&, std::string w) { wobble = w; });
    say_wobble();
    EXPECT_EQ(wobble, "w");
}

TEST_F(RoutingTest, AnElementAnsweringTheLayoutsOwnCallsItsOwnWayIsHeard) {
    // The classes outlive the test: what they hear goes to storage that does too.
    static std::vector<std::string>& calls = *new std::vector<std::string>();
    calls.clear();
    // Answers addSubview: by name and then calls the C++ method, so that the call is recorded and
    // the child still ends up in the tree.
    const DR::Class& box = platform::runtime::ClassBuilder<appkit::NSView>("TestOwnSubviewsView", appkit::NSView::runtime_class())
                               .method("addSubview:",
                                       [](appkit::NSView& v, const Value& child) {
                                           calls.push_back("addSubview:");
                                           v.addSubview(runtime::as<appkit::NSView>(child));
                                       })
                               .build();
    const DR::Class& table =
        platform::runtime::ClassBuilder<appkit::NSTableView>("TestOwnColumnsTable", appkit::NSTableView::runtime_class())
            .method("addTableColumn:",
                    [](appkit::NSTableView& t, const Value& column) {
                        calls.push_back("addTableColumn:");
                        t.addTableColumn(runtime::as<appkit::NSTableColumn>(column));
                    })
            .build();
    std::shared_ptr<appkit::NSView> inner;
    std::shared_ptr<appkit::NSTableView> columns;
    // Only calls that go out by name can reach these replacements. Were the layout to call the C++
    // methods directly, the tree would look the same but the record would stay empty.
    layout->context(root, [&] {
        layout->add(box.value(), DR::sym("box"), [&] { inner = layout->add<appkit::NSView>("inner"); });
        columns = runtime::as<appkit::NSTableView>(layout->add(table.value(), DR::sym("table"), [&] {
            // The column gets the word's argument as its identifier, and the title said in the
            // block ends up in its header cell.
            layout->say("add_column", "apple_id", [&] { layout->say("title", "Apple ID"); });
        }));
    });
    // Adding the box and the table to the root leaves no entry, because the root is not of the
    // recording class; only the child of the box and the column of the table do.
    EXPECT_EQ(calls, (std::vector<std::string>{"addSubview:", "addTableColumn:"}));
    ASSERT_TRUE(inner && columns);
    EXPECT_EQ(inner->superview(), runtime::as<appkit::NSView>(layout->get("box")));
    ASSERT_EQ(columns->tableColumns().size(), 1u);
    EXPECT_EQ(columns->tableColumns()[0]->identifier(), "apple_id");
    EXPECT_EQ(columns->tableColumns()[0]->headerCell()->stringValue(), "Apple ID");
}

// Without a context and without a tree, asking for the target and saying a word fail in different
// ways: the first misses its context, the second finds no method.
TEST_F(RoutingTest, ABareBaseLayoutEndsWithNoContext) {
    auto bare = std::make_shared<DR::BaseLayout>();
    EXPECT_THROW(bare->target(), DR::NoContextError);
    EXPECT_THROW(bare->say("title", "x"), NoMethodError);
}

}  // namespace
}  // namespace dezize_riv_test
