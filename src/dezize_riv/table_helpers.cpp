/*
 * Adds columns to a table view or looks them up, then hands the column to context together with
 * the caller's block. Both helper classes are tied through targets to the class they serve,
 * NSTableView or NSTableColumn, and title works on the column that is its target.
 */
#include "dezize_riv/table_helpers.h"

#include "platform/appkit/table_view.h"

namespace DezizeRiv {

using platform::runtime::ClassBuilder;
namespace runtime = platform::runtime;
namespace appkit = platform::appkit;

// Each operation is registered under a short and a long name that run the same method. Building
// the class and calling targets both sit in the static's initializer, so they happen once, on the
// first call.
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

// Takes either a finished NSTableColumn, which is added as it is, or an identifier, from which a
// column is made.
Value NSTableViewHelpers::add_column(const Value& column, BlockArg block) {
    Value made = column;
    if (!runtime::as<appkit::NSTableColumn>(column)) {
        made = send_one(runtime::send(appkit::NSTableColumn::runtime_class().value(), "alloc"), "initWithIdentifier:", column);
        // The identifier doubles as the header text until title writes to the same header cell.
        send_one(runtime::send(made, "headerCell"), "setStringValue:", column);
    }
    // The column joins the table before context gets the block, so code in the block can already
    // find it there.
    send_one(target(), "addTableColumn:", made);
    context(made, std::move(block));
    return made;
}

// A column object is used directly, without a check that it belongs to this table; anything else
// is looked up as an identifier. When this returns nil, context is not called.
Value NSTableViewHelpers::column(const Value& column, BlockArg block) {
    Value found = column;
    if (!runtime::as<appkit::NSTableColumn>(column)) {
        Value table = target();
        Value columns = runtime::send(table, "tableColumns");
        if (columns.empty()) return Value();
        auto index = runtime::send(table, "columnWithIdentifier:", {column}).as_int();
        auto count = static_cast<std::int64_t>(columns.size());
        // Negative indexes count from the end: with three columns, -1 becomes 2, the last one.
        // What is still out of range after that gives nil.
        if (index < 0) index += count;
        if (index < 0 || index >= count) return Value();
        found = columns.at(static_cast<std::size_t>(index));
    }
    context(found, std::move(block));
    return found;
}

Value NSTableColumnHelpers::title(const Value& text) {
    send_one(runtime::send(target(), "headerCell"), "setStringValue:", text);
    return text;
}

}  // namespace DezizeRiv
