// Columns inside a table view's style: add_column makes one (or takes a given one), adds it to
// the current table and styles it in its block; column finds one; title sets a column's header.
#pragma once

#include "dezize_riv/view_layout.h"

namespace DezizeRiv {

class NSTableViewHelpers : public NSViewHelpers {
    TESSALY_RUNTIME_CLASS
public:
    using NSViewHelpers::NSViewHelpers;

    // A column, or an identifier for a new column whose header starts with the identifier.
    Value add_column(const Value& column, BlockArg block = {});
    Value add_table_column(const Value& column, BlockArg block = {}) { return add_column(column, std::move(block)); }
    // The column given, or the one with the identifier (the last one when no column bears it);
    // nil, and the block does not run, when the table has no columns.
    Value column(const Value& column, BlockArg block = {});
    Value table_column(const Value& column, BlockArg block = {}) { return this->column(column, std::move(block)); }
};

class NSTableColumnHelpers : public BaseLayout {
    TESSALY_RUNTIME_CLASS
public:
    using BaseLayout::BaseLayout;

    // The current column's header text.
    Value title(const Value& text);
};

}  // namespace DezizeRiv
