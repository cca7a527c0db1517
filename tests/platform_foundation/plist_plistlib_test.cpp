// Property lists as other tools write them, read against Python's plistlib: for each document
// the table says how we read it and how plistlib does, and the test asks plistlib itself, so
// that a change on either side shows. Where we decide otherwise than plistlib, the case's name
// says why.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "binary_plist.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/process.h"
#include "support/scratch_folder.h"

namespace fs = std::filesystem;
using platform::Value;
namespace plist = platform::plist;
namespace bp = binary_plist;

namespace {

// Writes two lowercase digits for each byte, high half first, so "\xC3\xA9" becomes "c3a9".
// Python's bytes.hex() gives the same form, which lets canonical() and the script's canon() be
// compared as plain text.
std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // The loop variable has to be unsigned: where char is signed, 0xE9 would be -23, and shifting
    // it right by four would index kDigits with a negative number. As unsigned it is 233, giving
    // digits 14 and 9.
    for (const unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// A reading in a form that both sides print alike: texts and data as hex, reals to 17 digits,
// dates as whole seconds since 1970.
std::string canonical(const Value& v) {
    // Holds the two kinds formatted by snprintf. A real takes the prefix and at most 24
    // characters, and a date between the years 1 and 9999 at most twelve, so neither is cut short.
    char buf[64];
    // Has to stay in step with canon() in kPlistlib: a prefix or separator changed here but not
    // there makes the two sides differ for values they agree on.
    switch (v.type()) {
        case Value::Type::Boolean: return v.as_bool() ? "true" : "false";
        // Integers carry no prefix, while a real does. A reader that turned 2 into 2.0 would
        // therefore show as "real:2" and not pass for the integer.
        case Value::Type::Integer: return v.to_text();
        case Value::Type::Real:
            if (std::isnan(v.as_real())) return "real:nan";  // of either sign, as Python prints it
            // Seventeen significant digits tell any two doubles apart, so a reading that is off by
            // the last bit shows. The price is that 0.1 appears as 0.10000000000000001, which
            // Python's "%.17g" prints as well.
            std::snprintf(buf, sizeof buf, "real:%.17g", v.as_real());
            return buf;
        case Value::Type::String: return "s:" + hex(v.as_string());
        case Value::Type::Data: {
            const auto& bytes = v.as_data().bytes;
            return "data:" + hex(std::string(bytes.begin(), bytes.end()));
        }
        case Value::Type::Date:
            // Rounds down before printing, since "%.0f" alone would round to the nearest:
            // 253402300799.5, the last half second of 9999, would become 253402300800. Rounding
            // down also suits times before 1970, where -0.5 gives -1, as Python's timedelta does
            // with day -1 and second 86399.
            std::snprintf(buf, sizeof buf, "date:%.0f", std::floor(v.as_date().seconds));
            return buf;
        case Value::Type::Array: {
            std::string out = "[";
            // A length above one means that an item already follows the bracket, so a comma is
            // due. This works because canonical() returns at least one character for whatever it
            // is given, an empty text being "s:".
            for (const auto& item : v.items()) out += (out.size() > 1 ? "," : "") + canonical(item);
            return out + "]";
        }
        case Value::Type::Dictionary: {
            std::string out = "{";
            // Entries are printed in the order the dictionary gives them and are not sorted, so
            // the order of keys is part of what is compared. The repeated-key case relies on it:
            // "k" has to stay before "o" although its value comes last.
            for (const auto& [key, item] : v.entries())
                out += (out.size() > 1 ? ",s:" : "s:") + hex(key.str()) + "=" + canonical(item);
            return out + "}";
        }
        // A type that no property list reading should give ends up as a text starting with "?",
        // which fails the comparison with a readable message. The script does likewise, which is
        // where the table's "[?UID]" comes from.
        default: return std::string("?") + v.type_name();
    }
}

// Returns void because ASSERT_TRUE leaves the function with a bare return. A failure ends only
// this call: the test is marked as failed, but the caller carries on.
void put(const std::string& path, const std::string& bytes) {
    // Binary mode keeps carriage returns, line feeds and NUL bytes as they are; the cases on line
    // ends and the binary lists depend on the exact bytes.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    // The stream buffers what it is given, so a full disk may show only when the buffer is written
    // out. Flushing before the check brings such an error to light here.
    ASSERT_TRUE(out.flush()) << path;
}

// Folds success and failure into one text. "refused" is the word the script prints when plistlib
// throws, and no value's canonical form equals it, so a table entry needs only one string for
// either outcome.
std::string ours(const std::string& bytes) {
    auto v = plist::parse(bytes);
    return v ? canonical(*v) : "refused";
}

// Prints exactly one line for each path, in order, even for a document that is refused; the test
// pairs lines with files by position alone. Texts go out as hex, so a line feed inside one can't
// add a line. The test for bool comes before int because Python's bool is a kind of int. The
// format is passed explicitly, so a document that starts with a comment or white space still
// reaches the XML reader.
constexpr const char* kPlistlib = R"(
import datetime, plistlib, sys
def canon(v):
    if isinstance(v, bool): return "true" if v else "false"
    if isinstance(v, int): return str(v)
    if isinstance(v, float): return "real:%.17g" % v
    if isinstance(v, str): return "s:" + v.encode("utf-8", "surrogatepass").hex()
    if isinstance(v, bytes): return "data:" + v.hex()
    if isinstance(v, datetime.datetime):
        d = v - datetime.datetime(1970, 1, 1)
        return "date:%d" % (d.days * 86400 + d.seconds)
    if isinstance(v, list): return "[" + ",".join(canon(x) for x in v) + "]"
    if isinstance(v, dict): return "{" + ",".join(canon(k) + "=" + canon(x) for k, x in v.items()) + "}"
    if v is None: return "none"
    return "?" + type(v).__name__
for path in sys.argv[1:]:
    data = open(path, "rb").read()
    try:
        fmt = plistlib.FMT_BINARY if data.startswith(b"bplist00") else plistlib.FMT_XML
        print(canon(plistlib.loads(data, fmt=fmt)))
    except Exception:
        print("refused")
)";

// plistlib's reading of each file, in one run of Python.
std::vector<std::string> plistlib_readings(const std::vector<std::string>& paths) {
    // Debian's own, which scripts/setup installs: a python3 found earlier on the path (a
    // version manager's) may take seconds to start.
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // With "-c", Python sets sys.argv[0] to "-c" itself and the paths start at index 1, which is
    // where the script begins to read them.
    std::vector<std::string> argv{python, "-c", kPlistlib};
    argv.insert(argv.end(), paths.begin(), paths.end());
    platform::ProcessOptions options;
    // Needed for the message below: run.error_output is where Python's own complaint, such as a
    // failed import, would be seen.
    options.capture_error = true;
    options.timeout = 60;
    const auto run = platform::run_process(argv, options);
    // EXPECT and not ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a value. After a failure the lines that did arrive are still returned, and the
    // caller's check of their number stops the test.
    EXPECT_TRUE(run.succeeded()) << "python3 with plistlib is needed (scripts/setup installs it): "
                                 << run.start_error << run.error_output;
    std::vector<std::string> lines;
    std::istringstream in(run.output);
    // getline drops the line feed, and the one that ends the last line starts no empty extra line,
    // so N printed lines give N entries.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Wraps the body in a start that both readers accept, so that a refusal comes from the body alone.
// The line feeds around the body also mean that white space next to the top value is read over in
// these cases.
std::string document(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n" +
           body + "\n</plist>\n";
}

// Everything of the usual document but the line under test.
std::string with_start(const std::string& declaration, const std::string& doctype, const std::string& plist_tag) {
    // The value is a fixed <true/>, so a case built here has two outcomes to tell apart: "true"
    // when the start is accepted and "refused" when it is not.
    return declaration + "\n" + doctype + "\n" + plist_tag + "<true/></plist>\n";
}
// These three are the well-formed lines of a start. A case that breaks one line passes the other
// two as they are here, so that only the broken one can cause the refusal.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const std::string kDoctype = "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";
const std::string kPlistTag = "<plist version=\"1.0\">";

// One row of the table. Rows are written as brace lists in this order of fields, so a new field
// has to go last and have a default, or the existing rows change their meaning or stop compiling.
struct Document {
    // Used only in failure messages; files are named by index.
    std::string name;
    // A std::string and not a C string, because binary lists hold NUL bytes in the middle.
    std::string bytes;
    std::string reading;        // ours, and plistlib's unless given below
    // The default lets a row leave this out. Empty stands for "the same as ours", which is
    // unambiguous since the script prints no empty line for a document.
    std::string plistlib = {};  // plistlib's, where we decide otherwise
};

// Seconds since 1970 of a few dates.
constexpr const char* kYear1 = "date:-62135596800";        // 0001-01-01T00:00:00Z
// Binary lists count seconds from 2001-01-01, which is 978307200 in seconds since 1970. The binary
// case's 63113904000 therefore gives 63113904000 + 978307200 = 64092211200.
constexpr const char* kDistantFuture = "date:64092211200";  // 4001-01-01T00:00:00Z
// The binary case stores 252423993599.5, half a second later than this: adding 978307200 gives
// 253402300799.5, which canonical() rounds down to this value. Half a second more is the year
// 10000, and refused.
constexpr const char* kYear9999End = "date:253402300799";  // 9999-12-31T23:59:59Z

// Each row sets two expectations, one for our reader and one for plistlib. A row whose reading is
// not "refused" is also written out again and read by both. To add a case, give the reading from
// canonical()'s form; add the fourth text only when plistlib's differs.
std::vector<Document> documents() {
    // Placed beside the value under test, so that the same text is tried both in a document with a
    // real and in one without. The reading of the neighbour must not change, as with 010, which is
    // 10 in either.
    const std::string real = "<real>1.5</real>";
    return {
        // ---- integers: one rule, whatever else the document holds
        {"leading zeros are decimal", document("<integer>010</integer>"), "10"},
        {"leading zeros are decimal beside a real", document("<array><integer>010</integer>" + real + "</array>"),
         "[10,real:1.5]"},
        {"leading zeros in a dictionary with data",
         document("<dict><key>a</key><integer>007</integer><key>b</key><data>AAH/</data></dict>"),
         "{s:61=7,s:62=data:0001ff}"},
        {"hexadecimal", document("<array><integer>0x10</integer><integer>0X1f</integer>" + real + "</array>"),
         "[16,31,real:1.5]"},
        {"white space around, and a plus", document("<array><integer> 42\n</integer><integer>+5</integer></array>"),
         "[42,5]"},
        {"minus zero", document("<integer>-0</integer>"), "0"},
        {"the signed range's ends",
         document("<array><integer>9223372036854775807</integer><integer>-9223372036854775808</integer></array>"),
         "[9223372036854775807,-9223372036854775808]"},
        {"unsigned above the signed range",
         document("<array><integer>9223372036854775808</integer><integer>18446744073709551615</integer>"
                  "<integer>0xFFFFFFFFFFFFFFFF</integer></array>"),
         "[9223372036854775808,18446744073709551615,18446744073709551615]"},
        {"unsigned beside a real", document("<array><integer>18446744073709551615</integer>" + real + "</array>"),
         "[18446744073709551615,real:1.5]"},
        {"beyond 2^64 - 1: refused, as no 64-bit reader can keep it",
         document("<integer>18446744073709551616</integer>"), "refused", "18446744073709551616"},
        {"beyond 2^64 - 1 in hexadecimal: refused", document("<integer>0x10000000000000000</integer>"), "refused",
         "18446744073709551616"},
        {"below -2^63: refused", document("<array><integer>-9223372036854775809</integer>" + real + "</array>"),
         "refused", "[-9223372036854775809,real:1.5]"},
        {"far beyond, with a real: refused",
         document("<array>" + real + "<integer>99999999999999999999999</integer></array>"), "refused",
         "[real:1.5,99999999999999999999999]"},
        {"digit groups: refused, a reading of Python's own", document("<integer>1_000</integer>"), "refused", "1000"},
        {"a sign before hexadecimal", document("<integer>-0x10</integer>"), "refused"},
        {"letters after the digits", document("<array><integer>12abc</integer>" + real + "</array>"), "refused"},
        {"no digits", document("<array><integer></integer><integer/></array>"), "refused"},

        // ---- dates: the years 1 to 9999
        {"distant future", document("<date>4001-01-01T00:00:00Z</date>"), kDistantFuture},
        {"the first and the last second",
         document("<array><date>0001-01-01T00:00:00Z</date><date>9999-12-31T23:59:59Z</date>" + real + "</array>"),
         std::string("[") + kYear1 + "," + kYear9999End + ",real:1.5]"},
        {"beyond 32-bit seconds from 2001",
         document("<array><date>1932-12-13T20:45:52Z</date><date>2069-01-19T03:14:08Z</date></array>"),
         "[date:-1169176448,date:3125790848]"},
        {"a leap day", document("<date>2020-02-29T23:59:59Z</date>"), "date:1583020799"},
        {"a day the month lacks", document("<date>2021-02-29T00:00:00Z</date>"), "refused"},
        {"the year 0", document("<date>0000-01-01T00:00:00Z</date>"), "refused"},
        {"a fraction of a second", document("<date>2020-01-01T00:00:00.5Z</date>"), "refused"},
        {"hour 24", document("<date>2020-01-01T24:00:00Z</date>"), "refused"},
        {"five-digit year", document("<date>10000-01-01T00:00:00Z</date>"), "refused"},

        // ---- the start of the document
        {"the usual start", with_start(kDeclaration, kDoctype, kPlistTag), "true"},
        {"single quotes, standalone and spaces",
         with_start("<?xml version='1.0' encoding='utf-8' standalone='no' ?>", "<!DOCTYPE plist SYSTEM 'x.dtd' >",
                    "<plist version = '1.0' >"),
         "true"},
        {"no declaration, no document type, no version", "<plist><true/></plist>", "true"},
        {"comments and instructions before and after",
         "<?xml version=\"1.0\"?><!-- a --><?xml-stylesheet href=\"x\"?>\n<!DOCTYPE plist><!-- b -->"
         "<plist><true/></plist><!-- c -->\n",
         "true"},
        {"declarations of elements", with_start(kDeclaration, "<!DOCTYPE plist [ <!ELEMENT plist ANY> ]>", kPlistTag),
         "true"},
        {"a declaration's broken name", with_start("<?xml version=\"1.0\" enc\"ding=\"UTF-8\"?>", kDoctype, kPlistTag),
         "refused"},
        {"a declaration's unclosed quote", with_start("<?xml version=\"1.0 encoding=\"UTF-8\"?>", kDoctype, kPlistTag),
         "refused"},
        {"a declaration's mismatched quotes",
         with_start("<?xml version='1.0\" encoding=\"UTF-8\"?>", kDoctype, kPlistTag), "refused"},
        {"a declaration without a version", with_start("<?xml encoding=\"UTF-8\"?>", kDoctype, kPlistTag), "refused"},
        {"a declaration without spaces",
         with_start("<?xml version=\"1.0\"encoding=\"UTF-8\"?>", kDoctype, kPlistTag), "refused"},
        {"a declaration's unknown standalone",
         with_start("<?xml version=\"1.0\" standalone=\"maybe\"?>", kDoctype, kPlistTag), "refused"},
        {"a declaration left open", with_start("<?xml version=\"1.0\" encoding=\"UTF-8\"", kDoctype, kPlistTag),
         "refused"},
        {"a declaration after a comment", "<!-- a -->" + with_start(kDeclaration, kDoctype, kPlistTag), "refused"},
        {"a declaration after white space", "\n " + with_start(kDeclaration, kDoctype, kPlistTag), "refused"},
        {"a byte order mark", "\xEF\xBB\xBF" + with_start(kDeclaration, kDoctype, kPlistTag), "true"},
        {"a byte order mark, then white space before the declaration",
         "\xEF\xBB\xBF " + with_start(kDeclaration, kDoctype, kPlistTag), "refused"},
        {"a document type's unclosed quote",
         with_start(kDeclaration,
                    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN \"http://www.apple.com/DTDs/"
                    "PropertyList-1.0.dtd\">",
                    kPlistTag),
         "refused"},
        {"a document type's public name alone",
         with_start(kDeclaration, "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\">", kPlistTag), "refused"},
        {"a document type without its name", with_start(kDeclaration, "<!DOCTYPE>", kPlistTag), "refused"},
        {"a document type left open",
         with_start(kDeclaration, kDoctype.substr(0, kDoctype.size() - 1), kPlistTag), "refused"},
        {"two document types", with_start(kDeclaration, kDoctype + kDoctype, kPlistTag), "refused"},
        {"a document type declaring an entity",
         with_start(kDeclaration, "<!DOCTYPE plist [ <!ENTITY x \"y\"> ]>", kPlistTag), "refused"},
        {"a start tag's unclosed quote", with_start(kDeclaration, kDoctype, "<plist version=\"1.0>"), "refused"},
        {"a start tag's unquoted value", with_start(kDeclaration, kDoctype, "<plist version=1.0>"), "refused"},
        {"a start tag's repeated attribute",
         with_start(kDeclaration, kDoctype, "<plist version=\"1.0\" version=\"1.0\">"), "refused"},
        {"a start tag's '<' in a value", with_start(kDeclaration, kDoctype, "<plist version=\"1<0\">"), "refused"},
        {"a start tag left open", with_start(kDeclaration, kDoctype, "<plist version=\"1.0\""), "refused"},

        // ---- the rest of XML, read as before
        {"texts with references, sections and comments",
         document("<array><string>a&amp;b&lt;&gt;&quot;&apos;&#233;&#x1F600;</string>"
                  "<string><![CDATA[<raw> & ]]>x<!-- note -->y<?pi z?></string><string/></array>"),
         "[s:" + hex("a&b<>\"'\xc3\xa9\xf0\x9f\x98\x80") + ",s:" + hex("<raw> & xy") + ",s:]"},
        {"line ends: carriage returns become line feeds, a reference keeps one",
         document("<array><string>a\r\nb\rc&#13;d</string><string><![CDATA[e\r\nf]]></string></array>"),
         "[s:" + hex("a\nb\nc\rd") + ",s:" + hex("e\nf") + "]"},
        {"data, numbers, dates and keys made of pieces",
         document("<dict><key>k&#x31;<!-- -->2</key><data>QU<!-- c -->JD\r\n RE&#x56;G<![CDATA[ ]]></data>"
                  "<key>n</key><integer> 1<!-- -->2 <?pi x?></integer><key>r</key><real>0.<![CDATA[5]]></real>"
                  "<key>d</key><date>2001-01-01T00:<!-- -->00:00Z</date></dict>"),
         "{s:" + hex("k12") + "=data:" + hex("ABCDEF") + ",s:6e=12,s:72=real:0.5,s:64=date:978307200}"},
        {"data made of pieces, cut short", document("<data>QU<!-- -->J</data>"), "refused"},
        {"a number made of pieces, with white space inside", document("<integer>1<!-- --> 2</integer>"), "refused"},
        {"a repeated key: the last value, in the first place",
         document("<dict><key>k</key><string>first</string><key>o</key><true/><key>k</key><string>second</string>"
                  "</dict>"),
         "{s:6b=s:" + hex("second") + ",s:6f=true}"},
        {"empty and spaced forms",
         document("<dict ><key/><true></true><key>d</key><data>\n  AAH/\n  AA==\n</data><key>e</key><data/>"
                  "<key>f</key><false/></dict >"),
         "{s:=true,s:64=data:0001ff00,s:65=data:,s:66=false}"},
        {"attributes on elements", document("<string xml:space=\"preserve\"> x </string>"), "s:207820"},
        {"more attributes on an element than any writer puts there: refused, not read",
         document([] {
             // The tag stays open while attributes are added; the return closes it as an empty
             // element.
             std::string tag = "<true";
             // Counts up to and including the limit, so the tag carries one attribute too many: a
             // limit of 2 would give a0, a1 and a2. The names differ because a repeated attribute
             // is refused for a reason of its own, and the limit would then go untested.
             for (std::size_t i = 0; i <= plist::kMaxAttributes; ++i) tag += " a" + std::to_string(i) + "=\"\"";
             return tag + "/>";
         }()),
         "refused", "true"},
        {"a character XML does not allow", document("<string>a&#1;b</string>"), "refused"},
        {"a character XML does not allow, as it stands", document("<string>a\x01" "b</string>"), "refused"},
        {"a key holding a character XML does not allow",
         document("<dict><key>\x1B</key><true/></dict>"), "refused"},
        {"bytes that are not UTF-8", document("<string>a\xFF" "b</string>"), "refused"},
        {"a surrogate in UTF-8", document("<array><data>AA==</data><string>\xED\xA0\x80</string></array>"),
         "refused"},
        {"another encoding declared: refused, not misread",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>\xE9</string></plist>", "refused",
         "s:c3a9"},
        {"unpadded data", document("<data>AAH</data>"), "refused"},
        {"a character cut in two by a comment", document("<string>\xC3<!-- -->\xA9</string>"), "refused"},
        {"a character cut in two by a section", document("<string>\xC3<![CDATA[\xA9]]></string>"), "refused"},
        {"a character cut in two by a reference", document("<string>\xC3&amp;\xA9</string>"), "refused"},
        {"a character cut in two by an instruction", document("<key>\xE2\x82<?x?>\xAC</key>"), "refused"},
        {"whole characters around a comment, a section and a reference",
         document("<string>\xC3\xA9<!-- -->\xC3\xA9<![CDATA[\xC3\xA9]]>&amp;\xC3\xA9</string>"),
         "s:" + hex("\xC3\xA9\xC3\xA9\xC3\xA9&\xC3\xA9")},
        {"not a number and the infinities, as other tools write them",
         document("<array><real>nan</real><real>inf</real><real>-inf</real><real> +inf </real><real>NaN</real>"
                  "<real>-Infinity</real></array>"),
         "[real:nan,real:inf,real:-inf,real:inf,real:nan,real:-inf]"},
        {"C's own form of not a number", document("<real>nan(1)</real>"), "refused"},
        {"a decimal comma", document("<real>1,5</real>"), "refused"},
        {"a comment holding --", document("<!-- a -- b --><true/>"), "refused"},
        {"an entity nobody declared: refused, not read as nothing", document("<string>&foo;</string>"), "refused",
         "s:"},
        {"two values: refused, not one of them", document("<true/><false/>"), "refused", "false"},
        {"a list of nothing", "<plist version=\"1.0\"/>", "refused", "none"},
        {"stray text: refused, not skipped", document("<array>x<true/></array>"), "refused", "[true]"},
        {"an unknown element: refused, not skipped", document("<array><foo/><true/></array>"), "refused", "[true]"},

        // ---- binary lists
        {"binary: 2^64 - 1 in sixteen bytes",
         bp::file({bp::bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}),
         "18446744073709551615"},
        {"binary: -1 in sixteen bytes and in eight",
         bp::file({bp::bytes({0xA2, 1, 2}), bp::bytes({0x14}) + std::string(16, '\xFF'), bp::bytes({0x13}) + std::string(8, '\xFF')}),
         "[-1,-1]"},
        {"binary: 2^63 in sixteen bytes",
         bp::file({bp::bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0})}), "9223372036854775808"},
        {"binary: 2^64 in sixteen bytes: refused",
         bp::file({bp::bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0})}), "refused", "18446744073709551616"},
        {"binary: -2^63 - 1 in sixteen bytes: refused",
         bp::file({bp::bytes({0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                        0xFF})}),
         "refused", "-9223372036854775809"},
        {"binary: distant future, the year 1 and its last second",
         bp::file({bp::bytes({0xA3, 1, 2, 3}), bp::date(63113904000.0), bp::date(-63113904000.0),
                 bp::date(252423993599.5)}),
         std::string("[") + kDistantFuture + "," + kYear1 + "," + kYear9999End + "]"},
        {"binary: the year 10000", bp::file({bp::date(252423993600.0)}), "refused"},
        {"binary: a surrogate without its other half", bp::file({bp::bytes({0x62, 0x00, 0x61, 0xD8, 0x00})}), "refused"},
        {"binary: a pair of surrogates", bp::file({bp::bytes({0x62, 0xD8, 0x3D, 0xDE, 0x00})}), "s:f09f9880"},
        {"binary: dates just before and after a second, kept to the microsecond",
         bp::file({bp::array({1, 2, 3, 4, 5, 6, 7}), bp::date(-1e-10), bp::date(-4.9e-7), bp::date(-5.1e-7),
                   bp::date(-0.5), bp::date(0.9999996), bp::date(-1.0000001), bp::date(-1e-6)}),
         "[date:978307200,date:978307200,date:978307199,date:978307199,date:978307201,date:978307199,date:978307199]"},
        {"binary: not a number and the infinities, in eight bytes and in four",
         bp::file({bp::array({1, 2, 3, 4}), bp::real(std::nan("")), bp::real(HUGE_VAL), bp::real(-HUGE_VAL),
                   bp::real32(-HUGE_VALF)}),
         "[real:nan,real:inf,real:-inf,real:-inf]"},
        {"binary: a reference by number, read as the number", bp::file({bp::array({1}), bp::bytes({0x81, 1, 0})}),
         "[256]", "[?UID]"},
        {"binary: a set, read as an array", bp::file({bp::set({1, 1}), bp::ascii("x")}), "[s:78,s:78]", "refused"},
        {"binary: a text with a control character, which no XML carries: refused",
         bp::file({bp::dictionary({1}, {2}), bp::ascii("Note"), bp::ascii("a\x01")}), "refused", "{s:4e6f7465=s:6101}"},
        {"binary: a key with a control character: refused",
         bp::file({bp::dictionary({1}, {2}), bp::ascii("a\x1B"), bp::bytes({0x09})}), "refused", "{s:611b=true}"},
        {"binary: U+FFFF, which no XML carries: refused", bp::file({bp::utf16(u"a\uFFFF")}), "refused", "s:61efbfbf"},
        {"binary: bytes that are not UTF-8", bp::file({bp::ascii("caf\xE9")}), "refused"},
    };
}

}  // namespace

// Each document as we read it and as plistlib reads it; what we read, our writer writes so that
// we and plistlib read it back the same.
TEST(PlistAgainstPlistlib, DocumentsReadAsTheTableSays) {
    // Declared before everything that uses the files. The line below keeps a reference into this
    // object, so it has to live until Python has read them.
    const testsupport::ScratchFolder folder{"plistlib"};
    const std::string& dir = folder.path();
    const auto cases = documents();
    // These lists grow at different rates: ours_read has an entry for each case, written one for
    // each case we accept, and paths one or two for each case. One index can't serve them all.
    std::vector<std::string> paths, ours_read, written;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Named by index because the case names hold colons, quotes and even '<'.
        const std::string path = dir + "/" + std::to_string(i) + ".plist";
        put(path, cases[i].bytes);
        paths.push_back(path);
        ours_read.push_back(ours(cases[i].bytes));
        // ours() returns only the text of the reading, so the document is parsed once more to have
        // the value itself for the writer.
        auto v = plist::parse(cases[i].bytes);
        // A refused document leaves one path and no entry in written. The second loop has to skip
        // in exactly the same cases.
        if (!v) continue;
        auto xml = plist::to_xml(*v);
        // Stops the test outright: going on without this entry would shift the pairing of files
        // and lines for all the cases that follow.
        ASSERT_TRUE(xml) << cases[i].name << ": " << xml.error();
        written.push_back(*xml);
        const std::string written_path = dir + "/" + std::to_string(i) + ".written.plist";
        put(written_path, *xml);
        // Pushed directly after the original's path, so the readings come back as original,
        // rewritten, next original. The second loop consumes them in that order.
        paths.push_back(written_path);
    }
    // Called once all files are on disk, so a single start of Python serves the whole table.
    const auto readings = plistlib_readings(paths);
    // Has to stop the test on a mismatch, since the loop below indexes readings without a check of
    // its own.
    ASSERT_EQ(readings.size(), paths.size());
    std::size_t line = 0, next_written = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Document& c = cases[i];
        // Adds the case's name to any failure in this round, as the expectations themselves show
        // only the two readings.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ours_read[i], c.reading);
        // The step to the next line happens here for refused cases too, because their original was
        // given to Python like the others.
        EXPECT_EQ(readings[line++], c.plistlib.empty() ? c.reading : c.plistlib) << "plistlib reads it otherwise";
        // Asks what we did read, not what the table says we should. If a case stops matching its
        // row, the lines of the cases after it still pair up, and only the faulty case fails.
        if (ours_read[i] == "refused") continue;
        const std::string& xml = written[next_written++];
        // Compares with the first reading and not with the table, so this judges the writer alone.
        // Fractions of a second don't disturb it, since canonical() has already reduced dates to
        // whole seconds.
        EXPECT_EQ(ours(xml), ours_read[i]) << xml;
        // The expected text is our reading even where plistlib read the original otherwise. It
        // refuses the binary set, for one, yet has to read the array we wrote from it as
        // "[s:78,s:78]".
        EXPECT_EQ(readings[line++], ours_read[i]) << "plistlib reads what we wrote otherwise:\n" << xml;
    }
}
