#include "tessaly/controllers/edit_controller.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "logkit/log.h"
#include "platform/appkit/alert.h"
#include "platform/appkit/application.h"
#include "platform/appkit/open_panel.h"
#include "platform/foundation/shaped_text.h"
#include "platform/foundation/text.h"
#include "platform/runtime/binding.h"
#include "platform/runtime/bindings.h"
#include "tessaly/components/text_fields/permissive_text_field.h"
#include "tessaly/components/text_fields/restricted_text_field.h"
#include "tessaly/components/text_fields/ship_to_text_field.h"
#include "tessaly/components/text_fields/sold_to_ship_to_text_field.h"
#include "tessaly/components/text_fields/subdomain_text_field.h"

namespace tessaly {

using models::Company;
using models::Companies;

using namespace platform::appkit;
using platform::Value;
namespace runtime = platform::runtime;

namespace {

// The keys a session writes into the record, in the order it writes them; every other key of
// an existing record is left as it was.
constexpr const char* kRecordKeys[] = {"AppleID", "SoldTo",   "ShipTo", "Key",      "Diagnostics",
                                       "key_file", "cert_file", "plist", "companies"};

// What a subdomain row made by "+" holds until the administrator types over it.
Value new_subdomain_row() {
    return Value::dictionary({{"Subdomain", "subdomain"}, {"APIKey", "key"}, {"Destination", "korvanemonitoring"}, {"Disabled", false}});
}

Value new_diagnostics() { return Value::dictionary({{"LastSuccess", ""}, {"LastRunTime", ""}, {"LastFailure", ""}}); }

// A record's value as the text a field shows: the empty text when the record has none.
std::string text_of(const Value& record, std::string_view key) {
    const Value* value = record.find(key);
    return value ? value->to_text() : std::string();
}

// Characters, not bytes: a value loaded from a record may hold any text.
std::size_t character_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Letter case as DNS ignores it: ASCII only, which is all a usable subdomain holds.
std::string lower_case(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool only_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

// The editor and its fields answer by name from the start, as the platform's classes do.
[[maybe_unused]] const bool classes_registered = (EditController::runtime_class(), SoldToShipToTextField::runtime_class(),
                                                  ShipToTextField::runtime_class(), SubdomainTextField::runtime_class(), true);

}  // namespace

const runtime::Class& EditController::runtime_class() {
    static const runtime::Class& cls =
        runtime::ClassBuilder<EditController>("EditController", &NSWindowController::runtime_class(),
                                              [] {
                                                  auto editor = std::make_shared<EditController>();
                                                  editor->init();
                                                  return std::static_pointer_cast<runtime::Object>(editor);
                                              })
            .method("init", &EditController::init)
            .method("edit:from:", &EditController::editFrom)
            .method("wasCancelled", &EditController::wasCancelled)
            .method("done:", &EditController::done)
            .method("cancel:", &EditController::cancel)
            .method("windowShouldClose:", &EditController::windowShouldClose)
            .method("validate", &EditController::validate)
            .method("companies_dict", &EditController::companies_dict)
            .method("copy_and_strip_hash:", [](EditController&, const Value& d) { return copy_and_strip_hash(d); })
            .method("setup_subdomains", &EditController::setup_subdomains)
            .method("setup_columns", &EditController::setup_columns)
            .method("add:", &EditController::add)
            .method("remove:", &EditController::remove)
            .method("tableView:dataCellForTableColumn:row:", &EditController::tableView_dataCellForTableColumn_row)
            .method("select_or_deselect:", &EditController::select_or_deselect)
            .method("select_cert_file:", &EditController::select_cert_file)
            .method("select_key_file:", &EditController::select_key_file)
            .method("update_key_cert_button_titles", [](EditController& e) { e.update_key_cert_button_titles(); })
            .method("update_key_cert_button_titles:", &EditController::update_key_cert_button_titles)
            // The end of a cell's editing needs nothing of the editor: OK reads the rows.
            .method("controlTextDidEndEditing:", [](EditController&, const Value&) {})
            .build();
    return cls;
}

void register_editor_classes() {
    EditController::runtime_class();
    EditLayout::runtime_class();
    PermissiveTextField::runtime_class();
    SoldToShipToTextField::runtime_class();
    ShipToTextField::runtime_class();
    RestrictedTextField::runtime_class();
    SubdomainTextField::runtime_class();
}

// ---------------------------------------------------------------- construction

std::shared_ptr<EditController> EditController::init() {
    auto me = std::static_pointer_cast<EditController>(self());
    if (edit_layout_) return me;
    edit_layout_ = runtime::make<EditLayout>();
    setWindow(edit_layout_->window());
    EditLayout& layout = *edit_layout_;

    auto wire = [&me](const std::shared_ptr<NSButton>& button, const char* action) {
        button->setTarget(me);
        button->setAction(action);
    };
    select_key_file_button_ = layout.get<NSButton>("select_key_file");
    wire(select_key_file_button_, "select_key_file:");
    select_cert_file_button_ = layout.get<NSButton>("select_cert_file");
    wire(select_cert_file_button_, "select_cert_file:");
    cancel_button_ = layout.get<NSButton>("cancel_button");
    wire(cancel_button_, "cancel:");
    done_button_ = layout.get<NSButton>("done_button");
    wire(done_button_, "done:");

    apple_id_ = layout.get<NSTextField>("apple_id");
    sold_to_ = layout.get<NSTextField>("sold_to");
    ship_to_ = layout.get<NSTextField>("ship_to");
    key_ = layout.get<NSTextField>("key");
    table_view_ = layout.get<NSTableView>("table_view");
    table_view_->setDelegate(me);

    content_array_ = runtime::make<NSArrayController>();

    remove_button_ = layout.get<NSButton>("remove_button");
    wire(remove_button_, "remove:");
    add_button_ = layout.get<NSButton>("add_button");
    wire(add_button_, "add:");

    validation_errors_ = layout.get<NSTextField>("validation_errors");
    help_text_ = layout.get<NSTextView>("help_text");
    help_text_->setAlignment(NSCenterTextAlignment);
    help_text_->checkTextInDocument();

    // The Tab order: the settings from the top, the subdomains with their buttons and the
    // help line's link, then the sheet's buttons, and round again: every control of the sheet
    // can be reached from the keyboard.
    const std::shared_ptr<NSView> chain[] = {sold_to_,     ship_to_,       apple_id_,     select_cert_file_button_,
                                             select_key_file_button_, key_, table_view_, add_button_,
                                             remove_button_, help_text_,   cancel_button_, done_button_,
                                             sold_to_};
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) chain[i]->setNextKeyView(chain[i + 1]);

    window()->setInitialFirstResponder(sold_to_);
    // The close box asks the editor first (windowShouldClose:), so that it counts as Cancel.
    window()->setDelegate(me);
    return me;
}

// ---------------------------------------------------------------- the session

Value EditController::editFrom(const Value& record, const std::shared_ptr<NSWindowController>& owner) {
    if (!record.is_nil() && !record.is_dictionary())
        throw std::invalid_argument("the company editor takes a company record dictionary or nil, not " +
                                    platform::printed(record, 200));
    init();
    auto sheet = window();
    if (sheet->isVisible() && NSApp()->modalWindow() == sheet) throw std::logic_error("the company editor is already open");

    cancelled_ = false;
    accepted_ = false;
    show_validation_errors("");
    sheet->setInitialFirstResponder(sold_to_);
    // A cell left being edited when the last session was cancelled holds that session's text.
    table_view_->abortEditing();

    if (record.is_dictionary())
        begin_existing(record);
    else
        begin_new();
    // Every session starts typing in Sold-To, whatever had the focus when the last one ended.
    sheet->makeFirstResponder(sold_to_);

    auto parent = owner ? owner->window() : nullptr;
    if (parent) NSApp()->beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo(sheet, parent, nullptr, std::nullopt, Value());
    NSApp()->runModalForWindow(sheet);
    if (parent) NSApp()->endSheet(sheet);
    sheet->orderOut(Value(self()));

    // Only OK with valid input counts as accepted; a session that ended any other way (Cancel,
    // the close box, its window taken away) saves nothing.
    if (!accepted_) cancelled_ = true;
    if (record_.is_dictionary()) {
        if (accepted_) merge_record_keys(record_);
        return record_;
    }
    return saved_fields_;
}

void EditController::merge_record_keys(Value& into) const {
    for (const char* key : kRecordKeys)
        if (const Value* value = saved_fields_.find(key)) into.set(key, *value);
}

Value EditController::accepted_record() const {
    if (!record_.is_dictionary()) return saved_fields_;
    // The caller's dictionary changes only once the session ends accepted.
    Value record = record_.copy();
    merge_record_keys(record);
    return record;
}

void EditController::begin_existing(const Value& record) {
    done_button_->setTitle("Save");
    record_ = record;
    saved_fields_ = record.deep_copy();
    original_sold_to_ = platform::trim(text_of(record, "SoldTo"));
    apple_id_->setStringValue(text_of(saved_fields_, "AppleID"));
    sold_to_->setStringValue(text_of(saved_fields_, "SoldTo"));
    std::string ship_to = text_of(saved_fields_, "ShipTo");
    ship_to_->setStringValue(ship_to.empty() ? text_of(saved_fields_, "SoldTo") : ship_to);
    key_->setStringValue(text_of(saved_fields_, "Key"));
    cert_file_ = "pfx";
    key_file_ = "pfx";
    update_key_cert_button_titles(saved_fields_);
    // A record the agent has not run for yet may have none, and keeps none: the agent may
    // write the first while the sheet is up.
    diagnostics_ = saved_fields_.get("Diagnostics");
    setup_subdomains();
}

void EditController::begin_new() {
    content_array_->setContent(Value());
    setup_columns();
    done_button_->setTitle("Add");
    for (const auto& field : {apple_id_, sold_to_, ship_to_, key_}) field->setStringValue("");
    cert_file_.clear();
    key_file_.clear();
    update_key_cert_button_titles();
    diagnostics_ = new_diagnostics();
    record_ = Value();
    saved_fields_ = Value();
    original_sold_to_.clear();
}

void EditController::done(const Value&) {
    // Ends the editing of a cell, so that its text is in the row before the rows are read.
    table_view_->deselectAll();
    std::vector<std::string> errors = validate();
    if (!errors.empty()) {
        Log::debug("Validation failed");
        show_validation_errors("The following fields have errors: " + joined(errors, ", "));
    }
    assemble_record();
    if (!errors.empty()) return;
    // A save that fails keeps the sheet up with everything typed; the saver has said why.
    if (saver_ && !saver_(accepted_record(), chosen_files())) return;
    accepted_ = true;
    NSApp()->stopModal();
}

void EditController::show_validation_errors(const std::string& text) {
    validation_errors_->setStringValue(text);
    edit_layout_->fit_validation_errors();
}

bool EditController::cancel(const Value&) {
    NSApp()->stopModal();
    cancelled_ = true;
    return true;
}

bool EditController::windowShouldClose(const Value& sender) {
    if (NSApp()->modalWindow() != window()) return true;
    // The session orders the window out itself when it ends.
    cancel(sender);
    return false;
}

void EditController::assemble_record() {
    if (saved_fields_.is_nil()) saved_fields_ = Value::dictionary();
    const std::string sold_to = platform::trim(sold_to_->stringValue());
    const Value values[] = {
        platform::trim(apple_id_->stringValue()),
        sold_to,
        platform::trim(ship_to_->stringValue()),
        key_->stringValue(),
        diagnostics_,
        key_file_,
        cert_file_,
        Companies::COMPANIES_FOLDER() + "/" + sold_to + "/" + sold_to + ".plist",
        companies_dict(),
    };
    static_assert(std::size(values) == std::size(kRecordKeys));
    for (std::size_t i = 0; i < std::size(kRecordKeys); ++i)
        if (!values[i].is_nil()) saved_fields_.set(kRecordKeys[i], values[i]);
}

// ---------------------------------------------------------------- validation

std::vector<std::string> EditController::validate() const {
    const std::string apple_id = apple_id_->stringValue();
    const std::string sold_to = sold_to_->stringValue();
    const std::string ship_to = ship_to_->stringValue();
    const std::size_t sold_to_length = character_count(sold_to);
    const std::size_t ship_to_length = character_count(ship_to);
    std::vector<std::string> errors;

    if (apple_id.empty()) errors.emplace_back("An Apple ID must be entered");
    if (sold_to.empty()) errors.emplace_back("Sold To must be entered");
    if (!sold_to.empty() && sold_to_length != 10) errors.emplace_back("Sold To must be exactly 10 characters.");
    if (ship_to.empty()) errors.emplace_back("Ship To must be entered");
    if (!ship_to.empty() && ship_to_length != 10) errors.emplace_back("Ship To must be exactly 10 characters.");
    if (sold_to_length != 10) {
        Log::debug("Sold-To " + std::to_string(sold_to_length) + " digits instead of 10");
        errors.emplace_back("Sold-To number must be 10 digits");
    }
    // An empty text already has its two messages; a sign counts as a character like any other.
    if (!sold_to.empty() && !only_digits(sold_to)) {
        if (Log::is_logging("debug")) Log::debug("Sold to string value: " + platform::excerpt(sold_to));
        errors.emplace_back("Sold-To can only contain numbers");
    }
    if (ship_to_length != 10) {
        Log::debug("Ship-To is " + std::to_string(ship_to_length) + " digits long, and should be 10");
        errors.emplace_back("Ship-To number must be 10 digits");
    }
    if (!ship_to.empty() && !only_digits(ship_to)) {
        if (Log::is_logging("debug")) Log::debug("Ship to string value: " + platform::excerpt(ship_to));
        errors.emplace_back("Ship-To can only contain numbers");
    }
    if (cert_file_.empty()) errors.emplace_back("A Certificate must be selected");
    if (key_file_.empty()) errors.emplace_back("A Private Key must be selected");
    if (content_array_->arranged_count() == 0) errors.emplace_back("You must enter at least one subdomain.");
    for (auto& problem : subdomain_problems()) errors.push_back(std::move(problem));

    // The Sold-To number names the company's folder and record file: saving an existing
    // company under another number would write into another company's record, and creating
    // one under a number in use would replace that company.
    if (record_.is_dictionary()) {
        if (platform::trim(sold_to) != original_sold_to_)
            errors.emplace_back("The Sold-To number of an existing company cannot be changed.");
    } else if (companies_.find_by_sold_to(Value(sold_to))) {
        errors.emplace_back("A company with this Sold-To number already exists.");
    }
    if (auto problem = certificate_problem()) errors.push_back(*problem);
    return errors;
}

// What the agent could not serve: a subdomain that is no DNS label is skipped on every run,
// and two that differ only in letter case are one dashboard to DNS, served twice.
std::vector<std::string> EditController::subdomain_problems() const {
    std::vector<std::string> problems, seen;
    for (const Value& row : content_array_->arrangedObjects().items()) {
        if (!row.is_dictionary()) continue;
        // As OK stores it: the entry's key is the trimmed text.
        const std::string subdomain = platform::trim(row.get("Subdomain").to_text());
        if (std::find(seen.begin(), seen.end(), subdomain) != seen.end()) continue;  // one entry
        const std::string shown = platform::quoted(subdomain);
        if (!Company::usable_subdomain(subdomain)) {
            Log::debug("Subdomain string value: " + shown);
            problems.push_back("Subdomain " + shown + " must be 1 to 63 letters, numbers or hyphens, with no hyphen first or last");
        } else {
            for (const std::string& earlier : seen) {
                if (lower_case(earlier) != lower_case(subdomain)) continue;
                problems.push_back("Subdomains " + platform::quoted(earlier) + " and " + shown + " differ only in letter case");
                break;
            }
        }
        seen.push_back(subdomain);
    }
    return problems;
}

// ---------------------------------------------------------------- the record's subdomains

Value EditController::companies_dict() const {
    // One entry per trimmed subdomain, the last row's, at the first row's place. An entry left
    // untouched keeps its key and values as the record holds them (a converted record's
    // " acme ", another letter case): trimmed, it would count as removed and added anew, and
    // its save would drop what the agent wrote into it meanwhile.
    struct Entry {
        std::string subdomain, key;
        Value settings;
    };
    std::vector<Entry> entries;
    for (const Value& row : content_array_->arrangedObjects().items()) {
        if (!row.is_dictionary()) continue;
        Value stripped = copy_and_strip_hash(row);
        Entry entry{stripped.get("Subdomain").to_text(), {}, stripped};
        entry.key = entry.subdomain;
        if (auto key = untouched_entry(row)) {
            entry.key = *key;
            entry.settings = row;
        }
        auto same = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.subdomain == entry.subdomain; });
        if (same == entries.end())
            entries.push_back(std::move(entry));
        else
            *same = std::move(entry);
    }
    Value out = Value::dictionary();
    for (const Entry& entry : entries) out.set(entry.key, entry.settings);
    return out;
}

std::optional<std::string> EditController::untouched_entry(const Value& row) const {
    auto shown = std::find_if(shown_rows_.begin(), shown_rows_.end(), [&](const auto& r) { return r.first.identical(row); });
    if (shown == shown_rows_.end() || !record_.is_dictionary()) return std::nullopt;
    const Value entries = record_.get("companies");
    const Value* entry = entries.is_dictionary() ? entries.find(shown->second) : nullptr;
    if (!entry || !(*entry == row)) return std::nullopt;
    return shown->second;
}

Value EditController::copy_and_strip_hash(const Value& dictionary) {
    if (!dictionary.is_dictionary())
        throw std::invalid_argument("copy_and_strip_hash takes a dictionary, not " + platform::printed(dictionary, 200));
    Value out = Value::dictionary();
    for (const auto& [key, value] : dictionary.entries())
        out.set(platform::trim(key), value.is_string() ? Value(platform::trim(value.as_string())) : value);
    return out;
}

// ---------------------------------------------------------------- the subdomain table

void EditController::setup_subdomains() {
    content_array_->setContent(Value());
    shown_rows_.clear();
    Value companies = saved_fields_.is_dictionary() ? saved_fields_.get("companies") : Value();
    if (companies.is_dictionary()) {
        for (const auto& [subdomain, settings] : companies.entries()) {
            if (settings.is_dictionary()) {
                content_array_->addObject(settings);
                shown_rows_.emplace_back(settings, subdomain);
            } else
                Log::warn("The subdomain entry " + platform::excerpt(subdomain) +
                          " is no dictionary of settings; the editor leaves it out");
        }
    } else if (!companies.is_nil()) {
        Log::warn("The record's subdomains are no dictionary; the editor shows none");
    }
    setup_columns();
}

void EditController::setup_columns() {
    static constexpr std::pair<const char*, const char*> bindings[] = {
        {"subdomain", "arrangedObjects.Subdomain"},
        {"api_key", "arrangedObjects.APIKey"},
        {"disabled", "arrangedObjects.Disabled"},
    };
    for (const auto& [identifier, key_path] : bindings) {
        auto column = table_view_->tableColumnWithIdentifier(identifier);
        if (!column) continue;
        runtime::bind_toObject_withKeyPath_options(*column, "value", content_array_, key_path, Value());
    }
}

void EditController::add(const Value&) {
    content_array_->addObject(new_subdomain_row());
    table_view_->reloadData();
    NSInteger rows = table_view_->numberOfRows();
    if (rows <= 0) return;
    table_view_->scrollRowToVisible(rows - 1);
    // The subdomain's text is selected, so the administrator types over the placeholder.
    table_view_->editColumn_row_withEvent_select(0, rows - 1, Value(), true);
}

void EditController::remove(const Value&) {
    const NSUInteger index = content_array_->selectionIndex();
    if (index >= content_array_->arranged_count()) return;  // nothing selected
    Value row = content_array_->arranged_object(index);
    auto alert = runtime::make<NSAlert>();
    alert->setMessageText("Are you sure you want to delete the " + platform::excerpt(row.get("Subdomain").to_text()) +
                          " subdomain?");
    alert->addButtonWithTitle("Delete");
    alert->addButtonWithTitle("Cancel");
    alert->setAlertStyle(NSWarningAlertStyle);
    if (alert->runModal() == NSAlertFirstButtonReturn) {
        if (Log::is_logging("info")) Log::info("Removing " + platform::printed(row));
        content_array_->removeObjectAtArrangedObjectIndex(index);
        table_view_->reloadData();
    } else {
        Log::debug("Canceled");
    }
}

Value EditController::tableView_dataCellForTableColumn_row(const std::shared_ptr<NSTableView>&,
                                                           const std::shared_ptr<NSTableColumn>& column, NSInteger) {
    if (!column) return Value();
    if (column->identifier() == "disabled") {
        auto box = runtime::make<NSButtonCell>();
        box->setButtonType(NSSwitchButton);
        box->setTitle("");
        box->setTarget(self());
        box->setAction("select_or_deselect:");
        return Value(box);
    }
    return Value(column->dataCell());
}

Value EditController::select_or_deselect(const Value& sender) {
    auto table = runtime::as<NSTableView>(sender);
    if (!table) return Value();
    // The clicked row: the table selects it before the box's action comes, but a click that
    // does not select still names its row here.
    NSInteger row = table->clickedRow() >= 0 ? table->clickedRow() : table->selectedRow();
    if (row < 0 || static_cast<std::size_t>(row) >= content_array_->arranged_count()) return Value();
    Value settings = content_array_->arranged_object(static_cast<std::size_t>(row));
    if (!settings.is_dictionary()) return Value();
    bool disabled = !runtime::from_value<bool>(settings.get("Disabled"));
    settings.set("Disabled", disabled);
    return Value(disabled);
}

// ---------------------------------------------------------------- certificate and key files

Value EditController::choose_file(std::vector<std::string> types, std::string& marker) {
    auto panel = NSOpenPanel::openPanel();
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(false);
    panel->setAllowsMultipleSelection(false);
    panel->setAllowedFileTypes(std::move(types));
    if (panel->runModal() != NSOKButton || panel->filenames().empty()) return Value();
    marker = panel->filenames().front();
    return Value(marker);
}

Value EditController::select_cert_file(const Value&) { return choose_file({"pem", "crt"}, cert_file_); }

Value EditController::select_key_file(const Value&) { return choose_file({"key", "pem"}, key_file_); }

void EditController::update_key_cert_button_titles(const Value& record) {
    // Both buttons follow the certificate: a company that has one was given its key with it.
    const char* title = !record.is_nil() && Companies::cert_valid(record).truthy() ? "Uploaded" : "Upload";
    select_cert_file_button_->setTitle(title);
    select_key_file_button_->setTitle(title);
}

}  // namespace tessaly
