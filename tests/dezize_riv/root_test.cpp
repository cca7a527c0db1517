// The toolkit root: name translation, the error classes' place, the platform classes and the
// metadata every object carries.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "dezize_riv/toolkit.h"
#include "platform/appkit/view.h"

namespace {

using DR::Value;
using platform::appkit::NSView;

TEST(ToolkitRoot, TranslatesNames) {
    struct Case {
        // The three translators share one signature, which lets a single table drive them all.
        std::string (*function)(std::string_view);
        const char* argument;
        const char* result;
    };
    // objective_c_method_name keeps the first part as it is and capitalizes each later one,
    // lowering its remaining letters: string_for_URL becomes stringForUrl but URL_string becomes
    // URLString. Empty parts vanish, so a__b gives aB, and a leading underscore makes the next
    // part a later one. camel_case capitalizes the first part too. setter raises only the first
    // letter, leaves underscores alone and does not double a colon already there.
    const Case cases[] = {
        {DR::objective_c_method_name, "background_color", "backgroundColor"},
        {DR::objective_c_method_name, "uses_alternating_row_background_colors", "usesAlternatingRowBackgroundColors"},
        {DR::objective_c_method_name, "set_title:", "setTitle:"},
        {DR::objective_c_method_name, "foo_bar=", "fooBar="},
        {DR::objective_c_method_name, "string_for_URL", "stringForUrl"},
        {DR::objective_c_method_name, "URL_string", "URLString"},
        {DR::objective_c_method_name, "title", "title"},
        {DR::objective_c_method_name, "", ""},
        {DR::objective_c_method_name, "___", ""},
        {DR::objective_c_method_name, "_private", "Private"},
        {DR::objective_c_method_name, "a__b", "aB"},
        {DR::objective_c_method_name, "trailing__", "trailing"},
        {DR::objective_c_method_name, "foo_bar:Baz", "fooBar:baz"},
        {DR::camel_case, "table_view", "TableView"},
        {DR::camel_case, "title", "Title"},
        {DR::camel_case, "fooBar", "Foobar"},
        {DR::setter, "title", "setTitle:"},
        {DR::setter, "backgroundColor", "setBackgroundColor:"},
        {DR::setter, "title:", "setTitle:"},
        {DR::setter, "x", "setX:"},
        {DR::setter, "string_value", "setString_value:"},
        {DR::setter, "value=", "setValue=:"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.function(c.argument), c.result) << c.argument;
}

TEST(ToolkitRoot, MessagesShowDecimalsWithTheirDecimalPoint) {
    struct Case {
        Value value;
        const char* shown;
    };
    // Decimals keep at least one digit after the point, also before an exponent. Plain notation
    // holds from 0.0001 up to 1e15; 1e16 and 0.00001 switch to an exponent of at least two digits.
    // Integers stay bare, so 500 and 500.0 can be told apart, and the rule carries into lists,
    // dictionaries and sizes.
    const Case cases[] = {
        {Value(500.0), "500.0"},
        {Value(1000.0), "1000.0"},
        {Value(0.25), "0.25"},
        {Value(-2.5), "-2.5"},
        {Value(999.5), "999.5"},
        {Value(1.0 / 3), "0.3333333333333333"},
        {Value(123456.789), "123456.789"},
        {Value(1e15), "1000000000000000.0"},
        {Value(1e16), "1.0e+16"},
        {Value(2.5e20), "2.5e+20"},
        {Value(0.0001), "0.0001"},
        {Value(0.00001), "1.0e-05"},
        {Value(-1.5e-7), "-1.5e-07"},
        {Value(0.0), "0.0"},
        {Value(500), "500"},
        {Value::array({10.0, 20.0, 30.0}), "[10.0, 20.0, 30.0]"},
        {DR::dict({{"width", 100.0}}), "{:width=>100.0}"},
        {Value(platform::Size{300, 20.5}), "(300.0 x 20.5)"},
    };
    for (const auto& c : cases) EXPECT_EQ(DR::inspect(c.value), c.shown);
    // The two values without digits are shown by name and get no decimal point.
    EXPECT_EQ(DR::inspect(Value(std::numeric_limits<double>::infinity())), "Infinity");
    EXPECT_EQ(DR::inspect(Value(std::nan(""))), "NaN");
}

TEST(ToolkitRoot, ErrorsPassHandlersOfOrdinaryErrors) {
    // The parameter is auto so that each error is thrown under its own class; taking a base class
    // would slice it and the handlers would match something else. The message comes back only when
    // both inner handlers let the error pass, which means the class derives from std::exception
    // but from neither of the two ordinary branches.
    auto raise_each = [](auto error) {
        try {
            try {
                throw error;
            } catch (const std::runtime_error&) {
                return std::string("caught as an ordinary error");
            } catch (const std::logic_error&) {
                return std::string("caught as an ordinary error");
            }
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    };
    EXPECT_EQ(raise_each(DR::NoContextError("a")), "a");
    EXPECT_EQ(raise_each(DR::ContextConflictError("b")), "b");
    EXPECT_EQ(raise_each(DR::InvalidRootError("c")), "c");
    EXPECT_EQ(raise_each(DR::InvalidDeferredError("d")), "d");
    EXPECT_EQ(raise_each(DR::ApplyError("e")), "e");
    EXPECT_EQ(raise_each(DR::NoSuperviewError("f")), "f");
    EXPECT_EQ(raise_each(DR::NoCommonAncestorError("g")), "g");
}

TEST(ToolkitRoot, PlatformClassesAndVersion) {
    // Pins the literal, so a change of VERSION has to be made here as well.
    EXPECT_STREQ(DezizeRiv::VERSION, "0.18.0");
    // Compares addresses: two calls must yield the very same class object, as classes are compared
    // by identity.
    EXPECT_EQ(&DR::appearance_class(), &DR::appearance_class());
    EXPECT_EQ(&DR::base_view_class(), &NSView::runtime_class());
    EXPECT_EQ(&DR::default_view_class(), &NSView::runtime_class());
    EXPECT_EQ(DR::color_class().name(), "NSColor");
    EXPECT_EQ(DR::no_intrinsic_metric(), platform::appkit::NSViewNoInstrinsicMetric);
    auto view = std::make_shared<NSView>();
    // The appearance class is separate from the view classes, so an ordinary view must not pass
    // for one.
    EXPECT_FALSE(view->is_kind_of(DR::appearance_class()));
}

TEST(ElementMetadata, KeepsIdsInOrderOnTheObjectItself) {
    Value a(std::make_shared<NSView>());
    Value b(std::make_shared<NSView>());
    // Asking for the id of an untouched object answers nil instead of failing.
    EXPECT_TRUE(DR::dezize_riv_id(a).is_nil());
    EXPECT_TRUE(DR::dezize_riv_meta(a).is_dictionary());
    EXPECT_FALSE(DR::dezize_riv_meta(a).contains("dezize_riv_ids")) << "asking creates the dictionary, not the list";

    DR::set_dezize_riv_id(a, DR::sym("table_view"));
    DR::set_dezize_riv_id(a, DR::sym("add_button"));
    // A repeated id is appended again, not merged or moved, so the list ends up with three
    // entries.
    DR::set_dezize_riv_id(a, DR::sym("table_view"));
    EXPECT_EQ(DR::dezize_riv_meta(a).get("dezize_riv_ids"),
              Value::array({DR::sym("table_view"), DR::sym("add_button"), DR::sym("table_view")}));
    // The current id is the last one set. Here the first entry is equal to it, but add_button in
    // between shows that the repeated call took effect.
    EXPECT_EQ(DR::dezize_riv_id(a), DR::sym("table_view"));
    // identical asks for the same object, not equal content. Callers may therefore hold on to the
    // dictionary and see later changes through it.
    EXPECT_TRUE(DR::dezize_riv_meta(a).identical(DR::dezize_riv_meta(a))) << "the same dictionary every time";
    EXPECT_FALSE(DR::dezize_riv_meta(a).identical(DR::dezize_riv_meta(b)));
    EXPECT_TRUE(DR::dezize_riv_id(b).is_nil());
}

}  // namespace
