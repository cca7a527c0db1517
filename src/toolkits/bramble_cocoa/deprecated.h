// Marking operations of the toolkit as deprecated, to be removed from a given toolkit version.
//
// An owner (a module of functions, or a class) keeps one Deprecated table that lists the
// operations it answers itself and those its instances answer. `deprecated` marks one of
// them; the operation's body then starts with gate(), which writes a warning to the system
// log on every call while the toolkit version is below the mark, and throws DeprecatedError
// from that version on. The unmarked body stays reachable under the bypass name
// (`<name>_without_deprecation`), which the owner provides as a function of its own.
//
// Versions are compared as plain texts, character by character ("1.9.6" is above "1.10"),
// as the toolkit has always compared them.
#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

namespace Bramble {

class Deprecated {
public:
    // Raised by a marked operation once the toolkit has reached its version. The message is
    // "<name> was deprecated and removed in Bramble <version>".
    class DeprecatedError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Which operations a mark applies to: the owner's own, or its instances'.
    enum class Table { Own, Instance };

    Deprecated(std::vector<std::string> own_operations, std::vector<std::string> instance_operations = {});

    // Marks `method` (a symbol) as removed at `version` (any value; its text form is kept).
    // The owner's own operations are looked at first, then its instances'. Refused with
    // runtime::ArgumentError, nothing marked:
    //   "deprecated() requires symbols for its first argument." when `method` is no symbol;
    //   "Method not found for deprecated() - <name>" when neither table has it.
    // Marking an operation again replaces the version it is removed at.
    void deprecated(const platform::Value& method, const platform::Value& version);

    // The first step of every operation that may be marked: nothing when `name` is not marked
    // in `table`; otherwise the warning line "<name> is deprecated -- it will be removed in
    // Bramble <version>" in the system log, or DeprecatedError once the toolkit's version is
    // at or above the mark.
    void gate(std::string_view name, Table table = Table::Own) const;

    // Whether the table answers `name`: the listed operations, and for a marked operation also
    // "<name>_with_deprecation" and "<name>_without_deprecation".
    bool answers(std::string_view name, Table table = Table::Own) const;
    bool is_marked(std::string_view name, Table table = Table::Own) const;

private:
    struct Mark {
        Table table;
        std::string name;
        std::string version;
    };
    std::vector<std::string> own_;
    std::vector<std::string> instance_;
    mutable std::mutex mutex_;
    std::vector<Mark> marks_;

    const Mark* find(std::string_view name, Table table) const;
};

using DeprecatedError = Deprecated::DeprecatedError;

}  // namespace Bramble
