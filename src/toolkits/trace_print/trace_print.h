// TracePrint: a developer's console pretty-printer. tp(value) writes any Value as indented,
// coloured, multi-line text and hands the value back:
//
//   arrays and dictionaries one element a line, the " => " of a dictionary lined up;
//   an object that lists fields as a header line "#<Type:0x...>" and one line per field;
//   a directory (TracePrint::Dir) as its name followed by a long listing of its contents.
//
// Every operation except tp returns text and writes nothing. Nothing is kept between calls.
// Colours are the terminal escape sequences of TracePrint::Colorizer.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace TracePrint {

inline constexpr std::string_view VERSION = "1.2.0";

struct Options {
    int indent_level = 1;                    // nesting level; two spaces of indentation per level
    std::optional<std::string> force_color;  // a Colorizer name that replaces every chosen colour
    bool ivar = true;                        // false: objects show as their one-line text
    platform::Value extra;                   // anything else; travels along to formatting hooks
};

// An opened directory, printed with its listing.
class Dir : public platform::Object {
public:
    explicit Dir(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }
    std::string class_name() const override { return "Dir"; }
    std::string describe() const override { return "#<Dir:" + path_ + ">"; }

private:
    std::string path_;
};

// Mixed into a platform::Object subclass that formats itself: its text is printed exactly as
// returned, without colour or indentation added.
class SelfPrinting {
public:
    virtual ~SelfPrinting() = default;
    virtual std::string trace_print(const Options& options) const = 0;
};

// Writes logger(value, options) and a line break unless the text already ends in one; to
// standard error when the program was built for the "test" environment, else to standard
// output. Returns the value (nil inside an interactive console, which these programs never are).
platform::Value tp(const platform::Value& value, const Options& options = {});

// The formatted text.
std::string logger(const platform::Value& value, const Options& options = {});

// Whether the program runs inside an interactive development console: never, for these programs.
bool console();
// The build-environment name fixed at build time (TESSALY_BUILD_ENV; "development" by default).
std::string_view build_environment();

std::string l_symbol(const platform::Value& symbol, const Options& options);
std::string l_array(const platform::Value& array, const Options& options);
std::string l_hash(const platform::Value& dictionary, const Options& options);
// One level deeper for an array or a dictionary, the same level otherwise.
std::string array_hash_logger(const platform::Value& value, const Options& options);
// `dir` holds a TracePrint::Dir. The listing comes from "ls -alF <path>", run without a shell.
std::string l_dir(const platform::Value& dir, const Options& options);
std::string l_custom(const platform::Value& value, const Options& options);
// Fields are shown as ":@name" (the "@" marks a field), readable ones in the "method" colour.
std::string l_instance_variables(const platform::Value& object, const Options& options);

// The value's inspection text wrapped in the forced colour, or in the colour of its type.
// Throws std::invalid_argument when the forced colour is not a Colorizer name.
std::string colorize(const platform::Value& value, const std::optional<std::string>& force_color = {});
std::string hash_rocket(const std::optional<std::string>& force_color = {});
// "#<Type:0x0000abcd>" with the object's identity (its address), in yellow unless forced.
std::string class_address(const platform::Value& object, const std::optional<std::string>& force_color = {});
std::string decide_color(const platform::Value& value);
std::string specific_color(const std::string& color, const Options& options);
std::map<std::string, std::string> colors();
// Two spaces per level; throws std::invalid_argument for a negative level.
std::string indent_by(int level);
// The indented key text filled up with spaces to `width` characters, without a final line break.
std::string align(std::string_view text, std::size_t width, int level = 1);

// The lower-case type name that picks a value's colour ("fixnum", "string", "hash", ...).
std::string type_name(const platform::Value& value);
// The readable text of a value as the printer shows it (strings quoted, symbols as ":name").
std::string inspect(const platform::Value& value);

// Quotes a text as one argument of a POSIX shell: between single quotes, each single quote
// written as '"'"'.
std::string shellescape(std::string_view text);

// Wrappers that put a text between a terminal colour sequence and the reset sequence ESC "[0m".
// The plain names are bold (ESC "[1;3Nm"), the "ish" names normal weight (ESC "[0;3Nm");
// black is grayish and pale is whiteish.
namespace Colorizer {
std::string gray(std::string_view text);
std::string red(std::string_view text);
std::string green(std::string_view text);
std::string yellow(std::string_view text);
std::string blue(std::string_view text);
std::string purple(std::string_view text);
std::string cyan(std::string_view text);
std::string white(std::string_view text);
std::string grayish(std::string_view text);
std::string redish(std::string_view text);
std::string greenish(std::string_view text);
std::string yellowish(std::string_view text);
std::string blueish(std::string_view text);
std::string purpleish(std::string_view text);
std::string cyanish(std::string_view text);
std::string whiteish(std::string_view text);
std::string black(std::string_view text);
std::string pale(std::string_view text);

// The wrapper of that name; throws std::invalid_argument for a name that is none of the above.
std::string apply(std::string_view color, std::string_view text);
bool is_color(std::string_view color);
}  // namespace Colorizer

}  // namespace TracePrint
