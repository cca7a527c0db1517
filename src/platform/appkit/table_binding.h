// The bindings that tables expose:
// - a column's "value", bound to "<list key>.<row key path>" of an object that holds a list
//   of rows (an array controller's "arrangedObjects.Diagnostics.LastSuccess"): each row shows
//   the row key path of its row object, through the value transformer of the options; an
//   edited cell writes back into the row object (through the reverse transformation), so the
//   binding is two-way for editable columns. A key path of one key shows the rows themselves.
// - a table's "doubleClickTarget" (with the option NSSelectorName, required) and
//   "doubleClickArgument": a double click sends the selector to the object the target path
//   names, with the value of the argument path. With NSConditionallySetsHidden true the table
//   is hidden while the target path names no object (and nothing is sent then either way).
#pragma once

#include <memory>
#include <string>

#include "platform/runtime/bindings.h"

namespace platform::appkit {

class NSTableColumn;
class NSTableView;

class TableColumnValueBinding final : public runtime::Binding {
public:
    TableColumnValueBinding(const runtime::Ref& target, std::string name, const runtime::Ref& observed,
                            std::string key_path, Value options);

    // The key of the observed object that holds the rows, and the path read from each row.
    const std::string& content_key() const { return content_key_; }
    const std::string& row_path() const { return row_path_; }
    // The rows now: the list under the content key (an empty list when it holds none).
    Value rows() const;
    // What a row object shows, transformed.
    Value value_for_row(const Value& row_object) const;
    // Writes a shown value back into a row object. BindingError when the transformer cannot
    // reverse or the path is the row itself; KeyPathError when the path passes through
    // something that holds no keys.
    void set_value_for_row(const Value& row_object, const Value& value) const;

    void start() override;
    void stop() override;

private:
    std::string content_key_;
    std::string row_path_;
    std::shared_ptr<NSTableView> table() const;
};

class TableDoubleClickTargetBinding final : public runtime::Binding {
public:
    TableDoubleClickTargetBinding(const runtime::Ref& target, std::string name, const runtime::Ref& observed,
                                  std::string key_path, Value options);
    const std::string& selector() const { return selector_; }
    void start() override;

protected:
    void update() override;

private:
    std::string selector_;
};

// Expose the bindings above on the column class and the table class, as those classes are
// made; each answers the class it was given.
const runtime::Class& expose_column_bindings(const runtime::Class& column_class);
const runtime::Class& expose_table_bindings(const runtime::Class& table_class);

}  // namespace platform::appkit
