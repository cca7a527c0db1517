#include <gtest/gtest.h>

#include <thread>
#include <unordered_map>

#include "platform/foundation/value.h"
#include "platform/foundation/value_test_seams.h"
#include "support/record_shapes.h"

using platform::Value;

TEST(Value, ContainersAreSharedByCopyAndSeparatedByCopyFunctions) {
    Value inner = Value::dictionary({{"Subdomain", "acme"}});
    Value outer = Value::dictionary({{"companies", Value::dictionary({{"acme", inner}})}});

    Value alias = outer;  // shares
    alias.set("SoldTo", "123");
    EXPECT_EQ(outer.get("SoldTo"), Value("123"));

    Value shallow = outer.copy();  // new top level, shared nested containers
    shallow.set("SoldTo", "456");
    EXPECT_EQ(outer.get("SoldTo"), Value("123"));
    shallow.get("companies").get("acme").set("APIKey", "k");
    EXPECT_EQ(inner.get("APIKey"), Value("k"));

    Value deep = outer.deep_copy();
    deep.get("companies").get("acme").set("APIKey", "other");
    EXPECT_EQ(inner.get("APIKey"), Value("k"));
    EXPECT_TRUE(alias.identical(outer));
    EXPECT_FALSE(deep.identical(outer));
}

TEST(Value, DictionaryKeepsInsertionOrderThroughGrowthAndErase) {
    Value d = Value::dictionary();
    std::vector<std::string> expected;
    for (int i = 40; i > 0; --i) {  // past the size where the index is built
        d.set("k" + std::to_string(i), i);
        expected.push_back("k" + std::to_string(i));
    }
    d.set("k20", "replaced");  // replacing keeps the position
    EXPECT_TRUE(d.erase("k30"));
    EXPECT_FALSE(d.erase("missing"));
    expected.erase(std::find(expected.begin(), expected.end(), "k30"));
    EXPECT_EQ(d.keys(), expected);
    EXPECT_EQ(d.get("k20"), Value("replaced"));
    EXPECT_EQ(d.get("k1"), Value(1));
    EXPECT_EQ(d.find("k30"), nullptr);
}

// Readers hand a dictionary its entries at once. It holds what setting them one by one would:
// a repeated key keeps its first place and takes its last value, small or past the size where
// the index is built; and every key is found, set and erased as in any other dictionary.
TEST(Value, ADictionaryMadeAtOnceHoldsWhatSettingItsEntriesWould) {
    auto keys = [](int n, std::vector<int> repeats) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back("k" + std::to_string(i));
        for (int r : repeats) out.push_back("k" + std::to_string(r));
        return out;
    };
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"small", keys(5, {})},
        {"small, repeated", keys(5, {0, 4, 0})},
        {"large", keys(40, {})},
        {"large, repeated first, last and twice", keys(40, {0, 39, 17, 17})},
        {"large from repeats alone", keys(10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3})},
    };
    for (const auto& [name, sequence] : cases) {
        SCOPED_TRACE(name);
        platform::DictionaryEntries entries;
        Value expected = Value::dictionary();
        for (std::size_t i = 0; i < sequence.size(); ++i) {
            entries.emplace_back(platform::Key(sequence[i]), Value(static_cast<int>(i)));
            expected.set(sequence[i], static_cast<int>(i));
        }
        Value made = Value::dictionary(std::move(entries));
        EXPECT_EQ(made.keys(), expected.keys());
        EXPECT_EQ(made, expected);
        for (const auto& key : sequence) {
            ASSERT_NE(made.find(key), nullptr) << key;
            EXPECT_EQ(*made.find(key), expected.get(key)) << key;
        }
        made.set("k1", "again");
        made.set("new", true);
        EXPECT_TRUE(made.erase("k0"));
        expected.set("k1", "again");
        expected.set("new", true);
        expected.erase("k0");
        EXPECT_EQ(made.keys(), expected.keys());
        EXPECT_EQ(made.get("k1"), Value("again"));
        EXPECT_EQ(made.find("k0"), nullptr);
    }
}

TEST(Value, NilIsDistinctFromAbsent) {
    Value d = Value::dictionary({{"present", Value()}});
    ASSERT_NE(d.find("present"), nullptr);
    EXPECT_TRUE(d.find("present")->is_nil());
    EXPECT_EQ(d.find("absent"), nullptr);
    EXPECT_TRUE(d.get("absent").is_nil());
    EXPECT_TRUE(d.contains("present"));
}

TEST(Value, TruthAndTypedReads) {
    EXPECT_FALSE(Value().truthy());
    EXPECT_FALSE(Value(false).truthy());
    EXPECT_TRUE(Value(0).truthy());
    EXPECT_TRUE(Value("").truthy());
    EXPECT_THROW(Value("x").as_int(), platform::TypeError);
    EXPECT_THROW(Value(1).get("k"), platform::TypeError);
    EXPECT_THROW(Value::array().at(0), std::out_of_range);
    EXPECT_EQ(Value(3.9).as_int(), 3);
    EXPECT_EQ(Value(1), Value(1.0));
    EXPECT_EQ(Value(12).to_text(), "12");
    EXPECT_EQ(Value(2.5).to_text(), "2.5");
}

// An integer holds -2^63 to 2^64 - 1: above 2^63 - 1 unsigned, which nothing may read as a
// negative number.
TEST(Value, IntegersAboveTheSignedRangeStayUnsigned) {
    const Value largest(18446744073709551615ULL), above(9223372036854775808ULL), signed_max(INT64_MAX);
    EXPECT_TRUE(largest.is_int());
    EXPECT_TRUE(largest.is_large_unsigned());
    EXPECT_FALSE(signed_max.is_large_unsigned());
    EXPECT_FALSE(Value(-1).is_large_unsigned());
    EXPECT_EQ(largest.as_uint(), UINT64_MAX);
    EXPECT_EQ(above.as_uint(), 9223372036854775808ULL);
    EXPECT_EQ(signed_max.as_uint(), 9223372036854775807ULL);
    EXPECT_THROW(largest.as_int(), platform::TypeError);
    EXPECT_THROW(Value(-1).as_uint(), platform::TypeError);
    EXPECT_EQ(largest.as_real(), 18446744073709551615.0);
    EXPECT_EQ(largest.to_text(), "18446744073709551615");
    EXPECT_EQ(Value::array({largest, -1}).describe(), "[18446744073709551615, -1]");
    // Unsigned only above the signed range, so that each number has one form.
    EXPECT_EQ(Value(5ULL), Value(5));
    EXPECT_NE(largest, Value(-1));
    EXPECT_NE(above, Value(INT64_MIN));
    EXPECT_EQ(largest, Value(18446744073709551615ULL));
    EXPECT_EQ(above, Value(9223372036854775808.0));
}

TEST(Value, DescribeIsReadable) {
    Value v = Value::dictionary({{"a", Value::array({1, "two", Value()})}, {"b", true}});
    EXPECT_EQ(v.describe(), "{\"a\" => [1, \"two\", nil], \"b\" => true}");
    EXPECT_EQ(Value("quote\"\n").describe(), "\"quote\\\"\\n\"");
}

TEST(Value, IteratingATemporaryKeepsItsContainerAlive) {
    // The temporary is the container's only owner; the loop must still see live elements.
    auto fresh = [] { return Value::array({"a", "b", "c"}); };
    std::string seen;
    for (const auto& item : fresh().items()) seen += item.as_string();
    EXPECT_EQ(seen, "abc");

    // A loop body that replaces the record's container while walking it.
    Value record = Value::dictionary({{"companies", Value::dictionary({{"x", 1}, {"y", 2}})}});
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.get("companies").entries()) {
        record.set("companies", Value::dictionary());
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"x", "y"}));
}

TEST(Value, TextsOfEveryLengthSurviveCopyMoveAndAssignment) {
    // Texts up to 15 bytes live inside the value, longer ones in a block of their own.
    for (std::size_t length : {0, 1, 14, 15, 16, 19, 200}) {
        SCOPED_TRACE(length);
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
        text += std::string(1, '\0') + "tail";  // an embedded NUL is part of the text
        const Value original(text);
        Value copy = original;
        EXPECT_EQ(copy.as_string(), text);
        Value moved = std::move(copy);
        EXPECT_EQ(moved.as_string(), text);
        Value assigned("x");
        assigned = moved;
        assigned = assigned;  // self-assignment keeps the text
        EXPECT_EQ(assigned.as_string(), text);
        assigned = Value("short");
        EXPECT_EQ(assigned.as_string(), "short");
        EXPECT_EQ(moved, original);
        EXPECT_NE(moved, Value(text + "!"));
    }
}

TEST(Value, KeysAreSharedAcrossDictionariesAndFreedWithTheLast) {
    const std::string long_key = "a key longer than any inline text";
    {
        Value a = Value::dictionary({{long_key, 1}});
        Value b = Value::dictionary({{long_key, 2}});
        EXPECT_EQ(&a.entries()[0].first.str(), &b.entries()[0].first.str());
        EXPECT_TRUE(a.entries()[0].first == b.entries()[0].first);
        Value c = a.copy();
        a = Value();
        EXPECT_EQ(c.get(long_key), Value(1));
    }
    // Dropped with its last dictionary, then made again for a new one.
    Value d = Value::dictionary();
    d.set(long_key, "again");
    EXPECT_EQ(d.keys(), std::vector<std::string>{long_key});
    EXPECT_EQ(d.entries()[0].first, std::string_view(long_key));

    // Dictionaries on several threads making and dropping the same keys.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                Value v = Value::dictionary();
                v.set("shared key " + std::to_string(i % 7), t);
                Value w = v.copy();
                EXPECT_EQ(w.get("shared key " + std::to_string(i % 7)), Value(t));
            }
        });
    for (auto& thread : threads) thread.join();
}

TEST(Value, KeysStayFoundWhileManyOthersComeAndGo) {
    // Enough keys of their own (as a store's dashboard names are) to make the table grow and
    // their places collide; dropping some must not hide the ones kept.
    std::vector<platform::Key> kept, dropped;
    for (int i = 0; i < 5000; ++i) (i % 3 ? kept : dropped).emplace_back("dashboard-" + std::to_string(i));
    const std::size_t dropped_count = dropped.size();
    dropped.clear();
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const platform::Key again(kept[i].str());
        ASSERT_TRUE(again == kept[i]) << kept[i].str();
    }
    // A dropped text is made afresh and then found like any other.
    for (std::size_t i = 0; i < dropped_count; ++i) {
        const std::string text = "dashboard-" + std::to_string(3 * i);
        const platform::Key first(text), second(text);
        ASSERT_TRUE(first == second) << text;
        EXPECT_EQ(first.str(), text);
    }
}

TEST(Value, KeysThatAFixedHashPutsInOneRunOfTheTableSpreadOverIt) {
    // Keys whose hash, were it the standard library's, would start each in the first 1,024 slots
    // of the table of every key in use: each would then be found past all those made before it.
    std::vector<platform::Key> keys;
    for (std::size_t i = 0; i < 3000; ++i) keys.emplace_back(testsupport::fixed_hash_collider(i));
    std::size_t probes = 0;
    for (const platform::Key& key : keys) probes += platform::test_seams::key_table_probes(key.str());
    // A table at most seven tenths full finds a key in about two looks.
    EXPECT_LE(probes, 10 * keys.size());
}

TEST(Value, KeysThatAFixedHashPutsInOneBucketOfADictionarysIndexSpreadOverIt) {
    // A dictionary of 200 keys made at once, as the readers make them, indexes them in buckets
    // as many as a table reserved for 200 has: keys whose standard hash is a multiple of that
    // number would all share one of them.
    constexpr std::size_t kKeys = 200;
    std::unordered_map<std::string_view, std::size_t> reserved;
    reserved.reserve(kKeys);
    const std::size_t buckets = reserved.bucket_count();
    platform::DictionaryEntries entries;
    for (std::size_t i = 0; entries.size() < kKeys; ++i) {
        const std::string key = "key " + std::to_string(i);
        if (std::hash<std::string_view>{}(key) % buckets == 0) entries.emplace_back(platform::Key(key), Value(true));
    }
    const std::string last = entries.back().first.str();
    const Value dictionary = Value::dictionary(std::move(entries));
    ASSERT_EQ(dictionary.size(), kKeys);
    EXPECT_LE(platform::test_seams::largest_index_bucket(dictionary), 12u);
    EXPECT_EQ(dictionary.get(last), Value(true));
}

namespace {

// A record as the store reads one, with every kind of plain data somewhere below its top.
Value plain_record() {
    std::vector<std::uint8_t> bytes(300);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    Value serials = Value::array({"C02", std::string(200, 's'), Value::array(), Value::dictionary({{"deep", 7}})});
    Value dashboard = Value::dictionary({{"Subdomain", "acme"},
                                         {"APIKey", "0123456789abcdef"},
                                         {"Disabled", false},
                                         {"Enabled", true},
                                         {"Nothing", Value()},
                                         {"Count", -(1LL << 60)},
                                         {"Largest", 18446744073709551615ULL},
                                         {"Least", static_cast<long long>(INT64_MIN)},
                                         {"Far", platform::Date{64092211200}},    // 4001-01-01
                                         {"First", platform::Date{-62135596800}},  // 0001-01-01
                                         {"Ratio", 0.1},
                                         {"When", platform::Date{1.5e9}},
                                         {"Blob", platform::Data(bytes)},
                                         {"serials", serials},
                                         {"Empty", Value::dictionary()},
                                         {std::string(130, 'k'), "a key longer than one length byte"}});
    Value many = Value::dictionary();  // past the size at which a dictionary keeps an index
    for (int i = 0; i < 40; ++i) many.set("key" + std::to_string(i), i);
    // Texts that begin as earlier ones do, whole or in part, before and after containers, and
    // short ones that begin as the text or key just before them.
    const std::string folder = "/Library/Application Support/Tessaly/companies/0000100000";
    return Value::dictionary({{"SoldTo", "0000100000"},
                              {"ShipTo", "0000100000"},
                              {"serial list", Value::array({"C02X1N0", "C02X1N1", "C02X1N10", "C0", "", "C02X1N11"})},
                              {"0000100001", "0000100001x"},
                              {"directory", folder},
                              {"companies", Value::dictionary({{"acme", dashboard}, {"many", many}})},
                              {"plist", folder + "/0000100000.plist"},
                              {"cert", folder + "/clientcert.pfx"},
                              {"again", folder},
                              {"Diagnostics", Value::dictionary({{"LastSuccess", "2026-12-13 05:35:44 +0000"},
                                                                 {"LastRunTime", "2026-12-13 05:35:44 +0000"},
                                                                 {"LastFailure", "2026-12-13 06:01:02 +0000"}})}});
}

}  // namespace

TEST(Value, PackedDictionariesReadWriteAndShareAsBefore) {
    const Value record = plain_record();
    const Value before = record.deep_copy();
    const Value alias = record;
    record.pack();
    EXPECT_TRUE(alias.identical(record));
    // Texts read by get() leave it packed, and a key it lacks reads as nil.
    EXPECT_EQ(record.get("SoldTo"), Value("0000100000"));
    EXPECT_EQ(record.get("BillTo"), Value());
    EXPECT_EQ(record, before);
    EXPECT_EQ(record.get("companies").get("acme").get("Blob"), before.get("companies").get("acme").get("Blob"));
    EXPECT_EQ(record.get("companies").get("acme").get(std::string(130, 'k')), Value("a key longer than one length byte"));
    EXPECT_EQ(record.get("companies").get("many").get("key39"), Value(39));
    // Every kind of value is read alone, past all the others, before anything unpacks.
    for (const auto& [key, value] : before.entries()) {
        const Value fresh = plain_record();
        fresh.pack();
        EXPECT_EQ(fresh.get(key), value) << key.str() << ": " << fresh.get(key).describe();
    }
    for (const auto& [key, value] : before.get("companies").get("acme").entries()) {
        const Value fresh = plain_record();
        fresh.pack();
        const Value acme = fresh.get("companies").get("acme");
        EXPECT_EQ(acme.get(key), value) << key.str() << ": " << acme.get(key).describe();
    }

    // Unpacked once: every reader gets the same containers, and a change made through one is
    // seen through the record and through a shallow copy made before.
    const Value again = plain_record();
    again.pack();
    const Value shallow = again.copy();
    const Value companies = again.get("companies");
    EXPECT_TRUE(companies.identical(again.get("companies")));
    EXPECT_TRUE(companies.identical(shallow.get("companies")));
    companies.get("acme").set("Disabled", true);
    companies.get("acme").get("serials").push("C03");
    EXPECT_EQ(shallow.get("companies").get("acme").get("Disabled"), Value(true));
    EXPECT_EQ(again.get("companies").get("acme").get("serials").size(), 5u);
    EXPECT_TRUE(again.get("Diagnostics").erase("LastSuccess"));
    EXPECT_FALSE(shallow.get("Diagnostics").contains("LastSuccess"));
    EXPECT_EQ(shallow.get("Diagnostics").get("LastRunTime"), Value("2026-12-13 05:35:44 +0000"));

    // What the copy shares is held elsewhere now: packing again leaves the record as it is.
    again.pack();
    again.get("companies").get("acme").set("Disabled", false);
    EXPECT_EQ(shallow.get("companies").get("acme").get("Disabled"), Value(false));
    EXPECT_EQ(again, shallow);
    // Once nothing else holds them, it packs again, with the changes.
    const Value changed = again.deep_copy();
    const Value lone = again.deep_copy();
    lone.pack();
    lone.pack();
    EXPECT_EQ(lone, changed);
}

TEST(Value, DictionariesHeldElsewhereOrHoldingObjectsStayAsTheyAre) {
    const Value outside = Value::dictionary({{"Subdomain", "acme"}});
    const Value outside_array = Value::array({"C02"});
    const Value with_object = Value::dictionary({{"object", Value(std::make_shared<platform::Object>())}});
    const Value record = Value::dictionary({{"shared", Value::dictionary({{"acme", outside}})},
                                            {"shared_array", Value::dictionary({{"serials", outside_array}})},
                                            {"held", outside},
                                            {"with_object", with_object}});
    record.pack();
    EXPECT_TRUE(record.get("held").identical(outside));
    EXPECT_TRUE(record.get("shared").get("acme").identical(outside));
    EXPECT_TRUE(record.get("shared_array").get("serials").identical(outside_array));
    EXPECT_TRUE(record.get("with_object").identical(with_object));
    outside.set("Disabled", true);
    EXPECT_EQ(record.get("shared").get("acme").get("Disabled"), Value(true));
    // Each of them alone keeps a record from packing.
    const auto object = std::make_shared<platform::Object>();
    const std::vector<std::pair<Value, Value>> cases = {
        {Value::dictionary({{"acme", outside}}), outside},  // (what is inside, what must stay itself)
        {Value::dictionary({{"serials", outside_array}}), outside_array},
        {Value::dictionary({{"object", Value(object)}}), Value(object)}};
    for (const auto& [inside, kept] : cases) {
        const Value alone = Value::dictionary({{"SoldTo", "1"}, {"inside", inside}});
        alone.pack();
        EXPECT_TRUE(alone.get("inside").identical(inside));
        EXPECT_TRUE(alone.get("inside").entries()[0].second.identical(kept));
    }
    EXPECT_THROW(Value(1).pack(), platform::TypeError);
}

TEST(Value, PackedDictionariesReadFromManyThreadsAtOnce) {
    for (int round = 0; round < 20; ++round) {
        const Value record = plain_record();
        const Value before = record.deep_copy();
        record.pack();
        std::vector<std::thread> threads;
        std::vector<Value> seen(4);
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                EXPECT_EQ(record.get("SoldTo"), Value("0000100000"));
                seen[t] = record.get("companies").get("acme");
            });
        for (auto& thread : threads) thread.join();
        for (const Value& dashboard : seen) {
            EXPECT_TRUE(dashboard.identical(seen[0]));
            EXPECT_EQ(dashboard, before.get("companies").get("acme"));
        }
    }
}

namespace {

// A record whose keys are the given names, each holding its own name below a key every such
// record shares.
Value record_with_keys(const std::vector<std::string>& names) {
    Value record = Value::dictionary();
    for (const std::string& name : names) record.set(name, Value::dictionary({{"Name", name}}));
    return record;
}

// Names this test alone uses, so that no other test has made them before.
std::vector<std::string> names(const std::string& stem, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back("packed key " + stem + " " + std::to_string(i));
    return out;
}

// Makes and drops enough other keys that no key made before stays remembered by this thread.
void churn_keys() {
    for (int i = 0; i < 2000; ++i) platform::Key("churned key " + std::to_string(i));
}

}  // namespace

TEST(Value, PackedRecordsKeepTheirKeysWhileNumbersPassToNewKeys) {
    const auto first = names("first", 30), second = names("second", 30);
    // The second record packed with the same keys writes them as numbers; both read back whole.
    Value kept = record_with_keys(first);
    {
        const Value earlier = record_with_keys(first);
        earlier.pack();
        kept.pack();
        EXPECT_EQ(earlier, kept);
    }
    // Nothing but the packed record holds its keys now: the numbers must stay theirs while
    // keys made later, packed as often, get numbers of their own.
    churn_keys();
    std::vector<Value> later(3);
    for (Value& record : later) record = record_with_keys(second);
    for (const Value& record : later) record.pack();
    for (const std::string& name : first) EXPECT_EQ(kept.get(name).get("Name"), Value(name)) << name;
    EXPECT_EQ(kept.keys(), first);
    for (const Value& record : later) EXPECT_EQ(record.keys(), second);
    // Keys that come after packing, in a record unpacked and packed again.
    const Value grown = later[0].copy();
    later.clear();
    grown.set("packed key added after", "late");
    grown.pack();
    churn_keys();
    EXPECT_EQ(grown.get("packed key added after"), Value("late"));
    EXPECT_EQ(grown.get(second[29]).get("Name"), Value(second[29]));
    EXPECT_EQ(grown.size(), second.size() + 1);
}

TEST(Value, RecordsPackedOnManyThreadsReadBackWhole) {
    // Threads packing records with the same keys at once number those keys together.
    const auto shared = names("threads", 20);
    const Value holder = record_with_keys(shared);  // keeps the keys alive between records
    std::vector<std::thread> threads;
    std::vector<std::vector<Value>> packed(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                auto keys = shared;
                keys.push_back("packed key of thread " + std::to_string(t) + " " + std::to_string(i));
                packed[t].push_back(record_with_keys(keys));
                packed[t].back().pack();
            }
        });
    for (auto& thread : threads) thread.join();
    churn_keys();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 50; ++i) {
            auto keys = shared;
            keys.push_back("packed key of thread " + std::to_string(t) + " " + std::to_string(i));
            ASSERT_EQ(packed[t][i], record_with_keys(keys)) << t << " " << i;
        }
}

TEST(Value, RectsAndSymbolsCompareByContent) {
    const platform::Rect r{{1, 2}, {3, 4}};
    EXPECT_EQ(Value(r), Value(r));
    EXPECT_NE(Value(r), Value(platform::Rect{{1, 2}, {3, 5}}));
    EXPECT_EQ(Value(r).as_rect(), r);
    EXPECT_EQ(Value::symbol("go"), Value::symbol("go"));
    EXPECT_NE(Value::symbol("go"), Value::symbol("stop"));
    EXPECT_TRUE(Value::symbol("go").identical(Value::symbol("go")));
}

// Lists and rectangles given up are kept by each thread for the ones it makes next: a list
// made again must start empty and apart from every list still held, whether the lists given
// up were few, more than a thread keeps, nested in each other, or given up by another thread.
TEST(Value, ListsAndRectsMadeAfterOthersWereGivenUpStartFresh) {
    auto check_fresh = [](const Value& kept) {
        for (int i = 0; i < 300; ++i) {
            Value list = Value::array();
            ASSERT_TRUE(list.empty()) << i;
            list.push(Value(i));
            list.push(Value(platform::Rect{{double(i), 1}, {2, 3}}));
            ASSERT_EQ(list.size(), 2u);
            ASSERT_EQ(list.at(1).as_rect().origin.x, double(i));
        }
        ASSERT_EQ(kept.size(), 3u);
        EXPECT_EQ(kept.at(0), Value("held"));
        EXPECT_EQ(kept.at(2).as_rect(), (platform::Rect{{7, 8}, {9, 10}}));
    };
    Value kept = Value::array({Value("held"), Value::array({1, 2}), Value(platform::Rect{{7, 8}, {9, 10}})});

    // Lists nested many deep and many wide, given up at once.
    {
        Value wide = Value::array();
        Value deep = Value::array();
        for (int i = 0; i < 200; ++i) {
            wide.push(Value::array({i, Value::array({i})}));
            deep = Value::array({deep, Value(platform::Rect{{0, 0}, {double(i), 1}})});
        }
    }
    check_fresh(kept);

    // Lists made on threads that end, some given up there and some handed back.
    std::vector<Value> handed(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < handed.size(); ++t)
        threads.emplace_back([&handed, t] {
            for (int i = 0; i < 100; ++i) Value::array({Value::array({i}), Value(platform::Rect{})});
            Value mine = Value::array();
            for (int i = 0; i < 100; ++i) mine.push(Value::array({int(t), i}));
            handed[t] = mine;
        });
    for (auto& thread : threads) thread.join();
    for (std::size_t t = 0; t < handed.size(); ++t) {
        ASSERT_EQ(handed[t].size(), 100u);
        EXPECT_EQ(handed[t].at(99), Value::array({int(t), 99}));
    }
    handed.clear();
    check_fresh(kept);
    EXPECT_EQ(kept.at(1), Value::array({1, 2}));
}
