// The built program's --describe-windows, as support and the tests read it: the status window
// laid out on the one headless screen, as JSON.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app_fixture.h"
#include "platform/foundation/json.h"
#include "platform/foundation/process.h"

namespace app_test {
namespace {

class DescribeWindowsTest : public AppTest {
protected:
    platform::ProcessResult run_program(const std::vector<std::string>& arguments) const {
        const char* build = std::getenv("TESSALY_BUILD_DIR");
        std::vector<std::string> argv{std::string(build ? build : "build") + "/Tessaly.app/Contents/MacOS/Tessaly"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        platform::ProcessOptions options;
        options.environment["TESSALY_ROOT"] = root;
        options.capture_error = true;
        options.timeout = 60;
        return platform::run_process(argv, options);
    }
    // The first view in the tree with the element id.
    static Value find(const Value& view, const std::string& id) {
        if (view.get("id") == Value(id)) return view;
        for (const Value& subview : view.get("subviews").items())
            if (Value found = find(subview, id); !found.is_nil()) return found;
        return Value();
    }
    static Value numbers(std::initializer_list<long long> list) {
        Value out = Value::array();
        for (long long n : list) out.push(Value(n));
        return out;
    }
};

TEST_F(DescribeWindowsTest, PrintsTheLaidOutStatusWindowWithoutADisplay) {
    make_company("0000100001", "a@example.com", "");
    make_company("0000100002", "b@example.com");
    auto result = run_program({"--describe-windows"});
    ASSERT_TRUE(result.succeeded()) << result.error_output;
    auto parsed = platform::json::parse(result.output);
    ASSERT_TRUE(parsed) << parsed.error();
    const Value windows = parsed->get("windows");
    ASSERT_EQ(windows.size(), 1u);
    const Value window = windows.at(0);
    EXPECT_EQ(window.get("title"), Value("Tessaly Tool"));
    const Value frame = window.get("frame");
    EXPECT_EQ(frame.at(2), Value(691));
    EXPECT_EQ(frame.at(3), Value(450));
    EXPECT_NEAR(frame.at(0).as_real() + 691 / 2.0, 1440 / 2.0, 1) << "centred on the 1440 x 900 screen";
    EXPECT_EQ(window.get("style_mask"), Value(7));
    EXPECT_TRUE(window.get("sheet_of").is_nil());
    const Value content_rect = window.get("content_rect");
    const Value content = window.get("content");
    EXPECT_EQ(content.get("frame"), numbers({0, 0, content_rect.at(2).as_int(), content_rect.at(3).as_int()}));

    const Value root_view = find(content, "root_view");
    EXPECT_EQ(root_view.get("class"), Value("FlippedNSView"));
    EXPECT_EQ(root_view.get("flipped"), Value(true));
    std::vector<std::string> ids;
    for (const Value& child : root_view.get("subviews").items()) ids.push_back(child.get("id").to_text());
    EXPECT_EQ(ids, (std::vector<std::string>{"above_notes", "table_scroll_view", "add_button", "remove_button", "run_button",
                                             "auth_view"}));

    const Value table = find(content, "table_view");
    EXPECT_EQ(table.get("rows").size(), 2u);
    EXPECT_EQ(table.get("rows").at(0).at(0), Value("a@example.com"));
    EXPECT_EQ(table.get("rows").at(0).at(2), Value(""));
    EXPECT_EQ(table.get("row_height"), Value(20));
    const Value sold_to = table.get("columns").at(1);
    EXPECT_EQ(sold_to.get("id"), Value("sold_to"));
    EXPECT_EQ(sold_to.get("title"), Value("Sold-To"));
    EXPECT_EQ(sold_to.get("min_width"), Value(90));
    EXPECT_EQ(sold_to.get("editable"), Value(false));

    const Value add = find(content, "add_button");
    EXPECT_EQ(add.get("title"), Value("+"));
    EXPECT_EQ(add.get("enabled"), Value(false)) << "locked at start";
    EXPECT_EQ(add.get("frame"), numbers({20, 350, 22, 22}));
    ASSERT_TRUE(add.find("tooltip")) << "every property is there, empty or not";
    EXPECT_TRUE(add.get("tooltip").is_nil());
    EXPECT_EQ(find(content, "above_notes").get("links").size(), 2u);
    EXPECT_EQ(find(content, "table_scroll_view").get("has_vertical_scroller"), Value(true));
}

TEST_F(DescribeWindowsTest, WithTheEditorItPrintsTheSheetAndSavesNothing) {
    auto result = run_program({"--describe-windows=editor"});
    ASSERT_TRUE(result.succeeded()) << result.error_output;
    auto parsed = platform::json::parse(result.output);
    ASSERT_TRUE(parsed) << parsed.error();
    const Value windows = parsed->get("windows");
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows.at(0).get("title"), Value("Tessaly Tool"));
    EXPECT_TRUE(windows.at(0).get("sheet_of").is_nil());
    EXPECT_EQ(windows.at(1).get("sheet_of"), Value("Tessaly Tool"));
    const Value done = find(windows.at(1).get("content"), "done_button");
    EXPECT_EQ(done.get("class"), Value("NSButton")) << "the editor's tree is described too";
    EXPECT_FALSE(platform::files::exists(companies_folder())) << "the session ends as a Cancel would";
}

TEST_F(DescribeWindowsTest, RefusesAnUnknownWindowAndANormalStartSaysItCannotShowWindows) {
    auto unknown = run_program({"--describe-windows=toolbox"});
    EXPECT_EQ(unknown.exit_status, 2);
    EXPECT_NE(unknown.error_output.find("--describe-windows=toolbox"), std::string::npos);
    EXPECT_TRUE(unknown.output.empty());

    auto normal = run_program({});
    EXPECT_EQ(normal.exit_status, 1);
    EXPECT_NE(normal.error_output.find("--describe-windows"), std::string::npos) << normal.error_output;
}

}  // namespace
}  // namespace app_test
