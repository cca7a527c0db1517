/*
 * Exercises key-value observation with a small model object that announces its own changes and can
 * watch others. A setter announces the change to the platform, which informs the watcher's
 * registry, and that runs the closures stored for the target and key path. Plain closures get the
 * old value, the new value and the path; immediate ones get no old value. Plain and immediate
 * observations live in two separate registries. The tests read the closures' arguments from a list
 * of text lines and the platform's observation count to see what is registered and released.
 */
#include "bramble_cocoa/kvo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures.h"

#include "bramble/bramble.h"
#include "platform/runtime/binding.h"

namespace Bramble {
namespace {

using platform::Value;
namespace runtime = platform::runtime;

// A model object whose setters announce their changes; it can also watch others (and itself).
class Counter : public runtime::Object, public KVO {
    TESSALY_RUNTIME_CLASS
    long count() const { return count_; }
    // The store is left to set_observed so that the announcement goes with it; a bare assignment
    // to count_ would tell observers nothing.
    void setCount(long c) { runtime::set_observed(*this, "count", count_, c); }
    std::string label() const { return label_; }
    void setLabel(std::string l) { runtime::set_observed(*this, "label", label_, std::move(l)); }
    Value items() const { return items_; }
    void append(Value item) {
        // The size before the push is the index the new element will get, for example 0 in an
        // empty list. The will and did calls must enclose the push and agree on kind, index and
        // key.
        std::size_t at = items_.size();
        runtime::willChange_valuesAtIndexes_forKey(*this, runtime::NSKeyValueChangeInsertion, {at}, "items");
        items_.push(std::move(item));
        runtime::didChange_valuesAtIndexes_forKey(*this, runtime::NSKeyValueChangeInsertion, {at}, "items");
    }

private:
    long count_ = 0;
    std::string label_;
    Value items_ = Value::array();
};

const runtime::Class& Counter::runtime_class() {
    // Built once, on the first call. The names given here are the key paths observers use, so they
    // must match the strings the setters and append announce.
    static const runtime::Class& cls = runtime::ClassBuilder<Counter>("CocoaKVOCounter", runtime::Object::runtime_class())
                                           .property("count", &Counter::count, &Counter::setCount)
                                           .property("label", &Counter::label, &Counter::setLabel)
                                           .method("items", &Counter::items)
                                           .build();
    return cls;
}

// Keeps watcher and target as two objects of one class, so that either role can be tested alone.
// Closures made by note write to calls through the fixture's pointer and must not outlive it.
class KVOTest : public testing::Test {
protected:
    std::shared_ptr<Counter> watcher = std::make_shared<Counter>();
    std::shared_ptr<Counter> target = std::make_shared<Counter>();
    std::vector<std::string> calls;

    // A closure that notes its name and arguments.
    Block note(std::string name) {
        // A change of count from 0 to 8 gives the line: first 0 8 \"count\". The arguments are
        // written by describe(), which puts quotes around text.
        return [this, name](const Args& args) {
            std::string line = name;
            for (const Value& a : args) line += " " + a.describe();
            calls.push_back(line);
        };
    }
};

TEST_F(KVOTest, ObserveRegistersOncePerPathAndCallsEveryClosureInOrder) {
    watcher->observe(*target, "count", note("first"));
    watcher->observe(*target, Value::symbol("count"), note("second"));
    // Two closures share one platform observation, and a symbol names the same path as a text. The
    // observer the platform knows is the registry, not the watcher itself.
    EXPECT_EQ(runtime::observationCount(*target), 1u);
    EXPECT_TRUE(runtime::isObserving(*target, *watcher->observers_registry(), "count"));
    EXPECT_TRUE(calls.empty());

    target->setCount(8);
    target->setLabel("unwatched");
    EXPECT_EQ(calls, (std::vector<std::string>{"first 0 8 \"count\"", "second 0 8 \"count\""}));
}

TEST_F(KVOTest, ObserveImmediateCallsAtOnceWithTheCurrentValue) {
    target->setCount(7);
    // The value set beforehand arrives during the registration itself, followed by the path and
    // with no old value.
    watcher->observe_immediate(*target, "count", note("first"));
    EXPECT_EQ(calls, std::vector<std::string>{"first 7 \"count\""});

    // A second closure on a path already watched gets no call of its own at once.
    watcher->observe_immediate(*target, "count", note("second"));
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(runtime::observationCount(*target), 1u);

    target->setCount(8);
    EXPECT_EQ(calls, (std::vector<std::string>{"first 7 \"count\"", "first 8 \"count\"", "second 8 \"count\""}));
}

TEST_F(KVOTest, TheTwoFormsEndIndependently) {
    watcher->observe(*target, Value::symbol("count"), note("plain"));
    watcher->observe_immediate(*target, "count", note("immediate"));
    // Drops the line written by the immediate registration, so that only later changes are
    // compared.
    calls.clear();

    watcher->unobserve(*target, "count");  // the path as text ends the observation made by name
    EXPECT_EQ(runtime::observationCount(*target), 1u);
    target->setCount(3);
    EXPECT_EQ(calls, std::vector<std::string>{"immediate 3 \"count\""});

    // Paths never observed are skipped without asking the platform (which would refuse them).
    watcher->unobserve(*target, Value::array({"count", "label"}));
    watcher->unobserve_immediate(*target, "count");
    // The repeat finds nothing registered and must pass quietly, leaving the count at 0.
    watcher->unobserve_immediate(*target, "count");
    EXPECT_EQ(runtime::observationCount(*target), 0u);
    target->setCount(4);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(KVOTest, NestedListsOfPathsAreFlattened) {
    // The list is two levels deep and mixes a text with a symbol; each path inside is observed
    // separately with the same closure.
    watcher->observe(*target, Value::array({Value::array({"count", Value::symbol("label")})}), note("any"));
    target->setCount(1);
    target->setLabel("x");
    EXPECT_EQ(calls, (std::vector<std::string>{"any 0 1 \"count\"", "any \"\" \"x\" \"label\""}));
    // A number is neither a path nor a list of paths, so it is refused.
    EXPECT_THROW(watcher->observe(*target, Value(5), note("bad")), runtime::ArgumentError);
}

TEST_F(KVOTest, ToManyChangesPassTheElementsConcerned) {
    watcher->observe(*target, "items", note("items"));
    target->append("a");
    // An insertion reports nil as the old value and a list of just the inserted elements as the
    // new one, not the whole collection.
    EXPECT_EQ(calls, std::vector<std::string>{"items nil [\"a\"] \"items\""});
}

TEST_F(KVOTest, UnobserveAllEndsEveryObservationOfBothRegistries) {
    auto other = std::make_shared<Counter>();
    watcher->observe(*target, Value::array({"count", "label"}), note("a"));
    watcher->observe_immediate(*other, "count", note("b"));
    watcher->observe(*other, "label", note("c"));
    calls.clear();

    watcher->unobserve_all();
    EXPECT_EQ(runtime::observationCount(*target), 0u);
    EXPECT_EQ(runtime::observationCount(*other), 0u);
    // The platform's count alone would not reveal entries left in the registries, so both are
    // walked as well.
    int left = 0;
    for (const auto& registry : {watcher->observers_registry(), watcher->immediate_observers_registry()})
        registry->each_key_path([&](const runtime::Ref&, const std::string&) { ++left; });
    EXPECT_EQ(left, 0);
    target->setCount(1);
    other->setCount(1);
    EXPECT_TRUE(calls.empty());
}

TEST_F(KVOTest, AMissingClosureIsRefusedBeforeAnythingIsRegistered) {
    EXPECT_THROW(watcher->observe(*target, "count", nullptr), runtime::ArgumentError);
    EXPECT_THROW(watcher->observe_immediate(*target, "count", Block()), runtime::ArgumentError);
    EXPECT_EQ(runtime::observationCount(*target), 0u);
    // The closure is checked before either side is touched: no platform observation and no
    // registry entry. The registry's own add makes the same check.
    EXPECT_FALSE(watcher->observers_registry()->registered(*target, "count"));
    EXPECT_THROW(watcher->observers_registry()->add(target, "count", Block()), runtime::ArgumentError);
}

TEST_F(KVOTest, ARegistryIgnoresAMissingTargetOrKeyPath) {
    auto registry = watcher->observers_registry();
    // A nil path or a null target is skipped without an error, in contrast to a path of the wrong
    // type, which throws at the end of the test.
    registry->add(target, Value(), note("no key path"));
    registry->add(nullptr, "count", note("no target"));
    registry->remove(*target, Value());
    int entries = 0;
    registry->each_key_path([&](const runtime::Ref&, const std::string&) { ++entries; });
    EXPECT_EQ(entries, 0) << "nothing was stored";
    EXPECT_THROW(registry->add(target, Value(5), note("x")), runtime::ArgumentError) << "a key path of another type";
}

TEST_F(KVOTest, AFailedImmediateRegistrationLeavesNothingBehind) {
    EXPECT_THROW(watcher->observe_immediate(*target, "no_such_key", note("x")), runtime::UndefinedKeyError);
    // A leftover entry would make the path look already watched, and a later closure could then be
    // added without any platform observation behind it.
    EXPECT_FALSE(watcher->immediate_observers_registry()->registered(*target, "no_such_key"));
    EXPECT_EQ(runtime::observationCount(*target), 0u);
}

TEST_F(KVOTest, AClosureErrorReachesTheChangerAndStopsTheLaterClosures) {
    // Closures run in the order they were added, so the throwing one comes first. Its exception
    // passes out through setCount, and the second closure never writes its line.
    watcher->observe(*target, "count", [](const Args&) { throw std::runtime_error("closure failed"); });
    watcher->observe(*target, "count", note("later"));
    EXPECT_THROW(target->setCount(2), std::runtime_error);
    EXPECT_TRUE(calls.empty());
}

TEST_F(KVOTest, AnObjectMayWatchItselfWithoutKeepingItselfAlive) {
    int seen = 0;
    target->observe("count", [&](const Args&) { ++seen; });
    target->setCount(1);
    EXPECT_EQ(seen, 1);
    // The fixture's pointer is the sole owner here. If the registry or the observation held the
    // target strongly, the weak pointer would not expire after the reset.
    std::weak_ptr<Counter> gone = target;
    target.reset();
    EXPECT_TRUE(gone.expired());
}

TEST_F(KVOTest, WeakCallbacksLetGoOfTheirOwner) {
    struct Owner {
        int calls = 0;
    };
    auto owner = std::make_shared<Owner>();
    std::weak_ptr<Owner> weak = owner;
    set_use_weak_callbacks(true);
    // The closure receives its owner as a parameter instead of capturing it, since a captured
    // shared pointer would keep the owner alive. The setting counts while the closure is made and
    // registered: it is cleared again on the next line, yet the owner can still go.
    watcher->observe(*target, "count", Block::with_owner(owner, [](Owner& o) { ++o.calls; }));
    set_use_weak_callbacks(Value());
    target->setCount(1);
    EXPECT_EQ(owner->calls, 1);
    owner.reset();
    EXPECT_TRUE(weak.expired());
    target->setCount(2);  // the closure now does nothing, and touches nothing gone
}

TEST(KVORegistry, KeysAndTheirErrors) {
    EXPECT_EQ(KVO::Registry().keys(), (std::vector<std::string>{"old", "new"}));
    EXPECT_EQ(KVO::Registry({"new"}).keys(), std::vector<std::string>{"new"});
    try {
        // One unknown key is enough to refuse the registry, even beside a valid one, and the
        // message lists the accepted keys.
        KVO::Registry registry({"new", "older"});
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unknown value change key older. Possible keys: new, old");
    }
    // These are sums of Cocoa's observing option bits: 3 is new (1) plus old (2), and 5 is new (1)
    // plus initial (4). That is why immediate closures are called at once and get no old value.
    EXPECT_EQ(KVO::DEFAULT_OPTIONS, 3u);
    EXPECT_EQ(KVO::IMMIDEATE_OPTIONS, 5u);
}

}  // namespace
}  // namespace Bramble
