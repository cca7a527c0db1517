// Text: measurement and the sizes that follow from it, attributed strings, text views and
// their link and data detection.
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "platform/appkit/control.h"
#include "platform/appkit/text_detection.h"
#include "platform/appkit/text_measure.h"
#include "platform/appkit/text_view.h"

namespace platform::appkit {
namespace {

using TextModel = ModelTest;

// At 13 points the fixed metrics give 6.5 per character and 16.25 per line.
constexpr double kAdvance = 6.5, kLine = 16.25;

// Each control must report the size worked out by hand, and sizeToFit must give its frame that
// size.
TEST_F(TextModel, IntrinsicSizesAndSizeToFitFollowTheFixedMetrics) {
    // Without a bezel only the cell's padding is added to the text. The helpers return the common
    // control type so that one table can hold them all.
    auto label = [](const char* text) {
        auto field = std::make_shared<NSTextField>();
        field->setStringValue(text);
        field->setBezeled(false);
        return std::static_pointer_cast<NSControl>(field);
    };
    auto button = [](const char* title, NSUInteger type, NSUInteger bezel) {
        auto b = std::make_shared<NSButton>();
        b->setTitle(title);
        b->setButtonType(type);
        b->setBezelStyle(bezel);
        return std::static_pointer_cast<NSControl>(b);
    };
    // The field has no value, so the placeholder is what gets measured; its bezel stays on and
    // adds its inset on every side.
    auto field_with_placeholder = [] {
        auto f = std::make_shared<NSTextField>();
        f->send("setPlaceholderString:", {"(10 digits)"});
        return std::static_pointer_cast<NSControl>(f);
    };
    const double pad = kTextCellHorizontalPadding, bezel = kTextFieldBezelInset;
    struct Row {
        const char* what;
        std::shared_ptr<NSControl> control;
        CGSize size;
    };
    // Widths count characters and take the widest line. "Password:" has 9 characters, so the
    // two-line label needs 58.5 plus padding, and its two lines need 32.5. The bullet is three
    // bytes in UTF-8 but one character, which gives 19.5 for its row.
    const Row rows[] = {
        {"label", label("Sold-To:"), NSMakeSize(8 * kAdvance + 2 * pad, kLine)},
        {"two-line label", label("Key's\nPassword:"), NSMakeSize(9 * kAdvance + 2 * pad, 2 * kLine)},
        {"bullet counts once", label("\u2022 x"), NSMakeSize(3 * kAdvance + 2 * pad, kLine)},
        {"bezeled field shows its placeholder", field_with_placeholder(),
         NSMakeSize(11 * kAdvance + 2 * (pad + bezel), kLine + 2 * bezel)},
        {"rounded push button", button("Update Now", NSMomentaryPushInButton, NSRoundedBezelStyle),
         NSMakeSize(10 * kAdvance + 2 * kButtonTitlePadding, kRoundedButtonHeight)},
        {"small square button", button("+", NSMomentaryPushInButton, NSSmallSquareBezelStyle),
         NSMakeSize(kAdvance + 2 * kSquareButtonTitlePadding, kLine + 2 * kButtonVerticalPadding)},
        {"check box without title", button("", NSSwitchButton, NSRoundedBezelStyle), NSMakeSize(kCheckBoxMarkSize, kCheckBoxMarkSize)},
        {"check box with title", button("Disabled", NSSwitchButton, NSRoundedBezelStyle),
         NSMakeSize(kCheckBoxMarkSize + kCheckBoxTitleGap + 8 * kAdvance, kCheckBoxMarkSize)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.control->intrinsicContentSize(), row.size) << row.what;
        // An origin away from zero shows that sizeToFit changes the size and leaves the position.
        row.control->setFrameOrigin(NSMakePoint(20, 30));
        row.control->send("sizeToFit");
        EXPECT_EQ(row.control->frame(), (CGRect{{20, 30}, row.size})) << row.what;
    }

    // A bigger font measures bigger; the baseline sits an ascender below the text's top.
    auto big = label("Sold-To:");
    big->setFont(NSFont::systemFontOfSize(20));
    // The fixed metrics scale with the point size: half of it per character and one and a quarter
    // of it per line, so 10 and 25 at 20 points.
    EXPECT_EQ(big->intrinsicContentSize(), NSMakeSize(8 * 10 + 2 * pad, 25));
    EXPECT_EQ(big->baselineOffsetFromTop(), 20);
}

// Metrics as a presenter would install them: here every character is 10 wide, lines 30 high.
class WideMeasurer : public TextMeasurer {
public:
    // The font is ignored and the width comes from the byte count, so ten per character holds for
    // ASCII text such as the "abc" used below.
    CGSize measure(std::string_view text, const NSFont&) const override { return NSMakeSize(10.0 * static_cast<double>(text.size()), 30); }
    // Ascender, descender and line height. The descender is given here as a positive depth, while
    // the font reports it as -6.
    FontMetrics metrics(const NSFont&) const override { return FontMetrics{24, 6, 30}; }
};

TEST_F(TextModel, AnInstalledMeasurerDecidesSizesAndChangesTellTheLayout) {
    auto superview = std::make_shared<NSView>(NSMakeRect(0, 0, 300, 100));
    auto field = std::make_shared<NSTextField>();
    field->setBezeled(false);
    superview->addSubview(field);
    // Adding the subview may have asked for layout already; clearing the flag ties the check below
    // to the new text.
    superview->setNeedsLayout(false);
    field->setStringValue("abc");
    EXPECT_TRUE(superview->needsLayout()) << "a new text changes the intrinsic size";

    // Installing a measurer hands back the one it replaces, which shows that the fixed metrics are
    // the default.
    auto previous = set_text_measurer(std::make_shared<WideMeasurer>());
    EXPECT_NE(dynamic_cast<const FixedTextMeasurer*>(previous.get()), nullptr);
    // The field existed before the switch, so its size has to be measured anew: three characters
    // at 10 make 30.
    EXPECT_EQ(field->intrinsicContentSize(), NSMakeSize(30 + 2 * kTextCellHorizontalPadding, 30));
    EXPECT_EQ(field->font()->ascender(), 24);
    EXPECT_EQ(field->font()->descender(), -6);
    // Null brings the fixed metrics back, which the numbers in the other tests rely on.
    set_text_measurer(nullptr);
    EXPECT_EQ(field->intrinsicContentSize(), NSMakeSize(3 * kAdvance + 2 * kTextCellHorizontalPadding, kLine));
}

// Lines break between words where they would grow too wide, at every line feed, and inside a
// word only when the word alone is too wide, never inside a character. With the fixed
// metrics a 10-point font advances 5 per character.
TEST_F(TextModel, TextWrapsBetweenWordsAndInsideOnlyAWordTooLong) {
    auto font = NSFont::systemFontOfSize(10);
    struct Case {
        const char* what;
        std::string text;
        CGFloat width;
        std::vector<std::string> lines;
    };
    // The width is inclusive: "one two" is 35 wide and fits in 35. An empty text still gives one
    // line. At 20 a line holds four characters, so the long word ends in "ij", and "xy" moves on
    // because "ij xy" would need 25. Characters of two and four bytes each count as one, and a
    // line takes at least one character however narrow it is.
    const std::vector<Case> cases = {
        {"empty", "", 50, {""}},
        {"fits", "one two", 35, {"one two"}},
        {"between words, spaces dropped at the break", "one two  three", 40, {"one two", "three"}},
        {"line feeds kept, empty lines too", "one\n\ntwo", 50, {"one", "", "two"}},
        {"a word too long is cut", "abcdefghij xy", 20, {"abcd", "efgh", "ij", "xy"}},
        {"never inside a character", "\xC3\xA4\xC3\xB6\xC3\xBC\xF0\x9F\x98\x80", 10, {"\xC3\xA4\xC3\xB6", "\xC3\xBC\xF0\x9F\x98\x80"}},
        {"narrower than a character: one on each line", "ab", 1, {"a", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(wrapped_lines(c.text, *font, c.width), c.lines) << c.what;

    // A wrapping field needs the lines' height at its width; any other field its one line.
    auto field = std::make_shared<NSTextField>();
    field->setBezeled(false);
    field->setFont(font);
    field->setStringValue("one two three");
    const CGRect bounds{{0, 0}, {44, 0}};  // 40 for the text once the padding is off
    // Wrapping is off until asked for, so this is one line at 10 points: 12.5.
    EXPECT_EQ(field->text_cell()->cellSizeForBounds(bounds).height, 12.5);
    field->setWraps(true);
    // "one two" takes 35 of the 40 and "three" goes to a second line, which doubles the height.
    EXPECT_EQ(field->text_cell()->cellSizeForBounds(bounds).height, 25);
}

TEST(AttributedString, RangesCountUtf16AndNewTextTakesItsNeighboursAttributes) {
    auto s = std::make_shared<NSMutableAttributedString>("\u2022 a\U0001F600b");
    EXPECT_EQ(s->length(), 6u);  // the bullet is one unit, the emoji two
    // In UTF-16 units the "a" is at 2, the emoji at 3 and 4, and the "b" at 5, so this range
    // colours the "a" and the whole emoji.
    s->addAttribute_value_range("NSColor", "red", NSMakeRange(2, 3));
    NSRange run;
    // Asking at any index inside a run gives the whole run, not just the part from that index on.
    EXPECT_EQ(s->attributesAtIndex_effectiveRange(3, &run).get("NSColor"), Value("red"));
    EXPECT_EQ(run, NSMakeRange(2, 3));

    s->replaceCharactersInRange_withString(NSMakeRange(2, 1), "xy");  // inherits from the replaced "a"
    s->replaceCharactersInRange_withString(NSMakeRange(0, 0), "<");   // inherits from the bullet
    EXPECT_EQ(s->string(), "<\u2022 xy\U0001F600b");
    // Turning "a" into "xy" grew the coloured run from 3 units to 4, and the "<" in front moved
    // its start from 2 to 3.
    EXPECT_EQ(s->ranges_of("NSColor"), (std::vector<std::pair<NSRange, Value>>{{NSMakeRange(3, 4), Value("red")}}));
    // The string is its own source here, so the append must not be upset by its growth. The length
    // goes from 8 to 16, and uncoloured text between the two coloured runs keeps them apart.
    s->appendAttributedString(*s);
    EXPECT_EQ(s->string(), "<\u2022 xy\U0001F600b<\u2022 xy\U0001F600b");
    EXPECT_EQ(s->ranges_of("NSColor").size(), 2u);

    // The range starts inside the 16 units but ends at 17, so it is refused.
    EXPECT_THROW(s->replaceCharactersInRange_withString(NSMakeRange(15, 2), "z"), std::out_of_range);
    // The length itself is not a valid index to read attributes from.
    EXPECT_THROW(s->attributesAtIndex_effectiveRange(16), std::out_of_range);
    // A negative location cannot become a range, so the call made by name fails while its
    // arguments are converted.
    EXPECT_THROW(s->send("addAttribute:value:range:", {"k", 1, Value::dictionary({{"location", -1}, {"length", 1}})}),
                 platform::TypeError);
}

TEST_F(TextModel, TextViewsInsertAtTheSelectionAndRefuseWhenNotEditable) {
    auto view = std::make_shared<NSTextView>();
    view->send("insertText:", {"Hello"});
    view->setSelectedRange(NSMakeRange(0, 0));
    view->insertText(Value("Oh, "));
    EXPECT_EQ(view->string(), "Oh, Hello");
    // The insertion point ends up behind the four units just inserted.
    EXPECT_EQ(view->selectedRange(), NSMakeRange(4, 0));
    view->setSelectedRange(NSMakeRange(4, 500));  // clamped to the text
    // The text has 9 units, so only 5 remain from location 4.
    EXPECT_EQ(view->selectedRange(), NSMakeRange(4, 5));
    view->insertText(Value("world"));
    EXPECT_EQ(view->string(), "Oh, world");

    view->setFont(NSFont::userFontOfSize(13));
    // Setting the font on the view also writes it into the text as an attribute.
    EXPECT_EQ(runtime::as<NSFont>(view->textStorage()->attribute_atIndex_effectiveRange(NSFontAttributeName, 0))->pointSize(), 13);
    // The two switches are linked: turning selection off turns editing off, and turning editing on
    // turns selection on again.
    view->send("setSelectable:", {false});
    EXPECT_FALSE(view->isEditable());
    // An insertion into a view that is not editable is ignored without an exception.
    view->insertText(Value("!"));
    EXPECT_EQ(view->string(), "Oh, world");
    view->setEditable(true);
    EXPECT_TRUE(view->isSelectable());
}

TEST_F(TextModel, CheckTextInDocumentLinksWebAddressesAndDatesThatAreSwitchedOn) {
    const std::string notes =
        "Track AppleCare Warranty Expirations with Korvane Monitoring.\n\n"
        " \u2022 Setup instructions at https://www.korvanemonitoring.com/tessaly-tool/.\n"
        " \u2022 Test GSX white listing by clicking: https://gsxapi.apple.com/\n"
        "Last run 2015-06-01 14:05:09 -0500, see www.example.com (details).\n ";
    // Ranges count UTF-16 units. Each bullet is three bytes in UTF-8 but one unit, so byte offsets
    // would be too large after the first one. The part must occur in the notes, and its first
    // occurrence is taken.
    auto find = [&](const std::string& part) {
        std::u16string all = to_utf16(notes), piece = to_utf16(part);
        return NSMakeRange(all.find(piece), piece.size());
    };
    struct Row {
        const char* what;
        bool links, dates;
        std::vector<std::pair<NSRange, Value>> expected;
    };
    // The sentence's full stop follows this address directly and is not part of the link.
    const NSRange setup = find("https://www.korvanemonitoring.com/tessaly-tool/");
    const NSRange gsx = find("https://gsxapi.apple.com/");
    const NSRange www = find("www.example.com");
    const NSRange date = find("2015-06-01 14:05:09 -0500");
    // 14:05:09 at five hours behind UTC is 19:05:09 UTC, given here in seconds since 1970.
    const Value when(platform::Date{1433185509});
    // Results are expected in text order with links and dates mixed, so with both on the date
    // comes before the last address. An address that starts with www gets a scheme in its value,
    // while its range covers only the text itself.
    const Row rows[] = {
        {"nothing switched on", false, false, {}},
        {"links", true, false,
         {{setup, Value("https://www.korvanemonitoring.com/tessaly-tool/")},
          {gsx, Value("https://gsxapi.apple.com/")},
          {www, Value("http://www.example.com")}}},
        {"dates", false, true, {{date, when}}},
        {"both", true, true,
         {{setup, Value("https://www.korvanemonitoring.com/tessaly-tool/")},
          {gsx, Value("https://gsxapi.apple.com/")},
          {date, when},
          {www, Value("http://www.example.com")}}},
    };
    for (const Row& row : rows) {
        auto view = std::make_shared<NSTextView>();
        view->insertText(Value(notes));  // before the detection is switched on, as the layouts do
        view->send("setAutomaticLinkDetectionEnabled:", {row.links});
        view->send("setAutomaticDataDetectionEnabled:", {row.dates});
        view->send("checkTextInDocument:", {Value()});
        EXPECT_EQ(view->links(), row.expected) << row.what;
        // Detection adds links and leaves the characters alone.
        EXPECT_EQ(view->string(), notes) << row.what;
        view->checkTextInDocument();  // a second check finds what is linked already
        EXPECT_EQ(view->links(), row.expected) << row.what;
    }
}

TEST(TextDetection, AddressesEndWhereTheSentenceGoesOn) {
    struct Row {
        const char* text;
        std::vector<std::string> urls;
    };
    // A closing bracket belongs to the address only if it was opened inside it. A comma, quote or
    // exclamation mark after the address is left out. A www counts only at the start of a word,
    // keeps its letter case and gets a scheme in front; a scheme with nothing after it gives no
    // link, and a letter outside ASCII ends the address.
    const Row rows[] = {
        {"see (http://a.example/x_(y)) now", {"http://a.example/x_(y)"}},
        {"go to https://a.example/?q=1&r=2, then", {"https://a.example/?q=1&r=2"}},
        {"\"https://a.example\"", {"https://a.example"}},
        {"mailto:someone@example.com!", {"mailto:someone@example.com"}},
        {"no scheme example.com, nor http:// alone, nor xwww.example.com", {}},
        {"WWW.Example.com/Path", {"http://WWW.Example.com/Path"}},
        {"\u00e9 https://a.example/\u00e9", {"https://a.example/"}},
    };
    for (const Row& row : rows) {
        std::vector<std::string> urls;
        for (const auto& link : find_web_addresses(to_utf16(row.text))) urls.push_back(link.url);
        EXPECT_EQ(urls, row.urls) << row.text;
    }
}

TEST(TextDetection, DatesInTheirCommonForms) {
    struct Row {
        const char* text;
        // Left empty for dates without a zone, since their seconds depend on the local time zone;
        // for those just the number found is checked.
        std::vector<double> utc;  // for texts with zones
        std::size_t count;
    };
    // 21:05 at two hours ahead of UTC is 19:05:00 UTC, nine seconds before the first moment. In
    // the last row the day or month does not exist, or the date would have to start in the middle
    // of a longer number.
    const Row rows[] = {
        {"2015-06-01 14:05:09 -0500", {1433185509}, 1},
        {"2015-06-01T19:05:09Z and 2015-06-01 21:05+02:00", {1433185509, 1433185500}, 2},
        {"June 1, 2015 or 1 Jun 2015 or 6/1/2015", {}, 3},
        {"2015-02-30, 13/45/2015, 12015-06-01 and version 1.2.3 are no dates", {}, 0},
    };
    for (const Row& row : rows) {
        auto dates = find_dates(to_utf16(row.text));
        EXPECT_EQ(dates.size(), row.count) << row.text;
        // Stopping at the shorter list means that a wrong count is reported above and does not
        // turn into a read past the end.
        for (std::size_t i = 0; i < row.utc.size() && i < dates.size(); ++i) EXPECT_EQ(dates[i].date.seconds, row.utc[i]) << row.text;
    }
    // The three local forms of one day are the same moment.
    auto same = find_dates(to_utf16("June 1, 2015 or 1 Jun 2015 or 6/1/2015"));
    // Fatal, because the lines below index all three results.
    ASSERT_EQ(same.size(), 3u);
    EXPECT_EQ(same[0].date, same[1].date);
    EXPECT_EQ(same[1].date, same[2].date);
}

}  // namespace
}  // namespace platform::appkit
