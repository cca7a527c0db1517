/*
 * Exercises reading, writing and observing values by key on a small model class. A plain C++
 * setter call on a Person raises notifications, because its mutators go through set_observed or a
 * matched will/did pair. Each observing test registers an observer or a closure, changes the
 * model, and compares the dictionaries or the number of calls that come back. Registration order
 * matters: changes made before an observer is added go unseen, and several tests set up their
 * starting state that way. The same operations are also sent through the selector table, which
 * must give the same results.
 */
#include "platform/runtime/kvo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/runtime/binding.h"

namespace platform::runtime {
namespace {

using ::testing::HasSubstr;

// A model object whose setters announce their changes, as the window model's do.
class Person : public Object {
    // Has to leave the access level public, since the tests call the members that follow it. The
    // runtime_class it needs is defined below the class.
    TESSALY_RUNTIME_CLASS
    std::string name() const { return name_; }
    // The field goes in together with the new value, so that the helper can compare and store
    // between its announcements. Setting an equal value stays silent.
    void setName(std::string n) { set_observed(*this, "name", name_, std::move(n)); }
    bool isHidden() const { return hidden_; }
    void setHidden(bool h) { set_observed(*this, "hidden", hidden_, h); }
    std::shared_ptr<Person> partner() const { return partner_; }
    void setPartner(std::shared_ptr<Person> p) { set_observed(*this, "partner", partner_, std::move(p)); }
    Value items() const { return items_; }
    // The index must not exceed the current size. Both announcements carry the same kind, index
    // and key and must enclose the change: the inserted element can be read at that index only
    // once it is in the array.
    void insertItem(Value item, std::size_t at) {
        willChange_valuesAtIndexes_forKey(*this, NSKeyValueChangeInsertion, {at}, "items");
        items_.items().insert(items_.items().begin() + static_cast<long>(at), std::move(item));
        didChange_valuesAtIndexes_forKey(*this, NSKeyValueChangeInsertion, {at}, "items");
    }
    // Here the index must be below the size, as erasing at the end is undefined. The first
    // announcement is the last moment at which the element can still be read for the "old" entry.
    void removeItem(std::size_t at) {
        willChange_valuesAtIndexes_forKey(*this, NSKeyValueChangeRemoval, {at}, "items");
        items_.items().erase(items_.items().begin() + static_cast<long>(at));
        didChange_valuesAtIndexes_forKey(*this, NSKeyValueChangeRemoval, {at}, "items");
    }
    // Read-only: no setter.
    long age() const { return 42; }

private:
    std::string name_;
    bool hidden_ = false;
    std::shared_ptr<Person> partner_;
    Value items_ = Value::array();
};

const Class& Person::runtime_class() {
    // Built on the first call and shared from then on. Keys registered with method instead of
    // property have a reader only, which is why writing "age" raises.
    static const Class& cls = ClassBuilder<Person>("KVOTestPerson", Object::runtime_class())
                                  .property("name", &Person::name, &Person::setName)
                                  .bool_property("hidden", &Person::isHidden, &Person::setHidden)
                                  .property("partner", &Person::partner, &Person::setPartner)
                                  .method("items", &Person::items)
                                  .method("age", &Person::age)
                                  .build();
    return cls;
}

// Records every notification it gets.
class Recorder : public Object, public KeyValueObserver {
public:
    struct Note {
        std::string path;
        Value change;
    };
    std::vector<Note> notes;
    void observeValueForKeyPath(const std::string& path, const Value&, const Value& change, const Value&) override {
        // Keeps the path and the change but drops the object and the context, which these tests do
        // not compare.
        notes.push_back({path, change});
    }
};

// An observer that answers by selector instead of the C++ interface.
class SelectorObserver : public Object {
    TESSALY_RUNTIME_CLASS
    int calls = 0;
    Value last_context;
};

const Class& SelectorObserver::runtime_class() {
    static const Class& cls =
        ClassBuilder<SelectorObserver>("KVOTestSelectorObserver", Object::runtime_class())
            .method("observeValueForKeyPath:ofObject:change:context:",
                    [](SelectorObserver& self, const Value&, const Value&, const Value&, const Value& context) {
                        ++self.calls;
                        self.last_context = context;
                    })
            .build();
    return cls;
}

Value v(const std::shared_ptr<Object>& o) { return Value(o); }

// ---------------------------------------------------------------- coding

TEST(KeyValueCoding, ReadsObjectsDictionariesAndArrays) {
    auto ann = make<Person>();
    ann->setName("Ann");
    ann->setHidden(true);
    Value record = Value::dictionary({{"Diagnostics", Value::dictionary({{"LastSuccess", "2015-06-01"}})},
                                      {"Owner", v(ann)},
                                      {"Count", 3}});
    // The second row is an empty dictionary, to show that a path applied to an array keeps one
    // result per element: the first gives the date and the second an empty value, so positions
    // still match.
    Value rows = Value::array({record, Value::dictionary()});

    struct Case {
        Value target;
        const char* path;
        Value expected;
    };
    // For dictionaries and plain values, a step that leads nowhere gives an empty value and not an
    // error. Objects are stricter, as the next test shows.
    const Case cases[] = {
        {v(ann), "name", "Ann"},
        {v(ann), "hidden", true},  // through the "isHidden" reader
        {record, "Diagnostics.LastSuccess", "2015-06-01"},
        {record, "Owner.name", "Ann"},
        {record, "Missing.LastSuccess", Value()},   // through a missing value
        {record, "Count.LastSuccess", Value()},     // through a number
        {record, "Diagnostics.LastSuccess.x", Value()},  // through a text
        {rows, "Diagnostics.LastSuccess", Value::array({"2015-06-01", Value()})},
    };
    for (const auto& c : cases) EXPECT_EQ(valueForKeyPath(c.target, c.path), c.expected) << c.path;

    // Through the selector table, as the toolkit and bindings reach it.
    EXPECT_EQ(ann->send("valueForKeyPath:", {"name"}), Value("Ann"));
}

TEST(KeyValueCoding, UndefinedKeysOfObjectsRaiseWithThePlatformText) {
    auto ann = make<Person>();
    try {
        valueForKey(v(ann), "nickname");
        FAIL();
    } catch (const UndefinedKeyError& e) {
        EXPECT_THAT(e.what(), HasSubstr("valueForUndefinedKey:]: this class is not key value coding-compliant for the key nickname."));
    }
    EXPECT_THROW(setValue_forKey(v(ann), 7, "age"), UndefinedKeyError);  // read-only
}

TEST(KeyValueCoding, WritesThroughPathsAndRefusesWhatCannotHoldKeys) {
    auto ann = make<Person>();
    // The record refers to the same Person as ann, so a write along "Owner.name" can be checked on
    // ann directly.
    Value record = Value::dictionary({{"Diagnostics", Value::dictionary()}, {"Owner", v(ann)}, {"Count", 3}});

    setValue_forKeyPath(record, "today", "Diagnostics.LastSuccess");
    setValue_forKeyPath(record, "Bea", "Owner.name");
    EXPECT_EQ(record.get("Diagnostics").get("LastSuccess"), Value("today"));
    EXPECT_EQ(ann->name(), "Bea");
    setValue_forKeyPath(record, Value(), "Diagnostics.LastSuccess");  // nil removes the entry
    EXPECT_FALSE(record.get("Diagnostics").contains("LastSuccess"));

    // "Count" and "Count.LastSuccess" are a pair: replacing the number under its own key is
    // allowed, but going through the number to a further key is not.
    for (const char* bad : {"Missing.LastSuccess", "Count.LastSuccess", "Count"}) {
        // A deep copy freezes the nested dictionaries too, so the comparison at the end of the
        // loop shows that a refused write left nothing half done, such as a newly created
        // "Missing" entry.
        Value before = record.deep_copy();
        if (std::string(bad) == "Count") {
            EXPECT_NO_THROW(setValue_forKeyPath(record, 4, bad));  // a plain key of a dictionary
            continue;
        }
        try {
            setValue_forKeyPath(record, "x", bad);
            // Records the failure and goes on, so the remaining paths are still tried.
            ADD_FAILURE() << bad;
        } catch (const KeyPathError& e) {
            EXPECT_THAT(e.what(), HasSubstr(bad));
        }
        EXPECT_EQ(record, before) << bad;
    }
    // A bare number cannot hold even the first key.
    EXPECT_THROW(setValue_forKeyPath(Value(3), "x", "a"), KeyPathError);
}

// ---------------------------------------------------------------- observing

TEST(KeyValueObserving, ChangeDictionariesFollowTheOptions) {
    auto ann = make<Person>();
    ann->setName("Ann");
    auto rec = make<Recorder>();
    // Registering already delivers one notification because of the Initial option, before any
    // setter runs.
    addObserver_forKeyPath_options_context(*ann, rec, "name",
                                           NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld |
                                               NSKeyValueObservingOptionInitial | NSKeyValueObservingOptionPrior);
    ann->setName("Bea");
    ann->setName("Bea");  // no change, no notification

    // One initial notification, then a prior and a final one for the change to "Bea", and none for
    // the repeat. The assertion stops the test here if the count is off, since the lines below
    // index into the vector.
    ASSERT_EQ(rec->notes.size(), 3u);
    // Although Old was asked for, the initial dictionary has no "old" entry, as nothing has
    // changed yet.
    EXPECT_EQ(rec->notes[0].change, Value::dictionary({{"kind", 1}, {"new", "Ann"}}));  // initial
    // Sent before the change, so it can give the old value but not yet the new one.
    EXPECT_EQ(rec->notes[1].change, Value::dictionary({{"kind", 1}, {"notificationIsPrior", true}, {"old", "Ann"}}));
    EXPECT_EQ(rec->notes[2].change, Value::dictionary({{"kind", 1}, {"old", "Ann"}, {"new", "Bea"}}));
    EXPECT_EQ(rec->notes[2].path, "name");

    // Without options the dictionary carries only the kind.
    auto bare = make<Recorder>();
    addObserver_forKeyPath_options_context(*ann, bare, "name", 0);
    ann->setName("Cy");
    ASSERT_EQ(bare->notes.size(), 1u);
    EXPECT_EQ(bare->notes[0].change, Value::dictionary({{"kind", 1}}));
}

TEST(KeyValueObserving, SetValueForKeyNotifiesOnceAroundASetterThatAnnouncesItself) {
    auto ann = make<Person>();
    auto rec = make<Recorder>();
    addObserver_forKeyPath_options_context(*ann, rec, "hidden", NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld);
    // Both the generic write and the setter it reaches could announce this change. Exactly one
    // notification must come out, with the true old value.
    ann->send("setValue:forKey:", {true, "hidden"});
    ASSERT_EQ(rec->notes.size(), 1u);
    EXPECT_EQ(rec->notes[0].change, Value::dictionary({{"kind", 1}, {"old", false}, {"new", true}}));
}

TEST(KeyValueObserving, RemovalGoneObserversAndSelectorObservers) {
    auto ann = make<Person>();
    auto rec = make<Recorder>();
    addObserver_forKeyPath_options_context(*ann, rec, "name", NSKeyValueObservingOptionNew);
    EXPECT_TRUE(isObserving(*ann, *rec, "name"));
    removeObserver_forKeyPath(*ann, *rec, "name");
    ann->setName("x");
    EXPECT_TRUE(rec->notes.empty());
    // Removing twice is an error and not a silent no-op, so callers must keep track of what they
    // registered.
    try {
        removeObserver_forKeyPath(*ann, *rec, "name");
        FAIL();
    } catch (const ObservingError& e) {
        EXPECT_THAT(e.what(), HasSubstr("because it is not registered as an observer"));
    }

    // An observer that went away is skipped, not called.
    {
        // The only strong reference ends with this block. Registration must therefore not keep an
        // observer alive.
        auto gone = make<Recorder>();
        addObserver_forKeyPath_options_context(*ann, gone, "name", NSKeyValueObservingOptionNew);
    }
    EXPECT_NO_THROW(ann->setName("y"));
    EXPECT_EQ(observationCount(*ann), 0u);

    // By selector, through the selector table, with a context.
    auto sel = make<SelectorObserver>();
    // Options and context travel as plain values here. The context must come back unchanged as the
    // last argument of the observer's selector.
    ann->send("addObserver:forKeyPath:options:context:", {v(sel), "name", 1, "ctx"});
    ann->setName("z");
    EXPECT_EQ(sel->calls, 1);
    EXPECT_EQ(sel->last_context, Value("ctx"));
    ann->send("removeObserver:forKeyPath:", {v(sel), "name"});

    // An object that handles nothing is told so.
    auto mute = make<Person>();
    // Registration succeeds even though a Person has no observing method. The error appears only
    // at the next change, and it leaves through the setter that caused it.
    addObserver_forKeyPath_options_context(*ann, mute, "name", 0);
    EXPECT_THROW(ann->setName("w"), ObservingError);
}

TEST(KeyValueObserving, ToManyChangesCarryKindIndexesAndElements) {
    auto ann = make<Person>();
    // Done before registering, so the recorder sees only the two later changes.
    ann->insertItem("a", 0);
    auto rec = make<Recorder>();
    addObserver_forKeyPath_options_context(*ann, rec, "items", NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld);
    ann->insertItem("b", 1);
    ann->removeItem(0);
    ASSERT_EQ(rec->notes.size(), 2u);
    // The array goes from a to a, b: the insertion reports index 1 and only the new element.
    EXPECT_EQ(rec->notes[0].change, Value::dictionary({{"kind", 2}, {"indexes", Value::array({1})}, {"new", Value::array({"b"})}}));
    // Removing index 0 then takes out a and leaves b, so only the old element is reported. Each
    // kind leaves out the side that does not exist, even though both options were requested.
    EXPECT_EQ(rec->notes[1].change, Value::dictionary({{"kind", 3}, {"indexes", Value::array({0})}, {"old", Value::array({"a"})}}));
}

TEST(KeyValueObserving, PathsFollowTheObjectsAlongThem) {
    auto ann = make<Person>();
    auto bea = make<Person>();
    auto cy = make<Person>();
    bea->setName("Bea");
    cy->setName("Cy");
    ann->setPartner(bea);
    auto rec = make<Recorder>();
    addObserver_forKeyPath_options_context(*ann, rec, "partner.name", NSKeyValueObservingOptionNew | NSKeyValueObservingOptionOld);

    bea->setName("Bee");     // the far end changes
    // One change of the link is reported as a change of the name at the end of the path, from the
    // old partner's "Bee" to the new partner's "Cy".
    ann->setPartner(cy);     // the link changes
    bea->setName("Bea");     // no longer on the path
    cy->setName("Cyd");
    // With no partner the path ends early, so the new value is empty.
    ann->setPartner(nullptr);

    std::vector<Value> changes;
    for (auto& n : rec->notes) changes.push_back(n.change);
    // Five changes give four entries: renaming bea after she was replaced adds none.
    EXPECT_EQ(changes, (std::vector<Value>{
                           Value::dictionary({{"kind", 1}, {"old", "Bea"}, {"new", "Bee"}}),
                           Value::dictionary({{"kind", 1}, {"old", "Bee"}, {"new", "Cy"}}),
                           Value::dictionary({{"kind", 1}, {"old", "Cy"}, {"new", "Cyd"}}),
                           Value::dictionary({{"kind", 1}, {"old", "Cyd"}, {"new", Value()}}),
                       }));
    removeObserver_forKeyPath(*ann, *rec, "partner.name");
    // Following a path must leave nothing behind on objects that were once part of it.
    EXPECT_EQ(observationCount(*cy), 0u);
}

TEST(KeyValueObserving, ClosureObservationsEndWhenInvalidatedOrReleased) {
    auto ann = make<Person>();
    std::vector<Value> seen;
    // The closure writes to seen by reference, so seen is declared first and outlives the token.
    // Initial calls it once right away, which is why seen holds an entry before the first rename.
    auto token = observe(*ann, "name", NSKeyValueObservingOptionNew | NSKeyValueObservingOptionInitial,
                         [&](const Value& change) { seen.push_back(change.get("new")); });
    ann->setName("a");
    token->invalidate();
    ann->setName("b");
    EXPECT_EQ(seen, (std::vector<Value>{"", "a"}));
    EXPECT_FALSE(token->isValid());

    auto second = observe(*ann, "name", NSKeyValueObservingOptionNew, [&](const Value&) { seen.push_back("again"); });
    // The first token still exists but was invalidated, so only the second observation counts.
    EXPECT_EQ(observationCount(*ann), 1u);
    second.reset();
    EXPECT_EQ(observationCount(*ann), 0u);
    // An empty closure is refused at registration, before any change could try to call it.
    EXPECT_THROW(observe(*ann, "name", 0, nullptr), ArgumentError);
}

TEST(KeyValueObserving, ObserverMayRemoveItselfWhileNotified) {
    auto ann = make<Person>();
    std::shared_ptr<Observation> token;
    int calls = 0;
    // No Initial option here: a call during registration would come before token is assigned, and
    // the reset would have nothing to drop. The reset is the last statement, so the closure
    // touches none of its captures after giving up its own observation.
    token = observe(*ann, "name", 0, [&](const Value&) {
        ++calls;
        token.reset();  // drops the last reference from inside its own call
    });
    ann->setName("a");
    ann->setName("b");
    // The second rename finds no observation left.
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform::runtime
