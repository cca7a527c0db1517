#include "platform/runtime/bindings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/runtime/binding.h"

namespace platform::runtime {
namespace {

using ::testing::HasSubstr;

// A model with an observable count and a flag, as an array controller's canAdd would be.
class Model : public Object {
    TESSALY_RUNTIME_CLASS
public:
    long count() const { return count_; }
    void setCount(long c) { set_observed(*this, "count", count_, c); }
    bool isReady() const { return ready_; }
    void setReady(bool r) { set_observed(*this, "ready", ready_, r); }
    Value record() const { return record_; }

private:
    long count_ = 0;
    bool ready_ = false;
    Value record_ = Value::dictionary({{"Owner", Value::dictionary({{"Name", "Ann"}})}});
};

const Class& Model::runtime_class() {
    static const Class& cls = ClassBuilder<Model>("BindingsTestModel", Object::runtime_class())
                                  .property("count", &Model::count, &Model::setCount)
                                  .bool_property("ready", &Model::isReady, &Model::setReady)
                                  .method("record", &Model::record)
                                  .build();
    return cls;
}

// What a control would be: settable properties and nothing else.
class Widget : public Object {
    TESSALY_RUNTIME_CLASS
public:
    bool enabled = true;
    std::string title;
    int titles_set = 0;
};

const Class& Widget::runtime_class() {
    static const Class& cls =
        ClassBuilder<Widget>("BindingsTestWidget", Object::runtime_class())
            .property("enabled", [](Widget& w) { return w.enabled; }, [](Widget& w, bool e) { w.enabled = e; })
            .property("title", [](Widget& w) { return w.title; },
                      [](Widget& w, std::string t) {
                          w.title = std::move(t);
                          ++w.titles_set;
                      })
            .build();
    return cls;
}

// A one-way transformer found by its class name, counting how often it is made.
int made_count = 0;
class CountTransformer : public NSValueTransformer {
    TESSALY_RUNTIME_CLASS
public:
    CountTransformer() { ++made_count; }
    Value transformedValue(const Value& value) override {
        return value.is_number() ? Value(std::to_string(value.as_int()) + " items") : Value();
    }
};

const Class& CountTransformer::runtime_class() {
    static const Class& cls = ClassBuilder<CountTransformer>("BindingsTestCountTransformer", NSValueTransformer::runtime_class())
                                  .class_method("allowsReverseTransformation", [](const Class&) { return false; })
                                  .build();
    return cls;
}

// Classes are known by name once made, as the application makes its own at start.
class BindingsTest : public ::testing::Test {
protected:
    void SetUp() override { CountTransformer::runtime_class(); }
};

// ---------------------------------------------------------------- the registry

TEST_F(BindingsTest, TheRegistryMakesANamedTransformerClassOnceAndKeepsIt) {
    Model::runtime_class();
    // Another test may have made it already; the registry is the process's.
    NSValueTransformer::setValueTransformer_forName(nullptr, "BindingsTestCountTransformer");
    made_count = 0;
    auto first = NSValueTransformer::valueTransformerForName("BindingsTestCountTransformer");
    auto again = as<NSValueTransformer>(
        send(NSValueTransformer::runtime_class().value(), "valueTransformerForName:", {"BindingsTestCountTransformer"}));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, again);
    EXPECT_EQ(made_count, 1);
    EXPECT_EQ(first->transform(Value(3)), Value("3 items"));
    EXPECT_FALSE(first->allowsReverseTransformation());
    EXPECT_THROW(first->reverse_transform(Value("3 items")), TransformerError);

    // Names that are no transformer class find nothing, and make nothing.
    for (const char* name : {"NoSuchTransformer", "BindingsTestModel", ""})
        EXPECT_EQ(NSValueTransformer::valueTransformerForName(name), nullptr) << name;

    // A registered instance wins over the class of the same name; removing it brings the
    // class back on the next lookup.
    auto plain = make<NSValueTransformer>();
    NSValueTransformer::setValueTransformer_forName(plain, "BindingsTestCountTransformer");
    EXPECT_EQ(NSValueTransformer::valueTransformerForName("BindingsTestCountTransformer"), plain);
    EXPECT_TRUE(plain->allowsReverseTransformation());
    EXPECT_EQ(plain->reverse_transform(Value(4)), Value(4));
    NSValueTransformer::setValueTransformer_forName(nullptr, "BindingsTestCountTransformer");
    EXPECT_NE(NSValueTransformer::valueTransformerForName("BindingsTestCountTransformer"), plain);
    EXPECT_EQ(made_count, 2);
}

// ---------------------------------------------------------------- binding any settable key

TEST_F(BindingsTest, AKeyFollowsTheObservedPathUntilUnbound) {
    auto model = make<Model>();
    auto widget = make<Widget>();
    // Through the selector table, as code that binds by name reaches it.
    widget->send("bind:toObject:withKeyPath:options:",
                 {"enabled", Value(model), "ready", Value::dictionary({{NSRaisesForNotApplicableKeysBindingOption, true}})});
    EXPECT_FALSE(widget->enabled);  // set at once
    model->setReady(true);
    EXPECT_TRUE(widget->enabled);

    Value info = widget->send("infoForBinding:", {"enabled"});
    EXPECT_EQ(as_runtime_object(info.get(NSObservedObjectKey)), model);
    EXPECT_EQ(info.get(NSObservedKeyPathKey), Value("ready"));
    EXPECT_EQ(info.get(NSOptionsKey), Value::dictionary({{NSRaisesForNotApplicableKeysBindingOption, true}}));

    widget->send("unbind:", {"enabled"});
    model->setReady(false);
    EXPECT_TRUE(widget->enabled);  // keeps what it had
    EXPECT_TRUE(widget->send("infoForBinding:", {"enabled"}).is_nil());
    EXPECT_EQ(observationCount(*model), 0u);
    EXPECT_NO_THROW(unbind(*widget, "enabled"));  // not bound: nothing

    // Binding a name again replaces the binding: only the new path counts.
    bind_toObject_withKeyPath_options(*widget, "title", model, "count", Value::dictionary({{NSValueTransformerNameBindingOption, "BindingsTestCountTransformer"}}));
    bind_toObject_withKeyPath_options(*widget, "title", model, "record.Owner.Name");
    EXPECT_EQ(widget->title, "Ann");
    int before = widget->titles_set;
    model->setCount(5);
    EXPECT_EQ(widget->titles_set, before);
    EXPECT_EQ(observationCount(*model), 1u);

    // The binding ends with its target.
    widget.reset();
    EXPECT_EQ(observationCount(*model), 0u);
    EXPECT_NO_THROW(model->setCount(6));
}

TEST_F(BindingsTest, TransformersAndNotApplicableKeys) {
    auto model = make<Model>();
    auto widget = make<Widget>();
    bind_toObject_withKeyPath_options(*widget, "title", model, "count", Value::dictionary({{NSValueTransformerNameBindingOption, "BindingsTestCountTransformer"}}));
    model->setCount(2);
    EXPECT_EQ(widget->title, "2 items");

    // A key the observed object lacks raises at the bind call by default, and reads nil when
    // the options say so.
    EXPECT_THROW(bind_toObject_withKeyPath_options(*widget, "enabled", model, "nonsense"), UndefinedKeyError);
    bind_toObject_withKeyPath_options(*widget, "enabled", model, "nonsense", Value::dictionary({{NSRaisesForNotApplicableKeysBindingOption, false}}));
    EXPECT_FALSE(widget->enabled);
}

TEST_F(BindingsTest, RefusedBindingsLeaveTheTargetAsItWas) {
    auto model = make<Model>();
    auto widget = make<Widget>();
    bind_toObject_withKeyPath_options(*widget, "enabled", model, "ready");
    struct Case {
        const char* what;
        std::function<void()> bind_call;
        const char* message;
    };
    const Case cases[] = {
        {"unknown transformer",
         [&] { bind_toObject_withKeyPath_options(*widget, "enabled", model, "count", Value::dictionary({{NSValueTransformerNameBindingOption, "Nope"}})); },
         "cannot find the value transformer named \"Nope\""},
        {"no observed object", [&] { bind_toObject_withKeyPath_options(*widget, "enabled", nullptr, "ready"); }, "there is no object to observe"},
        {"options not a dictionary", [&] { bind_toObject_withKeyPath_options(*widget, "enabled", model, "ready", Value(3)); }, "must be a dictionary"},
        {"a key the target cannot set", [&] { bind_toObject_withKeyPath_options(*widget, "colour", model, "ready"); }, "not key value coding-compliant for the key colour"},
        {"a path the observed object cannot read", [&] { bind_toObject_withKeyPath_options(*widget, "enabled", model, "missing"); }, "key missing"},
    };
    for (const auto& c : cases) {
        try {
            c.bind_call();
            ADD_FAILURE() << c.what;
        } catch (const std::exception& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
        }
        // The earlier binding still works.
        model->setReady(!model->isReady());
        EXPECT_EQ(widget->enabled, model->isReady()) << c.what;
        EXPECT_EQ(infoForBinding(*widget, "enabled").get(NSObservedKeyPathKey), Value("ready")) << c.what;
    }
    EXPECT_TRUE(infoForBinding(*widget, "colour").is_nil());
}

}  // namespace
}  // namespace platform::runtime
