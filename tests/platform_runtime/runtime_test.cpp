/*
 * Checks how a name and its arguments become a selector, how that selector is found along the
 * superclass chain, and how values are converted to and from C++ types on the way. Shape and
 * Circle register their members once through ClassBuilder; the tests then reach them with send and
 * compare against the direct C++ members. Further classes are defined by name at run time below
 * Shape, to check that inheritance and later additions work for them too. The remaining tests
 * cover errors, remembered lookups, casts and metadata lifetime.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "platform/runtime/binding.h"

namespace platform::runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// A small class family standing in for the window model: typed members, a keyword selector,
// a block-taking word and a toolkit-style word of any arity.
class Shape : public Object {
    TESSALY_RUNTIME_CLASS
    std::string title() const { return title_; }
    void setTitle(std::string t) { title_ = std::move(t); }
    bool isHidden() const { return hidden_; }
    void setHidden(bool h) { hidden_ = h; }
    Rect frame() const { return frame_; }
    void setFrame(Rect r) { frame_ = r; }
    void setFrameDisplay(Rect r, bool display) {
        frame_ = r;
        displayed_ = display;
    }
    bool displayed_ = false;
    // Returns what the block returns, or an empty value when called without one.
    Value each(const Block& block) { return block ? block({Value(title_)}) : Value(); }
    // Takes the whole argument list, so it accepts any number of arguments and reports how many
    // arrived.
    Value words(const Args& args, const Block&) { return Value(static_cast<long>(args.size())); }

private:
    std::string title_;
    bool hidden_ = false;
    Rect frame_;
};

class Circle : public Shape {
    TESSALY_RUNTIME_CLASS
    double radius = 1;
};

const Class& Shape::runtime_class() {
    static const Class& cls = ClassBuilder<Shape>("TestShape", Object::runtime_class())
                                  .property("title", &Shape::title, &Shape::setTitle)
                                  .bool_property("hidden", &Shape::isHidden, &Shape::setHidden)
                                  .property("frame", &Shape::frame, &Shape::setFrame)
                                  .method("setFrame:display:", &Shape::setFrameDisplay)
                                  .method("each:", &Shape::each)
                                  .method("words", &Shape::words)
                                  .build();
    return cls;
}

const Class& Circle::runtime_class() {
    // Asking for Shape's class as the parent builds it first if needed, so the order in which the
    // two are first used does not matter.
    static const Class& cls =
        ClassBuilder<Circle>("TestCircle", Shape::runtime_class())
            .property("radius", [](Circle& c) { return c.radius; }, [](Circle& c, double r) { c.radius = r; })
            .class_method("circleWithRadius:",
                          [](const Class& cls, double r) -> Value {
                              // Makes the instance from the class that received the message. The
                              // unchecked cast holds as long as that class creates Circle objects.
                              auto c = std::static_pointer_cast<Circle>(cls.make());
                              c->radius = r;
                              return Value(c);
                          })
            .build();
    return cls;
}

TEST(Runtime, SelectorFormsByArgumentCount) {
    struct Row {
        std::string name;
        Args args;
        std::string selector;
        std::size_t arg_count;
    };
    // Colons depend on the arguments. A name that already has colons stays as it is, and otherwise
    // each argument adds one. A trailing dictionary with entries supplies keywords instead, so
    // "setFrame" with display becomes "setFrame:display:" and its value is unpacked as the second
    // argument. An empty dictionary has no keywords to give and counts as an ordinary argument,
    // hence "setFrame::".
    const std::vector<Row> rows = {
        {"title", {}, "title", 0},
        {"title", {"x"}, "title:", 1},
        {"setTitle:", {"x"}, "setTitle:", 1},
        {"setFrame", {Value(Rect{}), Value::dictionary({{"display", true}})}, "setFrame:display:", 2},
        {"setFrame:display:", {Value(Rect{}), true}, "setFrame:display:", 2},
        {"pair", {1, 2}, "pair::", 2},
        {"setFrame", {Value(Rect{}), Value::dictionary()}, "setFrame::", 2},
    };
    for (const auto& row : rows) {
        SelectorForm form = selector_form(row.name, row.args);
        EXPECT_EQ(form.selector, row.selector) << row.name;
        EXPECT_EQ(form.args.size(), row.arg_count) << row.name;
    }
}

TEST(Runtime, SendReachesTypedMembersByName) {
    auto shape = make<Shape>();
    shape->send("setTitle", {"Edit"});
    EXPECT_EQ(shape->title(), "Edit");
    EXPECT_EQ(shape->send("title").as_string(), "Edit");
    shape->send("setTitle:", {Value::symbol("sym")});  // symbols count as text
    EXPECT_EQ(shape->title(), "sym");

    // The number 1 is converted to the bool the setter takes. Afterwards both the reader's own
    // name and the plain key answer.
    shape->send("setHidden", {1});
    EXPECT_TRUE(shape->send("isHidden").as_bool());
    EXPECT_TRUE(shape->send("hidden").as_bool());

    // Nested arrays convert to a Rect, and the trailing dictionary picks the two-argument setter,
    // which the displayed_ check confirms.
    shape->send("setFrame", {Value::array({Value::array({1, 2}), Value::array({3, 4})}), Value::dictionary({{"display", true}})});
    EXPECT_EQ(shape->frame(), (Rect{{1, 2}, {3, 4}}));
    EXPECT_TRUE(shape->displayed_);

    EXPECT_EQ(shape->send("words", {1, 2, 3}).as_int(), 3);
    EXPECT_EQ(shape->send("words").as_int(), 0);

    // The block gets the current title, "sym", and its result travels back through each: and send
    // as "sym!".
    Value seen = shape->send("each:", {}, [](const Args& args) { return Value(std::string(args.at(0).as_string()) + "!"); });
    EXPECT_EQ(seen.as_string(), "sym!");
}

TEST(Runtime, RespondsToSelectorsAndTheirPlainForms) {
    auto circle = make<Circle>();
    struct Row {
        const char* name;
        bool answers;
    };
    // Covers Circle's own members, those inherited from Shape, and "description", which neither of
    // them registers. An empty name must give false and not fail.
    for (const Row& row : std::vector<Row>{{"title", true},
                                           {"setTitle:", true},
                                           {"setTitle", true},  // the one-argument form exists
                                           {"setFrame:display:", true},
                                           {"setFrame", true},
                                           {"radius", true},
                                           {"setRadius:", true},
                                           {"description", true},
                                           {"setColor:", false},
                                           {"color", false},
                                           {"", false}})
        EXPECT_EQ(circle->responds_to(row.name), row.answers) << row.name;
    // Lookup goes up the chain only: a subclass's members are not visible from its parent.
    EXPECT_FALSE(make<Shape>()->responds_to("radius"));
}

TEST(Runtime, NoMethodErrorNamesMethodReceiverAndClass) {
    auto shape = make<Shape>();
    try {
        shape->send("setColor", {"red"});
        FAIL() << "no error";
    } catch (const NoMethodError& e) {
        // The error reports the name as it was sent, without the colon the argument would add.
        EXPECT_EQ(e.name(), "setColor");
        // The pattern has to match the whole message; only the address is left open, as it differs
        // from run to run.
        EXPECT_THAT(e.what(), MatchesRegex("undefined method `setColor' for <TestShape: 0x[0-9a-f]+>:TestShape"));
    }
    // Three different failures: a known selector with too few arguments, an argument that cannot
    // be converted, and a receiver that has no methods at all.
    EXPECT_THROW(shape->send("setTitle:", {}), ArgumentError);
    EXPECT_THROW(shape->send("setFrame:", {"not a rect"}), platform::TypeError);
    EXPECT_THROW(send(Value(3), "title"), NoMethodError);
}

TEST(Runtime, ClassesByNameMakeInstancesAndAnswerClassSelectors) {
    // Has to come before the lookup by name, because the class is built on this first call.
    const Class& circle_class = Circle::runtime_class();
    ASSERT_EQ(Class::named("TestCircle"), &circle_class);
    EXPECT_TRUE(circle_class.is_subclass_of(Shape::runtime_class()));
    EXPECT_TRUE(circle_class.is_subclass_of(Object::runtime_class()));
    EXPECT_FALSE(Shape::runtime_class().is_subclass_of(circle_class));

    // A class is itself a value that can receive messages, so the maker is reached like any other
    // selector.
    Value made = send(circle_class.value(), "circleWithRadius:", {2.5});
    auto c = as<Circle>(made);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->radius, 2.5);
    EXPECT_EQ(&c->isa(), &circle_class);

    Value fresh(Class::ref_named("TestShape")->make());
    EXPECT_EQ(as_runtime_object(fresh)->class_name(), "TestShape");
    Value via_new = send(Shape::runtime_class().value(), "new");
    EXPECT_TRUE(as<Shape>(via_new));
    // Gives back the receiver itself and not a copy, so chaining it after "new" keeps the same
    // object.
    EXPECT_EQ(as_runtime_object(via_new)->send("init").as_object(), via_new.as_object());
    EXPECT_TRUE(as_runtime_object(via_new)->send("isKindOfClass:", {Object::runtime_class().value()}).as_bool());
}

TEST(Runtime, ClassDefinedByNameBelowACppClassInheritsItsSelectorsAndHook) {
    std::vector<std::string> defined;
    auto base = Class::define_class("TestLegacyShape", &Shape::runtime_class(), nullptr);
    // Set after base exists, so base is not in the list. It also fires for subsub, two levels
    // down, which shows that the hook is inherited.
    base->set_inherited_hook([&defined](const Class& c) { defined.push_back(c.name()); });
    auto sub = Class::define_class("TestFromLegacy", base.get(), nullptr);
    auto subsub = Class::define_class("TestFromFromLegacy", sub.get(), nullptr);
    EXPECT_EQ(defined, (std::vector<std::string>{"TestFromLegacy", "TestFromFromLegacy"}));

    Ref object = subsub->make();
    ASSERT_TRUE(object);
    EXPECT_EQ(object->class_name(), "TestFromFromLegacy");
    object->send("setTitle", {"kept"});
    // The unchecked cast relies on a class defined only by name still creating the C++ object of
    // its nearest C++ ancestor.
    EXPECT_EQ(std::static_pointer_cast<Shape>(object)->title(), "kept");

    // A method added to a superclass later is seen by existing subclasses.
    base->define("shout", Method{[](Object&, const Args&, const Block&) { return Value("hey"); }, 0});
    EXPECT_EQ(object->send("shout").as_string(), "hey");
}

TEST(Runtime, LookupsAndCastsRememberedForSpeedStayCorrect) {
    auto circle = make<Circle>();
    circle->radius = 4;
    // One buffer holding one name after the other: the remembered lookup of the first name
    // must not answer for the second.
    std::string name = "title";
    circle->send("setTitle:", {"round"});
    EXPECT_EQ(circle->send(name).as_string(), "round");
    // The next two names test different shortcuts: "radius" differs from "title" in length, while
    // "colour" has the same six letters' length as "radius", so comparing only address and length
    // would give a wrong hit.
    name.assign("radius");
    EXPECT_EQ(circle->send(name).as_real(), 4);
    name.assign("colour");
    EXPECT_THROW(circle->send(name), NoMethodError);

    // A method defined later is found even for a name looked up before.
    auto cls = Class::define_class("TestLateShape", &Shape::runtime_class(), nullptr);
    Ref late = cls->make();
    // This miss has to come first: if a failed lookup were remembered past the define below, the
    // send would raise.
    EXPECT_FALSE(late->responds_to("late"));
    cls->define("late", Method{[](Object&, const Args&, const Block&) { return Value(1); }, 0});
    EXPECT_EQ(late->send("late").as_int(), 1);

    // Casts by the object's own type: a plain object is no runtime object, a circle is a shape.
    class Plain : public platform::Object {};
    // The qualified base matters, since plain Object would mean the runtime's own class here.
    EXPECT_EQ(as_runtime_object(Value(std::make_shared<Plain>())), nullptr);
    EXPECT_THROW(send(Value(std::make_shared<Plain>()), "title"), NoMethodError);
    EXPECT_EQ(as<Shape>(Value(circle)), circle);
    EXPECT_EQ(as<Circle>(Value(make<Shape>())), nullptr);
    // The pointers are compared raw because one side is const.
    EXPECT_EQ(as<const Shape>(Value(circle)).get(), circle.get());
}

TEST(Runtime, MetadataLivesWithTheObjectWithoutKeepingItAlive) {
    WeakRef weak;
    {
        auto shape = make<Shape>();
        // Checked before the first meta() call, which creates the metadata on demand.
        EXPECT_FALSE(shape->has_meta());
        shape->meta().set("ids", Value::array({Value::symbol("a")}));
        EXPECT_EQ(&shape->meta(), &shape->meta());
        // The temporary shape lives until the end of this statement, so both addresses are valid
        // while they are compared.
        EXPECT_NE(&shape->meta(), &make<Shape>()->meta());
        weak = shape;
    }
    // The last strong reference went with the block. Had the metadata held its owner, the object
    // would still be alive here.
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace platform::runtime
