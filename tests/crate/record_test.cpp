/*
 * Checks how a record wraps a dictionary: the constructor copies the top level only, get converts
 * nested dictionaries and arrays on each read, and set and to_h work on the stored dictionary
 * itself. The tests build their source with company_dictionary or a small literal. Derived, Other
 * and Coerced differ only in their class name, so a test can tell which class a conversion
 * produced. Converters are registered on a class, not on a record, so only Coerced gets them here,
 * and the tests that expect unconverted reads use the other classes.
 */
#include <gtest/gtest.h>

#include "crate/record.h"

using Crate::Record;
using platform::Value;

namespace {

// A record class of its own, as a company record is one.
class Derived : public Record {
public:
    // class_name returns this text, and the to_json test expects the error message to begin with
    // it.
    static constexpr const char* NAME = "Derived";
    using Record::Record;
    std::string class_name() const override { return NAME; }
};

// One more, to show that conversion tables are kept per class.
class Other : public Record {
public:
    static constexpr const char* NAME = "Other";
    using Record::Record;
    std::string class_name() const override { return NAME; }
};

// Builds a new dictionary on each call, so a test that writes into a nested container cannot
// disturb another. The array holds a text, a dictionary and a further array with a dictionary in
// it, which gives conversion each kind of element to deal with.
Value company_dictionary() {
    return Value::dictionary({
        {"SoldTo", "0000012345"},
        {"Disabled", false},
        {"companies", Value::dictionary({{"acme", Value::dictionary({{"APIKey", "k1"}})}})},
        {"serials", Value::array({"C02X", Value::dictionary({{"n", 1}}), Value::array({Value::dictionary()})})},
    });
}

// The class whose conversions the converter test registers.
class Coerced : public Record {
public:
    static constexpr const char* NAME = "Coerced";
    using Record::Record;
    std::string class_name() const override { return NAME; }
};

}  // namespace

TEST(Record, HoldsAShallowCopyWhoseNestedContainersAreShared) {
    Value source = company_dictionary();
    Record rec(source);

    // Equality compares contents and identical compares the container itself. Together the checks
    // show a new top level around the very same nested dictionary.
    EXPECT_EQ(rec.to_h(), source);
    EXPECT_FALSE(rec.to_h().identical(source));  // its own top level
    EXPECT_TRUE(rec.to_h().get("companies").identical(source.get("companies")));

    rec.set("SoldTo", "999");
    EXPECT_EQ(source.get("SoldTo"), Value("0000012345"));  // top level not shared
    source.get("companies").set("new", 1);
    EXPECT_TRUE(rec.to_h().get("companies").contains("new"));  // nested containers are

    // to_h is live both ways.
    rec.to_h().set("AppleID", "x@example.com");
    EXPECT_EQ(rec.get("AppleID"), Value("x@example.com"));

    // Nil is refused like any other wrong value; it is not read as an empty record.
    for (const Value& not_a_dictionary : {Value(), Value("text"), Value::array()})
        EXPECT_THROW(Record{not_a_dictionary}, platform::TypeError) << not_a_dictionary.describe();
}

TEST(Record, ReadTestAndWriteForms) {
    Record rec(Value::dictionary({{"no", false},
                                  {"nil", Value()},
                                  {"empty", ""},
                                  {"zero", 0},
                                  {"yes", true},
                                  {"text", "a"},
                                  {"Case", 1}}));
    struct Case {
        const char* key;
        bool test;
    };
    // Only false and nil count as false, and an absent key reads as nil. Zero and the empty text
    // therefore test true. "case" is absent because names are matched with their letter case and
    // the dictionary holds "Case".
    for (const Case& c : {Case{"no", false}, Case{"nil", false}, Case{"absent", false}, Case{"empty", true},
                          Case{"zero", true}, Case{"yes", true}, Case{"text", true}, Case{"case", false}}) {
        EXPECT_EQ(rec.test(c.key), c.test) << c.key;
    }
    EXPECT_TRUE(rec.get("absent").is_nil());
    EXPECT_EQ(rec.get("Case"), Value(1));
    EXPECT_TRUE(rec.get("case").is_nil());  // exact names only

    EXPECT_EQ(rec.set("added", "v"), Value("v"));
    EXPECT_EQ(rec.to_h().get("added"), Value("v"));
    // The write form without a value stores nil: the key exists, holding nothing.
    EXPECT_TRUE(rec.set("blank").is_nil());
    // find tells a key that holds nil from a key that is absent; get gives nil for both.
    ASSERT_NE(rec.to_h().find("blank"), nullptr);
    EXPECT_TRUE(rec.to_h().find("blank")->is_nil());
}

TEST(Record, NestedDictionariesReadAsPlainRecordsOfTheirOwn) {
    Derived rec(company_dictionary());
    // The read builds a new record, and that record copies the top level of the nested dictionary
    // once more. Writes to its own fields are therefore private, while writes one level further
    // down are shared with rec.
    Value nested = rec.get("companies");
    auto inner = Crate::as_record(nested);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->class_name(), "Crate::Record");  // not the enclosing class
    EXPECT_EQ(Crate::as<Derived>(nested), nullptr);

    // Setting a field of the inner record changes only its own copy.
    inner->set("other", Value::dictionary());
    EXPECT_FALSE(rec.to_h().get("companies").contains("other"));
    // Its nested entries are still the enclosing record's own.
    inner->to_h().get("acme").set("Disabled", true);
    EXPECT_EQ(rec.to_h().get("companies").get("acme").get("Disabled"), Value(true));

    // Nothing is cached: every read is a new record showing the dictionary as it is now.
    rec.to_h().get("companies").set("late", 1);
    // inner still holds the copy made before "late" was added, so only a new read shows that key.
    auto again = Crate::as_record(rec.get("companies"));
    EXPECT_NE(again, inner);
    EXPECT_TRUE(again->to_h().contains("late"));
    rec.set("companies", Value::dictionary({{"fresh", 1}}));
    EXPECT_EQ(Crate::as_record(rec.get("companies"))->to_h().keys(), std::vector<std::string>{"fresh"});
}

TEST(Record, ArraysReadAsNewArraysWithTheirDictionariesConverted) {
    Record rec(company_dictionary());
    Value serials = rec.get("serials");
    ASSERT_TRUE(serials.is_array());
    EXPECT_FALSE(serials.identical(rec.to_h().get("serials")));
    ASSERT_EQ(serials.size(), 3u);
    EXPECT_EQ(serials.at(0), Value("C02X"));
    EXPECT_TRUE(Crate::as_record(serials.at(1)));
    ASSERT_TRUE(serials.at(2).is_array());
    // Conversion goes on into arrays inside arrays, so this dictionary becomes a record as well.
    EXPECT_TRUE(Crate::as_record(serials.at(2).at(0)));

    // The push lands in the converted array, and the stored one keeps its three elements.
    serials.push("added");
    EXPECT_EQ(rec.to_h().get("serials").size(), 3u);
}

TEST(Record, CrateConvertsDictionariesAndArraysOnly) {
    Value made = Crate::Crate(company_dictionary(), Crate::record_class<Derived>());
    ASSERT_TRUE(Crate::as<Derived>(made));

    // The class given for the list is used for the dictionaries inside it too, also within the
    // inner array. The text is neither dictionary nor array and stays as it is.
    Value list = Crate::Crate(Value::array({Value::dictionary({{"a", 1}}), Value::array({Value::dictionary()}), "t"}),
                              Crate::record_class<Derived>());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(Crate::as<Derived>(list.at(0)));
    EXPECT_TRUE(Crate::as<Derived>(list.at(1).at(0)));
    EXPECT_EQ(list.at(2), Value("t"));

    EXPECT_TRUE(Crate::as<Record>(Crate::Crate(Value::dictionary())));  // default class
    // A record or a text comes back unchanged.
    EXPECT_TRUE(Crate::Crate(made).identical(made));
    EXPECT_EQ(Crate::Crate(Value("text")), Value("text"));

    // to_crate is the strict form: it throws for a text, which Crate::Crate hands back.
    EXPECT_TRUE(Crate::as_record(Crate::to_crate(Value::dictionary())));
    EXPECT_THROW(Crate::to_crate(Value("text")), platform::TypeError);
}

TEST(Record, EqualityFollowsTheDictionaryWhateverTheClass) {
    Derived a(company_dictionary());
    Other b(company_dictionary());
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.hash(), b.hash());
    // The 4 matches the number of top-level entries in company_dictionary: SoldTo, Disabled,
    // companies and serials.
    EXPECT_EQ(a.hash(), 4u);
    EXPECT_TRUE(a.eql(Crate::Crate(company_dictionary(), Crate::record_class<Other>())));
    // A plain dictionary with the same contents is not a record.
    EXPECT_FALSE(a.eql(company_dictionary()));
    // The keys are still the same four; one changed value is enough to make the records unequal.
    b.set("SoldTo", "other");
    EXPECT_FALSE(a == b);
}

TEST(Record, ConvertersAreKeptPerClass) {
    // A converter may be a class, which builds the nested record, or a callable, which gets the
    // value. The three keys registered here are the three entries counted below.
    Record::coerce<Coerced>("companies", Crate::record_class<Other>());
    Record::coerce<Coerced>("SoldTo", Crate::Callable([](const Value& v) { return Value("#" + v.to_text()); }));
    // Each element is replaced by the length of its text, so "C02X" becomes 4.
    Record::coerce<Coerced>("serials", Crate::Callable([](const Value& v) { return Value(v.to_text().size()); }));

    Coerced rec(company_dictionary());
    EXPECT_TRUE(Crate::as<Other>(rec.get("companies")));
    EXPECT_EQ(rec.get("SoldTo"), Value("#0000012345"));
    // A callable converts an array element by element.
    Value serials = rec.get("serials");
    ASSERT_TRUE(serials.is_array());
    EXPECT_EQ(serials.at(0), Value(4));
    EXPECT_EQ(rec.to_h().get("SoldTo"), Value("0000012345"));  // reads convert, storage stays

    // The other classes keep their own (empty) tables.
    EXPECT_EQ(Record::coercions<Coerced>().size(), 3u);
    // Serving as the target class of a converter above adds nothing to the table of Other itself.
    EXPECT_TRUE(Record::coercions<Other>().empty());
    EXPECT_TRUE(Crate::as<Record>(Other(company_dictionary()).get("companies")));
    EXPECT_EQ(Crate::as<Other>(Record(company_dictionary()).get("companies")), nullptr);
}

TEST(Record, DeprecatedAndRefusedOperations) {
    Derived rec(company_dictionary());
    // The notice goes to standard error, so capturing has to start before as_hash is called.
    testing::internal::CaptureStderr();
    const Value& h = rec.as_hash();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Crate::Record#as_hash has been deprecated. Use Crate::Record#to_h.\n");
    EXPECT_TRUE(h.identical(rec.to_h()));

    try {
        rec.to_json();
        FAIL() << "to_json returned";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 matches only at the start, so the check covers the prefix, with
        // the class name in it, and leaves the rest of the message free.
        EXPECT_EQ(std::string(e.what()).rfind("Derived#to_json depends on Hash#to_json.", 0), 0u) << e.what();
    }
}

TEST(Record, OperationListStartsWithTheKeys) {
    Record rec(Value::dictionary({{"b", 1}, {"a", 2}}));
    // The keys come first and in insertion order, b before a. Passing false leaves out the
    // operations that follow them.
    auto all = rec.methods();
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[0], "b");
    EXPECT_EQ(all[1], "a");
    EXPECT_NE(std::find(all.begin(), all.end(), "to_h"), all.end());
    EXPECT_EQ(rec.methods(false), (std::vector<std::string>{"b", "a"}));

    // Keys are known by their bare names; the spellings with "?" and "=" are not reported, even
    // for a key that exists.
    EXPECT_TRUE(rec.responds_to("a"));
    EXPECT_TRUE(rec.responds_to("to_h"));
    EXPECT_FALSE(rec.responds_to("a?"));
    EXPECT_FALSE(rec.responds_to("a="));
    EXPECT_FALSE(rec.responds_to("c"));
}
