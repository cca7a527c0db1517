/*
 * Connects table columns and tables to observed objects. A column's binding splits its key path
 * into the list of rows and the path within a row, then reads and writes single cells on request;
 * starting or stopping it makes the table look at its column bindings again. A table's
 * double-click binding carries a selector and can hide the table while it has no target. The two
 * functions at the end register these bindings with the runtime classes.
 */
#include "platform/appkit/table_binding.h"

#include "platform/appkit/table_view.h"

namespace platform::appkit {

namespace {

// Wraps the constructor of B in the one function type that expose_binding() takes.
template <class B>
runtime::BindingMaker maker() {
    return [](const runtime::Ref& target, std::string name, const runtime::Ref& observed, std::string key_path,
              Value options) -> std::shared_ptr<runtime::Binding> {
        return std::make_shared<B>(target, std::move(name), observed, std::move(key_path), std::move(options));
    };
}

}  // namespace

// ---------------------------------------------------------------- a column's value

TableColumnValueBinding::TableColumnValueBinding(const runtime::Ref& target, std::string name, const runtime::Ref& observed,
                                                 std::string key_path, Value options)
    : Binding(target, std::move(name), observed, std::move(key_path), std::move(options)) {
    // Splits at the first dot: "rows.owner.name" gives "rows" and "owner.name", while plain "rows"
    // leaves the row path empty. ".name" and "rows." are refused. keyPath() is read because the
    // parameter was moved into the base.
    auto dot = keyPath().find('.');
    content_key_ = keyPath().substr(0, dot);
    if (dot != std::string::npos) row_path_ = keyPath().substr(dot + 1);
    if (content_key_.empty() || (dot != std::string::npos && row_path_.empty()))
        throw runtime::BindingError(where() + ": \"" + keyPath() + "\" names no list of rows");
}

// Null when the target is gone or is no column, or when the column is in no table.
std::shared_ptr<NSTableView> TableColumnValueBinding::table() const {
    auto column = runtime::as<NSTableColumn>(Value(target()));
    return column ? column->tableView() : nullptr;
}

// A missing observed object or a value that is no array counts as an empty list, so callers can
// index by its size without a test.
Value TableColumnValueBinding::rows() const {
    runtime::Ref observed = this->observed();
    if (!observed) return Value::array();
    Value rows = read(Value(observed), content_key_);
    return rows.is_array() ? rows : Value::array();
}

Value TableColumnValueBinding::value_for_row(const Value& row_object) const {
    return transformed(read(row_object, row_path_));
}

void TableColumnValueBinding::set_value_for_row(const Value& row_object, const Value& value) const {
    // Without a row path there is no key under which to store the value.
    if (row_path_.empty()) throw runtime::BindingError(where() + ": a row cannot be replaced through its cell");
    runtime::setValue_forKeyPath(row_object, reverse_transformed(value), row_path_);
}

void TableColumnValueBinding::start() {
    // Read once through the rows: a key the observed object or its rows lack shows here.
    runtime::Ref observed = this->observed();
    if (observed) {
        Value rows = read(Value(observed), content_key_);
        // The first row alone is tried; with an empty list a wrong row path does not show yet.
        if (rows.is_array() && !rows.empty()) read(rows.at(0), row_path_);
    }
    if (auto t = table()) t->column_bindings_changed();
}

void TableColumnValueBinding::stop() {
    if (auto t = table()) t->column_bindings_changed();
}

// ---------------------------------------------------------------- a table's double-click target

TableDoubleClickTargetBinding::TableDoubleClickTargetBinding(const runtime::Ref& target, std::string name,
                                                             const runtime::Ref& observed, std::string key_path,
                                                             Value options)
    : Binding(target, std::move(name), observed, std::move(key_path), std::move(options)) {
    // The base's copy is read, as the parameter was moved from. Checking here makes a missing
    // selector fail when the binding is made, not at the first double-click.
    const Value* selector = this->options().find(runtime::NSSelectorNameBindingOption);
    if (!selector || !selector->is_string() || selector->as_string().empty())
        throw runtime::BindingError(where() + ": the option " + runtime::NSSelectorNameBindingOption +
                                    " must name the selector to send");
    selector_ = selector->as_string();
}

void TableDoubleClickTargetBinding::start() {
    Binding::start();
    // Without this option the table's visibility is left alone and the value is not observed here.
    if (!option(runtime::NSConditionallySetsHiddenBindingOption, false)) return;
    observe(keyPath());
    // Sets the initial state; later changes come through the observation.
    update();
}

// The table is hidden while the value gives no runtime object and shown again once it does.
void TableDoubleClickTargetBinding::update() {
    if (auto table = runtime::as<NSTableView>(Value(target()))) table->setHidden(!runtime::as_runtime_object(value()));
}

// ---------------------------------------------------------------- exposing

const runtime::Class& expose_column_bindings(const runtime::Class& column_class) {
    runtime::expose_binding(column_class, "value", maker<TableColumnValueBinding>());
    return column_class;
}

const runtime::Class& expose_table_bindings(const runtime::Class& table_class) {
    runtime::expose_binding(table_class, "doubleClickTarget", maker<TableDoubleClickTargetBinding>());
    runtime::expose_binding(table_class, "doubleClickArgument", maker<runtime::Binding>());
    return table_class;
}

}  // namespace platform::appkit
