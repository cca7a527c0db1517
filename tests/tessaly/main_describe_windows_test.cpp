// The built program's --describe-windows, as support and the tests read it: the status window
// laid out on the one headless screen, as JSON.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "app_fixture.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/process.h"

namespace app_test {
namespace {

// Runs the built program as a child process and judges it by exit status, output and the files it
// leaves. A test may first lay out companies under `root`, then calls run_program(), and for the
// JSON output picks views out of the tree with find().
class DescribeWindowsTest : public AppTest {
protected:
    // Extra variables for the child, set by a test before run_program(). They stay for its later
    // runs, until the test ends.
    std::map<std::string, std::string> environment;

    // The program is looked for under TESSALY_BUILD_DIR or, if that is unset, under "build"
    // relative to the working directory. The child gets the test's own root, so it sees the
    // companies that make_company() wrote.
    platform::ProcessResult run_program(const std::vector<std::string>& arguments) const {
        const char* build = std::getenv("TESSALY_BUILD_DIR");
        std::vector<std::string> argv{std::string(build ? build : "build") + "/Tessaly.app/Contents/MacOS/Tessaly"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        platform::ProcessOptions options;
        options.environment["TESSALY_ROOT"] = root;
        // No display unless a test names one: the machine's own must not decide.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) options.environment[name] = "";
        // Applied after the display names are blanked, so that a test can put one of them back;
        // the other order would wipe its choice.
        for (const auto& [name, value] : environment) options.environment[name] = value;
        options.capture_error = true;
        // Bounds a run that never ends, such as a start that opens windows and waits for a user.
        options.timeout = 60;
        return platform::run_process(argv, options);
    }
    // The first view in the tree with the element id.
    static Value find(const Value& view, const std::string& id) {
        // The view itself is tried before its subviews, and each branch is searched to its end
        // before the next. Nil means that no view has the id.
        if (view.get("id") == Value(id)) return view;
        for (const Value& subview : view.get("subviews").items())
            if (Value found = find(subview, id); !found.is_nil()) return found;
        return Value();
    }
    // Builds the same kind of array that the JSON holds for a frame, in the order x, y, width,
    // height, so a whole frame is compared at once.
    static Value numbers(std::initializer_list<long long> list) {
        Value out = Value::array();
        for (long long n : list) out.push(Value(n));
        return out;
    }
};

// Follows the output from the window down to single views. The two companies differ in the last
// argument: the empty one of the first shows up as the empty third cell of row 0.
TEST_F(DescribeWindowsTest, PrintsTheLaidOutStatusWindowWithoutADisplay) {
    make_company("0000100001", "a@example.com", "");
    make_company("0000100002", "b@example.com");
    auto result = run_program({"--describe-windows"});
    ASSERT_TRUE(result.succeeded()) << result.error_output;
    auto parsed = platform::json::parse(result.output);
    // Fatal, as everything below reads from the parsed value.
    ASSERT_TRUE(parsed) << parsed.error();
    const Value windows = parsed->get("windows");
    ASSERT_EQ(windows.size(), 1u);
    const Value window = windows.at(0);
    EXPECT_EQ(window.get("title"), Value("Tessaly Tool"));
    const Value frame = window.get("frame");
    EXPECT_EQ(frame.at(2), Value(691));
    EXPECT_EQ(frame.at(3), Value(450));
    // Exact centring would put the left edge at 720 - 345.5 = 374.5; the tolerance of 1 accepts it
    // rounded either way.
    EXPECT_NEAR(frame.at(0).as_real() + 691 / 2.0, 1440 / 2.0, 1) << "centred on the 1440 x 900 screen";
    EXPECT_EQ(window.get("style_mask"), Value(7));
    EXPECT_TRUE(window.get("sheet_of").is_nil());
    const Value content_rect = window.get("content_rect");
    const Value content = window.get("content");
    // The content view starts at 0, 0 in its own window and fills the content rectangle, wherever
    // that lies.
    EXPECT_EQ(content.get("frame"), numbers({0, 0, content_rect.at(2).as_int(), content_rect.at(3).as_int()}));

    const Value root_view = find(content, "root_view");
    EXPECT_EQ(root_view.get("class"), Value("FlippedNSView"));
    EXPECT_EQ(root_view.get("flipped"), Value(true));
    // The list is compared in order, so a new, missing or moved subview of the root fails here.
    std::vector<std::string> ids;
    for (const Value& child : root_view.get("subviews").items()) ids.push_back(child.get("id").to_text());
    EXPECT_EQ(ids, (std::vector<std::string>{"above_notes", "table_scroll_view", "add_button", "remove_button", "run_button",
                                             "run_status", "auth_view"}));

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
    // The root view is flipped, so 350 counts down from its top edge.
    EXPECT_EQ(add.get("frame"), numbers({20, 350, 22, 22}));
    // get() answers nil for a missing property as well as for one that is nil, so find() is needed
    // to tell that the key is really there.
    ASSERT_TRUE(add.find("tooltip")) << "every property is there, empty or not";
    EXPECT_TRUE(add.get("tooltip").is_nil());
    EXPECT_EQ(find(content, "above_notes").get("links").size(), 2u);
    EXPECT_EQ(find(content, "table_scroll_view").get("has_vertical_scroller"), Value(true));
}

// The application logs at warn: a record that does not read is said there with the reader's
// reason (the file, why, the line of the fault), on standard error and in its log file.
TEST_F(DescribeWindowsTest, ARecordThatDoesNotReadIsSaidWithItsReasonInTheLog) {
    // A good company beside the broken one: the run must succeed although one record does not
    // read.
    make_company("0000100001", "a@example.com");
    const std::string folder = companies_folder() + "/0000100002";
    ASSERT_TRUE(platform::files::make_directories(folder));
    std::ofstream(folder + "/0000100002.plist") << "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n"
                                                   "<key>SoldTo</key>\n<string>0000100002</strin>\n</dict>\n</plist>\n";
    auto result = run_program({"--describe-windows"});
    ASSERT_TRUE(result.succeeded()) << result.error_output;
    // The folder's files are joined in whatever order they are listed; that does no harm, since
    // each search below stays within one line.
    std::string log_files;
    for (const auto& entry : std::filesystem::directory_iterator(platform::paths::log_folder()))
        if (auto text = platform::files::read(entry.path().string())) log_files += *text;
    // Both places must hold the same two warnings: one that names the company's folder, one that
    // names the file and the reason.
    for (const auto& [name, text] : {std::pair{"standard error", result.error_output}, std::pair{"log files", log_files}}) {
        SCOPED_TRACE(name);
        EXPECT_NE(text.find("WARNING: Failed to read company plist for " + folder + "\n"), std::string::npos) << text;
        const auto reason = text.find("WARNING: " + folder + "/0000100002.plist: ");
        ASSERT_NE(reason, std::string::npos) << text;
        // Cut down to the one line of the warning, so a line number in some other message cannot
        // satisfy the check.
        EXPECT_NE(text.substr(reason, text.find('\n', reason) - reason).find("(line 5)"), std::string::npos) << text;
    }
}

// The status window is printed first and the sheet second, tied to it by the parent's title in
// "sheet_of". The run ends by itself, with no one to close the sheet.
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
    // A start makes the support folder's companies folder, but the session adds no company.
    auto companies = platform::files::list_directory(companies_folder());
    // A folder that cannot be listed counts as empty too, as there is no company in it either way.
    EXPECT_TRUE(!companies || companies->empty()) << "the session ends as a Cancel would";
}

// Wrong arguments end with status 2, the reason and the usage on standard error, and nothing on
// standard output. The root must stay empty, so they have to be refused before the support folder
// is made.
TEST_F(DescribeWindowsTest, RefusesWrongArguments) {
    struct Case {
        std::vector<std::string> arguments;
        const char* says;
    };
    // Arguments are judged from left to right: "--bogus" before "--help" is an error, while the
    // help test puts "--help" first and gets the help. An option right after "--screenshot" is not
    // taken for the folder's name.
    const Case cases[] = {
        {{"--describe-windows=toolbox"}, "--describe-windows=toolbox"},
        {{"--screenshot=toolbox", root}, "--screenshot=toolbox"},
        {{"--screenshot"}, "needs the folder"},
        {{"--screenshot", "--describe-windows"}, "needs the folder"},
        {{"--bogus", "--help"}, "Tessaly: unknown option \"--bogus\""},
        {{"--describe-windows", "-x"}, "Tessaly: unknown option \"-x\""},
        {{"windows"}, "Tessaly: unexpected argument \"windows\""},
    };
    for (const Case& c : cases) {
        auto result = run_program(c.arguments);
        EXPECT_EQ(result.exit_status, 2) << c.arguments.at(0);
        EXPECT_NE(result.error_output.find(c.says), std::string::npos) << result.error_output;
        EXPECT_NE(result.error_output.find("\nUsage: Tessaly\n"), std::string::npos) << result.error_output;
        EXPECT_TRUE(result.output.empty());
        EXPECT_TRUE(std::filesystem::is_empty(root)) << c.arguments.at(0);
    }
}

// Help and the version are answered without a display, before anything is made: neither the
// support folder nor the user's settings.
TEST_F(DescribeWindowsTest, HelpAndVersionNeedNoDisplayAndTouchNothing) {
    // Both point below the root, so settings written by the program would be caught by the final
    // check that the root is empty.
    environment["XDG_CONFIG_HOME"] = root + "/config";
    environment["HOME"] = root + "/home";
    const char* build = std::getenv("TESSALY_BUILD_DIR");
    // The version is read from the bundle, so this test needs no change when it goes up.
    auto info = platform::plist::read_dictionary_file(std::string(build ? build : "build") + "/Tessaly.app/Contents/Info.plist");
    ASSERT_TRUE(info.ok());
    const std::string version = info.value().get("CFBundleShortVersionString").string_or("");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"-h"}, {"--describe-windows", "--help", "--bogus"}}) {
        auto result = run_program(arguments);
        EXPECT_EQ(result.exit_status, 0) << arguments.at(0) << result.error_output;
        EXPECT_EQ(result.error_output, "");
        // Searching backwards from position 0 can match only at the start, so the output has to
        // begin with the usage.
        EXPECT_EQ(result.output.rfind("Usage: Tessaly\n", 0), 0u) << result.output;
        for (const char* part : {"--describe-windows[=editor]", "--screenshot[=editor] DIR", "--version", "TESSALY_ROOT",
                                 "DISPLAY", "Exit status:", "tessaly(1)"})
            EXPECT_NE(result.output.find(part), std::string::npos) << part;
    }
    auto shown = run_program({"--version"});
    EXPECT_EQ(shown.exit_status, 0);
    EXPECT_EQ(shown.output, "Tessaly " + version + "\n");
    // Without this, a bundle with no version would agree with a program that prints none.
    EXPECT_FALSE(version.empty());
    EXPECT_TRUE(std::filesystem::is_empty(root));
}

// The pictures for people: drawn off screen without a display, one per window, the editor's
// sheet too, each the size of its window's client area (the menu bar above the status window's
// content); the folder is made, and nothing is saved.
TEST_F(DescribeWindowsTest, ScreenshotsArePicturesOfEveryWindowOnScreen) {
    make_company("0000100001", "a@example.com");
    environment["XDG_RUNTIME_DIR"] = root;
    // Two levels that do not exist yet, so the program has to make the parent folder as well.
    const std::string folder = root + "/pictures/new";
    auto result = run_program({"--screenshot=editor", folder});
    ASSERT_TRUE(result.succeeded()) << result.error_output;
    EXPECT_EQ(result.output, folder + "/tessaly-tool.png\n" + folder + "/edit.png\n");
    // Width and height from the PNG header.
    auto size_of = [](const std::string& path) -> std::pair<unsigned, unsigned> {
        // A PNG starts with eight signature bytes, then the length and type of the first chunk,
        // four bytes each; the width follows at byte 16 and the height at 20. That takes 24 bytes.
        // A missing, short or foreign file gives 0 by 0, which no comparison below accepts.
        auto bytes = platform::files::read(path);
        if (!bytes || bytes->size() < 24 || bytes->compare(1, 3, "PNG") != 0) return {0, 0};
        auto word = [&](std::size_t at) {
            unsigned n = 0;
            // The numbers are stored with the highest byte first: 00 00 02 B3 becomes 2 * 256 +
            // 179 = 691. The cast matters for bytes such as B3, which a signed char would turn
            // negative and so spoil the result.
            for (std::size_t i = at; i < at + 4; ++i) n = n << 8 | static_cast<unsigned char>((*bytes)[i]);
            return n;
        };
        return {word(16), word(20)};
    };
    auto [status_width, status_height] = size_of(folder + "/tessaly-tool.png");
    EXPECT_EQ(status_width, 691u);
    // With the bound below, the menu bar may add from 1 to 39 to the content's 428; its exact
    // height is left open.
    EXPECT_GT(status_height, 428u) << "the content and the menu bar";
    EXPECT_LT(status_height, 428u + 40);
    EXPECT_EQ(size_of(folder + "/edit.png"), (std::pair<unsigned, unsigned>{610, 358}));
    EXPECT_FALSE(platform::files::exists(companies_folder() + "/0000200002"));

    auto plain = run_program({"--screenshot", root + "/plain"});
    ASSERT_TRUE(plain.succeeded()) << plain.error_output;
    EXPECT_EQ(plain.output, root + "/plain/tessaly-tool.png\n") << "without the editor, only the status window";

    // A plain file stands where a folder is needed, so making the path fails whatever the user's
    // permissions. The status is 1, for a run that failed, not the 2 of wrong arguments.
    ASSERT_TRUE(platform::files::write_atomic(root + "/file", "", 0644).ok());
    auto blocked = run_program({"--screenshot", root + "/file/pictures"});
    EXPECT_EQ(blocked.exit_status, 1);
    EXPECT_NE(blocked.error_output.find("cannot make the folder for the screenshots"), std::string::npos)
        << blocked.error_output;
}

// Starting with no display, or with one that cannot be opened, ends with a sentence that says
// so and a failure status, never with a crash or a silent window-less process.
TEST_F(DescribeWindowsTest, AStartWithoutAUsableDisplaySaysWhy) {
    // run_program() sets the display variables to empty strings rather than removing them, so this
    // also shows that an empty value counts as not set.
    auto none = run_program({});
    EXPECT_EQ(none.exit_status, 1);
    EXPECT_NE(none.error_output.find("neither DISPLAY nor WAYLAND_DISPLAY is set"), std::string::npos) << none.error_output;
    EXPECT_NE(none.error_output.find("--describe-windows"), std::string::npos) << none.error_output;

    environment["DISPLAY"] = ":1723";  // no X server answers there
    environment["XDG_RUNTIME_DIR"] = root;
    auto unreachable = run_program({});
    // A signal of 0 means that the process ended by itself. Qt aborts when it cannot start on a
    // display, so the program has to find that out first.
    EXPECT_EQ(unreachable.signal, 0) << "not Qt's abort";
    EXPECT_EQ(unreachable.exit_status, 1);
    EXPECT_NE(unreachable.error_output.find("cannot show windows on the display :1723"), std::string::npos)
        << unreachable.error_output;
}

}  // namespace
}  // namespace app_test
