/*
 * Keeps the list of operations an owner answers and a list of version marks on them, which gate()
 * consults on each call to decide between silence, a warning and an exception. The operation names
 * are set in the constructor and not changed afterwards, so they are read without a lock. The
 * marks can change at any time and are read and written under mutex_.
 */
#include "bramble_cocoa/deprecated.h"

#include <algorithm>

#include "bramble/bramble.h"
#include "platform/services/log.h"
#include "platform/runtime/object.h"

namespace Bramble {

namespace {

bool listed(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

Deprecated::Deprecated(std::vector<std::string> own_operations, std::vector<std::string> instance_operations)
    : own_(std::move(own_operations)), instance_(std::move(instance_operations)) {}

void Deprecated::deprecated(const platform::Value& method, const platform::Value& version) {
    if (!method.is_symbol())
        throw platform::runtime::ArgumentError("deprecated() requires symbols for its first argument.");
    const std::string& name = method.as_symbol().name;
    Table table;
    // A name in both lists is marked for the owner only; the instances' operation stays unmarked.
    if (listed(own_, name))
        table = Table::Own;
    else if (listed(instance_, name))
        table = Table::Instance;
    else
        throw platform::runtime::ArgumentError("Method not found for deprecated() - " + name);

    // Held over both the search and the insertion, so two threads marking the same operation
    // cannot add it twice.
    std::lock_guard lock(mutex_);
    for (Mark& mark : marks_) {
        if (mark.table == table && mark.name == name) {
            // A second mark must not wrap the first: the bypass would lead back into the gate.
            mark.version = version.to_text();
            return;
        }
    }
    marks_.push_back({table, name, version.to_text()});
}

// The caller must hold mutex_ and finish with the pointer before releasing it: a later push_back
// may move the marks.
const Deprecated::Mark* Deprecated::find(std::string_view name, Table table) const {
    for (const Mark& mark : marks_)
        if (mark.table == table && mark.name == name) return &mark;
    return nullptr;
}

void Deprecated::gate(std::string_view name, Table table) const {
    // A copy, so that the comparison, the exception and the log write happen after the lock is
    // released.
    std::string removed_at;
    {
        std::lock_guard lock(mutex_);
        const Mark* mark = find(name, table);
        if (!mark) return;
        removed_at = mark->version;
    }
    // Plain text order, not version-component order.
    if (Bramble::version() >= removed_at)
        throw DeprecatedError(std::string(name) + " was deprecated and removed in Bramble " + removed_at);
    platform::services::NSLog(std::string(name) + " is deprecated -- it will be removed in Bramble " + removed_at);
}

bool Deprecated::is_marked(std::string_view name, Table table) const {
    std::lock_guard lock(mutex_);
    return find(name, table) != nullptr;
}

bool Deprecated::answers(std::string_view name, Table table) const {
    if (listed(table == Table::Own ? own_ : instance_, name)) return true;
    for (std::string_view suffix : {std::string_view("_with_deprecation"), std::string_view("_without_deprecation")}) {
        // "user_cache_with_deprecation" is cut to "user_cache" and answered if that is marked. The
        // strict size test keeps a bare suffix from being looked up as an empty name. is_marked()
        // locks mutex_ itself, so it must not be held here.
        if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix &&
            is_marked(name.substr(0, name.size() - suffix.size()), table))
            return true;
    }
    return false;
}

}  // namespace Bramble
