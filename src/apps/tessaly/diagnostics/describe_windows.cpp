/*
 * Turns the application's windows into a JSON tree and writes it to a stream, optionally while the
 * company editor's sheet is open. Control enters at run_describe_windows, which hands
 * with_windows_up a callback; that function finishes the launch, opens the editor if asked, and
 * runs the callback once the windows are up. The callback walks from the list of windows to each
 * content view and down through the subviews, adding keys for the kinds of view it recognises.
 * Small helpers shape the values, mostly giving nil for what is absent. Messages about failures go
 * to the separate error stream, so they never mix with the JSON.
 */
#include "tessaly/diagnostics/describe_windows.h"

#include <cmath>

#include "dezize_riv/dezize_riv.h"
#include "platform/appkit/box.h"
#include "platform/appkit/control.h"
#include "platform/appkit/range.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/table_view.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/application.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/json.h"
#include "tessaly/app_delegate.h"

namespace tessaly {

using namespace platform::appkit;
using platform::Value;

namespace {

// Whole numbers print without a fraction.
Value number(double d) {
    // The 9e15 bound stays just under 2^53, so a whole double that passes is exact and fits a long
    // long. 13.0 becomes 13 and 13.5 stays a double; infinities and NaN are stopped by the
    // isfinite test before the cast, which would be undefined for them.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return Value(static_cast<long long>(d));
    return Value(d);
}

Value rect(CGRect r) {
    Value out = Value::array();
    for (double d : {r.origin.x, r.origin.y, r.size.width, r.size.height}) out.push(number(d));
    return out;
}

// An empty string becomes nil, so in the output an empty title and a missing one look the same.
Value text(const std::string& s) { return s.empty() ? Value() : Value(s); }
Value text(const std::optional<std::string>& s) { return s ? text(*s) : Value(); }

Value color(const std::shared_ptr<NSColor>& c) {
    if (!c) return Value();
    Value out = Value::array();
    for (double d : {c->redComponent(), c->greenComponent(), c->blueComponent(), c->alphaComponent()}) out.push(number(d));
    return out;
}

Value links(const NSTextView& view) {
    Value out = Value::array();
    // Link ranges are applied in UTF-16 units, so the text is cut in that form and each piece
    // converted back. An emoji before a link takes two units but four UTF-8 bytes, which would
    // shift a cut made in the UTF-8 string.
    const std::u16string all = to_utf16(view.string());
    for (const auto& [range, target] : view.links()) {
        // substr throws when the start lies past the end, so such a range is skipped. A length
        // that runs past the end is merely clamped.
        if (range.location > all.size()) continue;
        out.push(Value(to_utf8(std::u16string_view(all).substr(range.location, range.length))));
    }
    return out;
}

Value columns(const NSTableView& table) {
    Value out = Value::array();
    for (const auto& column : table.tableColumns()) {
        out.push(Value::dictionary({{"id", text(column->identifier())},
                                    {"title", text(column->title())},
                                    {"width", number(column->width())},
                                    {"min_width", number(column->minWidth())},
                                    {"editable", column->isEditable()},
                                    {"resizing_mask", static_cast<long long>(column->resizingMask())}}));
    }
    return out;
}

Value rows(NSTableView& table) {
    Value out = Value::array();
    for (NSInteger row = 0; row < table.numberOfRows(); ++row) {
        Value cells = Value::array();
        for (NSInteger column = 0; column < table.numberOfColumns(); ++column) {
            auto cell = table.preparedCellAtColumn_row(column, row);
            // A missing cell still adds an empty string, so a text's position in the row matches
            // its column's position in "columns".
            cells.push(Value(cell ? cell->stringValue() : std::string()));
        }
        out.push(cells);
    }
    return out;
}

}  // namespace

Value describe_view(const std::shared_ptr<NSView>& view) {
    const Value id = DR::dezize_riv_id(Value(std::static_pointer_cast<platform::Object>(view)));
    Value out = Value::dictionary({{"class", view->isa().name()},
                                   {"id", id.is_symbol() ? Value(id.as_symbol().name) : Value()},
                                   {"frame", rect(view->frame())},
                                   {"flipped", view->isFlipped()},
                                   {"hidden", view->isHidden()},
                                   {"tooltip", text(view->toolTip())}});
    // These casts are separate tests, not an else chain, because one view can match several: a
    // button gets "enabled" here and its own keys below. A view of another kind lacks the key
    // altogether, which differs from a key holding nil.
    if (auto control = std::dynamic_pointer_cast<NSControl>(view)) out.set("enabled", control->isEnabled());
    if (auto button = std::dynamic_pointer_cast<NSButton>(view)) {
        out.set("title", text(button->title()));
        out.set("bezel_style", static_cast<long long>(button->bezelStyle()));
        out.set("button_type", static_cast<long long>(button->buttonType()));
    }
    if (auto field = std::dynamic_pointer_cast<NSTextField>(view)) {
        out.set("string", text(field->stringValue()));
        out.set("placeholder", text(field->placeholderString()));
        out.set("bezeled", field->isBezeled());
        out.set("draws_background", field->drawsBackground());
        out.set("editable", field->isEditable());
        out.set("selectable", field->isSelectable());
        out.set("text_color", color(field->textColor()));
        out.set("alignment", static_cast<long long>(field->alignment()));
    }
    if (auto text_view = std::dynamic_pointer_cast<NSTextView>(view)) {
        out.set("string", text(text_view->string()));
        out.set("draws_background", text_view->drawsBackground());
        out.set("editable", text_view->isEditable());
        out.set("selectable", text_view->isSelectable());
        out.set("text_color", color(text_view->textColor()));
        out.set("alignment", static_cast<long long>(text_view->alignment()));
        out.set("links", links(*text_view));
    }
    if (auto box = std::dynamic_pointer_cast<NSBox>(view)) out.set("title", text(box->title()));
    if (auto table = std::dynamic_pointer_cast<NSTableView>(view)) {
        out.set("row_height", number(table->rowHeight()));
        out.set("alternating_rows", table->usesAlternatingRowBackgroundColors());
        out.set("columns", columns(*table));
        out.set("rows", rows(*table));
    }
    if (auto scroll = std::dynamic_pointer_cast<NSScrollView>(view))
        out.set("has_vertical_scroller", scroll->hasVerticalScroller());
    Value subviews = Value::array();
    // Recurses depth first and keeps the order of the subviews; a view without any gets an empty
    // array, which ends the descent.
    for (const auto& subview : view->subviews()) subviews.push(describe_view(subview));
    out.set("subviews", subviews);
    return out;
}

Value describe_window(const std::shared_ptr<NSWindow>& window) {
    auto parent = window->sheetParent();
    return Value::dictionary({{"title", Value(window->title())},
                              {"frame", rect(window->frame())},
                              {"content_rect", rect(window->contentRectForFrameRect(window->frame()))},
                              {"style_mask", static_cast<long long>(window->styleMask())},
                              {"released_when_closed", window->isReleasedWhenClosed()},
                              {"sheet_of", parent ? Value(parent->title()) : Value()},
                              {"content", window->contentView() ? describe_view(window->contentView()) : Value()}});
}

Value describe_windows() {
    Value windows = Value::array();
    for (const auto& window : NSWindow::windows()) {
        // Pending layout is done before the frames are read, otherwise they could be those from
        // before the last change.
        window->layoutIfNeeded();
        windows.push(describe_window(window));
    }
    return Value::dictionary({{"windows", windows}});
}

namespace {

bool write_json(const Value& description, std::ostream& out, std::ostream& err) {
    auto text = platform::json::dump(description, 2);
    // On failure nothing has been written to the output yet, so a reader gets either the whole
    // document or none.
    if (!text) {
        err << "Tessaly: the windows cannot be described: " << text.error() << "\n";
        return false;
    }
    out << *text << "\n";
    out.flush();
    return true;
}

}  // namespace

// Answers 0 only when act ran and returned true. A missing delegate, an editor that did not open
// and an act that returned false all give 1.
int with_windows_up(bool with_editor, double settle_seconds, const std::function<bool()>& act, std::ostream& err) {
    auto app = NSApp();
    auto delegate = platform::runtime::as<AppDelegate>(Value(app->delegate()));
    if (!delegate) {
        err << "Tessaly: the application has no delegate to launch\n";
        return 1;
    }
    app->finishLaunching();
    if (!with_editor) {
        if (settle_seconds > 0) platform::dispatch::RunLoop::main().run_for(settle_seconds);
        return act() ? 0 : 1;
    }

    auto controller = delegate->controller();
    auto editor = controller->edit_controller();
    // Shared with the timer, which may outlive this call: should the editor never run its modal
    // session (it failed to open, or threw), the timer fires in some later run of the loop, and
    // must then neither act on this frame's locals nor close a sheet it was not meant for.
    struct Watch {
        bool done = false;
        bool shown = false;
        bool live = true;
    };
    auto watch = std::make_shared<Watch>();
    struct Expire {
        std::shared_ptr<Watch> watch;
        // Runs on every way out, including an exception from the editor, so a late callback finds
        // live false before it touches act, which it holds only by reference.
        ~Expire() { watch->live = false; }
    } expire{watch};
    // Runs inside the sheet's modal run, once the editor is up.
    platform::dispatch::main_queue()->after(settle_seconds, [watch, editor, &act] {
        if (!watch->live) return;
        // Without a modal window act is skipped and both flags stay false, which the caller
        // reports below as an editor that did not open.
        watch->shown = NSApp()->modalWindow() != nullptr;
        if (watch->shown) watch->done = act();
        // The session must be ended from in here, since the send below waits for it. An editor
        // that does not answer "cancel:" has its modal run aborted instead.
        if (editor->responds_to("cancel:")) editor->send("cancel:", {Value()});
        else NSApp()->abortModal();
    });
    // Scheduled before this call because the call blocks for the whole session; the nil record
    // opens the editor on a new company.
    editor->send("edit:from:", {Value(), Value(std::static_pointer_cast<platform::Object>(controller))});
    if (!watch->shown) {
        err << "Tessaly: the company editor did not open\n";
        return 1;
    }
    return watch->done ? 0 : 1;
}

int run_describe_windows(bool with_editor, std::ostream& out, std::ostream& err) {
    // A settle time of 0 still suits the editor case, as the callback waits for the loop to turn
    // inside the sheet's session.
    return with_windows_up(with_editor, 0, [&] { return write_json(describe_windows(), out, err); }, err);
}

}  // namespace tessaly
