/*
 * Checks the toolkit's global settings and Block, the wrapper in which it keeps callables. Setters
 * write into the shared SETTINGS dictionary and getters read from it, so the settings fixture
 * erases both flags around each test. The two halves meet in keep(), where the use_weak_callbacks
 * flag decides whether a stored block goes on holding its owner. Copies of a block share one
 * state, so a weak mark made through one copy shows in the others.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "bramble/bramble.h"

namespace {

// What another unit's static initialiser sees: it may run before the toolkit's own units have
// started.
const bool settings_readable_at_load = [] {
    // This runs before main, when no test is active, so the outcome is kept in a constant for a
    // later test to check.
    const platform::Value& settings = Bramble::SETTINGS;
    return settings.is_dictionary() && Bramble::SETTINGS.find("debug") == nullptr;
}();

using Bramble::Args;
using Bramble::Block;
using platform::Value;

class BrambleSettingsTest : public testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // Erasing differs from storing nil: find() answers null for an erased key but still finds an
    // entry that holds nil.
    static void clear() {
        Bramble::SETTINGS.erase("debug");
        Bramble::SETTINGS.erase("use_weak_callbacks");
    }
};

TEST_F(BrambleSettingsTest, FlagsReadNilUntilSet) {
    EXPECT_TRUE(settings_readable_at_load) << "an empty dictionary even from a static initialiser";
    EXPECT_TRUE(Bramble::debug().is_nil());
    EXPECT_TRUE(BR::use_weak_callbacks().is_nil());
    // Checked after the getters have run, so reading an unset flag must not create its entry.
    EXPECT_EQ(Bramble::SETTINGS.find("debug"), nullptr);
    EXPECT_EQ(Bramble::SETTINGS.find("use_weak_callbacks"), nullptr);
}

TEST_F(BrambleSettingsTest, SettersStoreAndReturnExactlyTheValueGiven) {
    using Setter = Value (*)(Value);
    using Getter = Value (*)();
    struct Flag {
        const char* key;
        Setter set;
        Getter get;
    };
    const Flag flags[] = {{"debug", &Bramble::set_debug, &Bramble::debug},
                          {"use_weak_callbacks", &Bramble::set_use_weak_callbacks, &Bramble::use_weak_callbacks}};
    // Nil, false and 0 are easily confused by a truth test, and the string and the fraction would
    // show any conversion to a boolean.
    const Value values[] = {Value(true), Value(false), Value(), Value("yes"), Value(0), Value(2.5)};
    for (const auto& f : flags) {
        for (const auto& v : values) {
            SCOPED_TRACE(std::string(f.key) + " = " + v.describe());
            Value returned = f.set(v);
            EXPECT_EQ(returned.type(), v.type());
            EXPECT_EQ(returned, v);
            // Stored unchanged: false stays false and nil is stored as nil, not erased.
            EXPECT_EQ(f.get().type(), v.type());
            EXPECT_EQ(f.get(), v);
            ASSERT_NE(Bramble::SETTINGS.find(f.key), nullptr);
            EXPECT_EQ(*Bramble::SETTINGS.find(f.key), v);
        }
    }
}

TEST_F(BrambleSettingsTest, VersionThroughBothNames) {
    EXPECT_EQ(Bramble::version(), "1.9.6");
    EXPECT_EQ(BR::version(), Bramble::VERSION);
}

// ---- blocks

TEST(BrambleBlockTest, CallablesOfEachShapeBecomeBlocks) {
    int plain = 0;
    Block nothing_in([&] { ++plain; });
    // The callable takes no parameters, so the argument is dropped, and its void result becomes
    // nil.
    EXPECT_TRUE(nothing_in({Value(1)}).is_nil());
    EXPECT_EQ(plain, 1);

    Block sums([](const Args& a) { return a.at(0).as_int() + a.at(1).as_int(); });
    EXPECT_EQ(sums({Value(2), Value(3)}), Value(5));

    Block from_function(std::function<Value(const Args&)>([](const Args& a) { return Value(a.size()); }));
    EXPECT_EQ(from_function({Value(), Value()}), Value(2));

    // An empty std::function counts as no block. Wrapped like any other callable, it would test
    // true and then throw when called.
    EXPECT_FALSE(Block(std::function<void()>()));
    EXPECT_FALSE(Block(nullptr));
    EXPECT_FALSE(Block());
    EXPECT_TRUE(Block()().is_nil());
}

TEST(BrambleBlockTest, CopiesShareIdentitySeparateBlocksDoNot) {
    // Both blocks are built from this one lambda, so a and b differing shows that comparison goes
    // by block identity, not by the callable.
    auto fn = [] {};
    Block a(fn);
    Block copy = a;
    Block b(fn);
    EXPECT_TRUE(a == copy);
    EXPECT_FALSE(a == b);
    copy.make_weak();
    EXPECT_TRUE(a.is_weak());
    EXPECT_FALSE(b.is_weak());
}

TEST(BrambleBlockTest, OwnedBlockPassesItsOwnerAndHoldsItUntilMarkedWeak) {
    struct Counter {
        int n = 0;
    };
    auto owner = std::make_shared<Counter>();
    std::weak_ptr<Counter> watch = owner;
    Block b = Block::with_owner(owner, [](Counter& c, const Args& a) {
        c.n += static_cast<int>(a.size());
        return c.n;
    });
    EXPECT_EQ(b({Value(1), Value(2)}), Value(2));
    // The block is now the only holder. The count going from 2 to 3 shows that it still reaches
    // the same Counter.
    owner.reset();
    EXPECT_FALSE(watch.expired()) << "a block holds its owner strongly";
    EXPECT_EQ(b({Value(1)}), Value(3));

    // Marking gives up the last strong reference, so the owner is destroyed right here and not at
    // the next call.
    b.make_weak();
    b.make_weak();  // a second mark changes nothing
    EXPECT_TRUE(b.is_weak());
    EXPECT_TRUE(watch.expired()) << "a weak block lets its owner go";
    EXPECT_FALSE(b.owner_alive());
    EXPECT_TRUE(b({Value(1)}).is_nil()) << "the call is skipped once the owner is gone";
}

TEST(BrambleBlockTest, WeakBlockStillRunsWhileItsOwnerLives) {
    auto owner = std::make_shared<int>(0);
    Block b = Block::with_owner(owner, [](int& n) { return ++n; });
    b.make_weak();
    EXPECT_EQ(b(), Value(1));
    EXPECT_EQ(*owner, 1);
}

TEST(BrambleBlockTest, MethodHandlesMatchByReceiverAndName) {
    struct Target {
        void tick() {}
    };
    auto t = std::make_shared<Target>();
    auto other = std::make_shared<Target>();
    // Each call makes a new block with a new closure, so == fails even for equal receivers and
    // names, and only same_method can match them.
    auto handle = [](const std::shared_ptr<Target>& r, const char* name) {
        return Block::method(r, name, [](Target& x) { x.tick(); });
    };
    Block h1 = handle(t, "tick");
    EXPECT_TRUE(h1.is_method());
    EXPECT_TRUE(h1.same_method(handle(t, "tick")));
    EXPECT_FALSE(h1 == handle(t, "tick"));
    EXPECT_FALSE(h1.same_method(handle(other, "tick")));
    // The closure still calls tick(), so the match goes by the name given and not by the code that
    // runs.
    EXPECT_FALSE(h1.same_method(handle(t, "tock")));
    EXPECT_FALSE(h1.same_method(Block([] {})));
}

// keep() is what every toolkit part calls when it stores a caller's block.
TEST_F(BrambleSettingsTest, KeepMarksWeakOnlyWhenTheFlagIsTrue) {
    struct Case {
        Value flag;
        bool set;
        bool weak;
    };
    const Case cases[] = {{Value(), false, false},
                          {Value(), true, false},
                          {Value(false), true, false},
                          {Value(true), true, true},
                          {Value("yes"), true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set ? c.flag.describe() : "never set");
        // Without this, a flag set by one case would carry over into a later case that sets none.
        clear();
        if (c.set) Bramble::set_use_weak_callbacks(c.flag);
        auto owner = std::make_shared<int>(7);
        std::weak_ptr<int> watch = owner;
        Block b = Block::with_owner(owner, [](int&) {});
        // The block alone holds the owner now, so a weak mark made by keep() destroys it at once
        // and expired() follows the mark.
        owner.reset();
        Bramble::keep(b);
        EXPECT_EQ(b.is_weak(), c.weak);
        EXPECT_EQ(watch.expired(), c.weak);
    }
}

}  // namespace
