/*
 * Adds, finds and titles table columns for the table or column being styled. Where an object's
 * class still runs the stock method, the C++ member is called directly; otherwise the same message
 * is sent by name, so both paths must do the same work. Adding and finding both finish by running
 * the block with the column as the current element, and return the column itself.
 */
#include "dezize_riv/table_helpers.h"

#include "dezize_riv/stock_calls.h"

#include "platform/appkit/table_view.h"

namespace DezizeRiv {

using platform::runtime::ClassBuilder;
namespace runtime = platform::runtime;
namespace appkit = platform::appkit;

const Class& NSTableViewHelpers::runtime_class() {
    static const Class& cls = []() -> const Class& {
        const Class& c =
            ClassBuilder<NSTableViewHelpers>("DezizeRiv::NSTableViewHelpers", NSViewHelpers::runtime_class())
                .method("add_column", [](NSTableViewHelpers& h, const Value& c, const Block& b) { return h.add_column(c, b); })
                .method("add_table_column", [](NSTableViewHelpers& h, const Value& c, const Block& b) { return h.add_column(c, b); })
                .method("column", [](NSTableViewHelpers& h, const Value& c, const Block& b) { return h.column(c, b); })
                .method("table_column", [](NSTableViewHelpers& h, const Value& c, const Block& b) { return h.column(c, b); })
                .build();
        targets(c, appkit::NSTableView::runtime_class());
        return c;
    }();
    return cls;
}

const Class& NSTableColumnHelpers::runtime_class() {
    static const Class& cls = []() -> const Class& {
        const Class& c = ClassBuilder<NSTableColumnHelpers>("DezizeRiv::NSTableColumnHelpers", BaseLayout::runtime_class())
                             .method("title", &NSTableColumnHelpers::title)
                             .build();
        targets(c, appkit::NSTableColumn::runtime_class());
        return c;
    }();
    return cls;
}

namespace {

bool is_text(const Value& value) { return value.is_string() || value.is_symbol(); }

// The column's header cell, by name unless the column's class answers as a column does.
Value header_cell(const Value& column) {
    // The static keeps the looked-up method between calls, and stock_receiver refreshes it when
    // the runtime's definition count changes.
    static StockMethod header_cell{"headerCell"};
    if (auto* c = stock_receiver<appkit::NSTableColumn>(column, header_cell))
        return runtime::Convert<std::shared_ptr<appkit::NSTableHeaderCell>>::to(c->headerCell());
    return runtime::send(column, "headerCell");
}

void set_string_value(const Value& cell, const Value& text) {
    static StockMethod set_string_value{"setStringValue:"};
    // Only strings and symbols convert to the std::string the member takes. Other values go by
    // name with the value as it is, even when the cell is a stock one.
    if (is_text(text))
        if (auto* c = stock_receiver<appkit::NSCell>(cell, set_string_value))
            return c->setStringValue(runtime::Convert<std::string>::from(text));
    send_one(cell, "setStringValue:", text);
}

}  // namespace

Value NSTableViewHelpers::add_column(const Value& column, BlockArg block) {
    Value made = column;
    // Anything that is not already a column is taken as an identifier. A given column skips this
    // step, so its header text stays as it was.
    if (!runtime::as<appkit::NSTableColumn>(column)) {
        static StockMethod init_with_identifier{"initWithIdentifier:"};
        Value allocated = runtime::send(appkit::NSTableColumn::runtime_class().value(), "alloc");
        auto* fresh = is_text(column) ? stock_receiver<appkit::NSTableColumn>(allocated, init_with_identifier) : nullptr;
        // initWithIdentifier may answer with an object other than the one allocated, so its result
        // is what gets kept.
        made = fresh ? runtime::Convert<std::shared_ptr<appkit::NSTableColumn>>::to(
                           fresh->initWithIdentifier(runtime::Convert<std::string>::from(column)))
                     : send_one(allocated, "initWithIdentifier:", column);
        set_string_value(header_cell(made), column);
    }
    static StockMethod add_table_column{"addTableColumn:"};
    const Value& table = target();
    auto* t = stock_receiver<appkit::NSTableView>(table, add_table_column);
    // The direct call needs a stock table and a value that really is a column; if either fails,
    // the message goes by name.
    auto added = t ? runtime::as<appkit::NSTableColumn>(made) : nullptr;
    if (added)
        t->addTableColumn(added);
    else
        send_one(table, "addTableColumn:", made);
    context(made, std::move(block));
    return made;
}

Value NSTableViewHelpers::column(const Value& column, BlockArg block) {
    Value found = column;
    if (!runtime::as<appkit::NSTableColumn>(column)) {
        Value table = target();
        Value columns = runtime::send(table, "tableColumns");
        // Leaving here on an empty table keeps the index arithmetic below from running with a
        // count of zero.
        if (columns.empty()) return Value();
        auto index = runtime::send(table, "columnWithIdentifier:", {column}).as_int();
        auto count = static_cast<std::int64_t>(columns.size());
        // A negative index counts from the end. With three columns, the -1 given for an unknown
        // identifier becomes 2, the last column; an index still outside 0 to 2 gives nil.
        if (index < 0) index += count;
        if (index < 0 || index >= count) return Value();
        found = columns.at(static_cast<std::size_t>(index));
    }
    context(found, std::move(block));
    return found;
}

// Returns the text it was given, not what the header cell holds afterwards.
Value NSTableColumnHelpers::title(const Value& text) {
    set_string_value(header_cell(target()), text);
    return text;
}

}  // namespace DezizeRiv
