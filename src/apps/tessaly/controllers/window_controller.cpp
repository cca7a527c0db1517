#include "tessaly/controllers/window_controller.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "logkit/log.h"
#include "platform/appkit/application.h"
#include "platform/appkit/font.h"
#include "platform/services/task.h"
#include "platform/services/workspace.h"
#include "platform/foundation/error.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/shaped_text.h"
#include "platform/foundation/text.h"
#include "platform/runtime/binding.h"
#include "platform/runtime/bindings.h"
#include "tessaly/classes.h"
#include "tessaly/controllers/edit_controller.h"
#include "tessaly/platform/auth_rights.h"

namespace tessaly {

using models::Company;
using models::Companies;

using namespace platform::appkit;
using namespace platform::services;
using platform::Value;
namespace runtime = platform::runtime;

namespace {

// The table's columns: each one's key path into a company's record (what the table shows of
// it is all it keeps) and the value transformer of what it shows.
struct Column {
    const char* id;
    const char* key_path;
    const char* transformer;
};
constexpr Column kColumns[] = {{"apple_id", "AppleID", nullptr},
                               {"sold_to", "SoldTo", nullptr},
                               {"last_success", "Diagnostics.LastSuccess", "DateValueTransformer"}};

std::vector<std::string> shown_key_paths() {
    std::vector<std::string> paths;
    for (const Column& column : kColumns) paths.emplace_back(column.key_path);
    return paths;
}

}  // namespace

const runtime::Class& WindowController::runtime_class() {
    static const runtime::Class& cls =
        runtime::ClassBuilder<WindowController>("WindowController", NSWindowController::runtime_class())
            .method("init", &WindowController::init)
            .method("inspect:", &WindowController::inspect)
            .method("add:", &WindowController::add)
            .method("remove:", &WindowController::remove)
            .method("run:", &WindowController::run)
            .method("uninstall:", &WindowController::uninstall)
            .method("refresh_table", &WindowController::refresh_table)
            .method("refresh_table_soon", &WindowController::refresh_table_soon)
            .method("authorizationViewDidAuthorize:", &WindowController::authorizationViewDidAuthorize)
            .method("authorizationViewDidDeauthorize:", &WindowController::authorizationViewDidDeauthorize)
            .method("authorizationViewShouldAuthorize:", &WindowController::authorizationViewShouldAuthorize)
            .method("authorizationViewDidNotAuthorize:", &WindowController::authorizationViewDidNotAuthorize)
            .build();
    return cls;
}

template <class T>
std::shared_ptr<T> WindowController::element(const char* id) {
    auto found = layout_->get<T>(id);
    if (!found) throw std::logic_error(std::string("the status window has no element ") + id);
    return found;
}

std::shared_ptr<WindowController> WindowController::init() {
    register_classes();
    auto self = std::static_pointer_cast<WindowController>(this->self());
    layout_ = runtime::make<WindowLayout>();
    setWindow(layout_->window());

    read_cache_ = Companies::Cache(shown_key_paths());
    all_companies_ = companies_.all(read_cache_);
    last_refresh_ = platform::dispatch::now();
    content_array_ = runtime::make<NSArrayController>();
    // Only the person selects a company, and only they take it back: rows read again are not
    // selected, and removing the selected one selects no other, so that "-" never stands
    // for a company nobody chose.
    content_array_->setSelectsInsertedObjects(false);
    content_array_->setAvoidsEmptySelection(false);
    // Worth its text only when someone reads it: with a thousand companies it is long.
    if (Log::is_logging("debug")) {
        std::string text;
        for (const auto& company : all_companies_)
            text += (text.empty() ? "#<" : ", #<") + company->class_name() + " " + platform::printed(company->to_h()) + ">";
        Log::debug("All companies: [" + text + "]");
    }
    fill_table();

    run_button_ = element<NSButton>("run_button");
    run_button_->setTarget(self);
    run_button_->setAction("run:");
    remove_button_ = element<NSButton>("remove_button");
    remove_button_->setTarget(self);
    remove_button_->setAction("remove:");
    remove_button_->setNextKeyView(run_button_);
    add_button_ = element<NSButton>("add_button");
    add_button_->setTarget(self);
    add_button_->setAction("add:");

    table_view_ = element<NSTableView>("table_view");
    window()->setInitialFirstResponder(table_view_);

    auto font = NSFont::userFontOfSize(13);
    above_notes_ = element<NSTextView>("above_notes");
    // Marks the notes' web addresses as links, which the layout's detection settings allow.
    above_notes_->checkTextInDocument();
    above_notes_->setFont(font);

    auth_view_ = AuthRights::assignRights(element<SFAuthorizationView>("auth_view"));
    auth_view_->setDelegate(self);
    auth_view_->updateStatus();

    // The whole Tab order, so that every control can be reached from the keyboard: the
    // companies, their buttons, "Update Now" (after "-", as above), the padlock, the notes'
    // links, and round to the companies again.
    table_view_->setNextKeyView(add_button_);
    add_button_->setNextKeyView(remove_button_);
    run_button_->setNextKeyView(auth_view_);
    auth_view_->setNextKeyView(above_notes_);
    above_notes_->setNextKeyView(table_view_);
    run_status_ = element<NSTextField>("run_status");

    setup_binding();
    start_watching();
    check_authorization();
    return self;
}

void WindowController::fill_table() {
    Value rows = Value::array();
    rows.reserve(all_companies_.size());
    for (const auto& company : all_companies_) rows.push(company->to_h());
    // One change for the whole list, not one per company (each of which the table would
    // follow).
    content_array_->addObjects(rows);
}

namespace {

std::string sold_to_of(const Value& record) {
    const Value sold_to = record.is_dictionary() ? record.get("SoldTo") : Value();
    return sold_to.is_nil() ? std::string() : platform::trim(sold_to.to_text());
}

}  // namespace

std::string WindowController::selected_sold_to() const {
    const NSUInteger index = content_array_->selectionIndex();
    return index < content_array_->arranged_count() ? sold_to_of(content_array_->arranged_object(index)) : std::string();
}

void WindowController::select_company(const std::string& sold_to) {
    NSUInteger found = static_cast<NSUInteger>(NSNotFound);
    for (std::size_t i = 0; !sold_to.empty() && i < content_array_->arranged_count(); ++i)
        if (sold_to_of(content_array_->arranged_object(i)) == sold_to) {
            found = i;
            break;
        }
    content_array_->setSelectionIndex(found);
    if (found != static_cast<NSUInteger>(NSNotFound)) table_view_->scrollRowToVisible(static_cast<NSInteger>(found));
}

void WindowController::setup_columns() {
    const auto bind = [this](const char* column, const char* key_path, const Value& options = Value()) {
        auto found = table_view_->tableColumnWithIdentifier(column);
        if (!found) throw std::logic_error(std::string("the company table has no column ") + column);
        runtime::bind_toObject_withKeyPath_options(*found, "value", content_array_, key_path, options);
    };
    for (const Column& column : kColumns)
        bind(column.id, (std::string("arrangedObjects.") + column.key_path).c_str(),
             column.transformer ? Value::dictionary({{runtime::NSValueTransformerNameBindingOption, column.transformer}})
                                : Value());
}

void WindowController::setup_binding() {
    setup_columns();
    const Value options = Value::dictionary({{runtime::NSSelectorNameBindingOption, "inspect:"},
                                             {runtime::NSConditionallySetsHiddenBindingOption, true},
                                             {runtime::NSRaisesForNotApplicableKeysBindingOption, true}});
    runtime::bind_toObject_withKeyPath_options(*table_view_, "doubleClickArgument", content_array_, "selectedObjects", options);
    runtime::bind_toObject_withKeyPath_options(*table_view_, "doubleClickTarget", self(), "self", options);
    bind_buttons();
}

// ---------------------------------------------------------------- actions

runtime::Ref WindowController::edit_controller() {
    if (!edit_controller_) edit_controller_ = runtime::make<EditController>();
    return edit_controller_;
}

bool WindowController::edit(const Value& row) {
    auto editor = edit_controller();
    Value record = row;
    if (row.is_dictionary()) {
        // The editor writes into the record it is given; the table shows it as on disk again
        // at the next refresh, and a refresh during the session must not hand it back unread.
        read_cache_.forget(row);
        // The table keeps only what it shows of each company: the editor gets the whole
        // record, as it is on disk now.
        Company company(row);
        std::string why = "its record could not be read again", unread;
        bool read = false;
        try {
            read = company.reload(&unread);
        } catch (const std::exception& e) {
            unread = platform::cause_of(e);
        }
        if (!unread.empty()) why += ": " + unread;
        if (!read) {
            Log::warn("Could not open company " + sold_to_of(row) + ": " + why);
            return true;  // the table is read again, and says why
        }
        record = company.to_h();
    }
    // What the administrator changes is told from the record as the editor shows it.
    const Value opened = record.is_dictionary() ? record.deep_copy() : Value();
    const auto save = [this, opened](const Value& edited, const Company::ChosenFiles& chosen) {
        const Company::Outcome outcome = companies_.save_edit(opened, edited, chosen);
        if (!outcome.success()) show_file_write_error_alert(outcome.cause());
        return outcome.success();
    };
    // Our own editor saves while its sheet is up, so that a failed save loses nothing typed;
    // another editor answering by name hands the record back to be saved here.
    auto own = std::dynamic_pointer_cast<EditController>(editor);
    if (own) own->set_saver(save);
    Value returned;
    try {
        returned = editor->send("edit:from:", {record, Value(self())});
    } catch (...) {
        if (own) own->set_saver({});
        throw;
    }
    if (own) own->set_saver({});
    if (editor->send("wasCancelled").truthy()) return false;
    if (!own) {
        // Such an editor hands back no chosen files: its record's markers are never opened.
        if (returned.is_dictionary())
            save(returned, {});
        else
            Log::warn("The company editor handed back no record; nothing is saved");
    }
    return true;
}

void WindowController::inspect(const Value& selected) {
    if (!is_authorized()) return;
    edit_controller();
    if (!selected.is_array() || selected.empty()) return;
    if (edit(selected.at(0))) refresh_table();
}

void WindowController::add(const Value&) {
    edit(Value());
    // Also after a cancel: the table and the watchers follow whatever is on disk now.
    refresh_table();
    restart_watching();
}

void WindowController::remove(const Value&) {
    const NSUInteger index = content_array_->selectionIndex();
    if (index >= content_array_->arranged_count()) return;  // no selection (NSNotFound) included
    // The company is taken before the question: a refresh while the alert is up (the minute
    // timer runs during it) replaces the rows, and the answer must still remove the company
    // the administrator was asked about.
    const Value record = content_array_->arranged_object(index);
    const std::string sold_to = selected_sold_to();
    if (sold_to.empty()) {
        Log::warn("The selected company has no Sold-To number; it cannot be removed");
        return;
    }

    auto alert = runtime::make<NSAlert>();
    alert->setAlertStyle(NSWarningAlertStyle);
    alert->setMessageText(REMOVE_WARNING);
    alert->addButtonWithTitle("Delete");
    alert->addButtonWithTitle("Cancel");
    if (alert->runModal() != NSAlertFirstButtonReturn) {
        Log::debug("Canceled");
        return;
    }
    Log::debug("Removing " + sold_to);
    companies_.remove(Value(sold_to));
    content_array_->removeObject(record);
    refresh_table();
    restart_watching();
}

void WindowController::run(const Value&) {
    auto task = runtime::make<NSTask>();
    task->setLaunchPath(platform::paths::vandrel_executable());
    task->setArguments({"--run", "--all"});
    try {
        task->launch();
    } catch (const TaskError& e) {
        Log::error(std::string("Update Now: the update agent could not be started: ") + e.what());
        show_agent_start_failure(platform::paths::vandrel_executable(), e.what());
        return;
    }
    // Nothing else may happen until the agent has ended, but the window goes on being drawn
    // (with the button disabled) and the table follows its saves; what a person does
    // meanwhile is dropped, except asking the run to stop (Escape, Ctrl+., Quit): the agent
    // then gets SIGTERM and stops as it does for the service manager, finishing the posts
    // under way. Its exit status and output are not looked at.
    run_button_->setEnabled(false);
    show_run_status(RUN_GOING_ON);
    NSApp()->run_busy_until([&task] { return !task->isRunning(); },
                            [&task, this] {
                                Log::warn("Update Now: stopping the update agent, as asked");
                                show_run_status(RUN_STOPPING);
                                task->terminate();
                            });
    show_run_status("");
    run_button_->setEnabled(true);
    refresh_table();
}

void WindowController::show_run_status(const std::string& text) {
    run_status_->setStringValue(text);
    run_status_->setHidden(text.empty());
}

void WindowController::uninstall(const Value&) {
    NSWorkspace::sharedWorkspace()->openURL(
        platform::URL::with_string(WindowLayoutStyles::setup_instructions_url() + "#removal"));
}

// ---------------------------------------------------------------- the table

void WindowController::refresh_table() {
    // What the folders reported until now is read here.
    if (pending_refresh_) platform::dispatch::RunLoop::main().cancel_timer(std::exchange(pending_refresh_, 0));
    const std::string selected = selected_sold_to();
    all_companies_ = companies_.all(read_cache_);
    last_refresh_ = platform::dispatch::now();
    ++refresh_count_;
    remove_table_entries();
    fill_table();
    table_view_->reloadData();
    select_company(selected);
}

void WindowController::refresh_table_soon() {
    if (pending_refresh_) return;
    const auto earliest = last_refresh_ + platform::dispatch::to_duration(CHANGE_COALESCING);
    const auto at = std::max(platform::dispatch::now(), earliest);
    std::weak_ptr<runtime::Object> weak = self();
    // In the default mode, as a delayed perform would run: not under the editor's or an
    // alert's session.
    pending_refresh_ = platform::dispatch::RunLoop::main().add_timer(
        at,
        [weak] {
            auto self = std::static_pointer_cast<WindowController>(weak.lock());
            if (!self) return;
            self->pending_refresh_ = 0;
            self->refresh_table();
        },
        platform::dispatch::kDefaultRunLoopMode);
}

void WindowController::remove_table_entries() {
    try {
        // By index: finding each object again would take a pass over the list per row.
        std::vector<NSUInteger> all(content_array_->arranged_count());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        content_array_->removeObjectsAtArrangedObjectIndexes(std::move(all));
    } catch (const std::exception&) {
        Log::debug("Removing table items failed");
    }
}

// ---------------------------------------------------------------- alerts

void WindowController::show_file_write_error_alert(const std::string& cause) {
    // The cause, as the store found it: no program of this system runs as root in the support
    // folder, so a change of owner is never the remedy.
    show_alert("Error:",
               "There was a problem saving your changes." +
                   (cause.empty() ? std::string(" The log says why.") : "\n\n" + cause),
               NSCriticalAlertStyle);
}

std::shared_ptr<NSAlert> WindowController::show_alert(const std::string& message, const std::optional<std::string>& informative,
                                                      NSInteger style) {
    auto alert = runtime::make<NSAlert>();
    alert->setAlertStyle(style);
    alert->setMessageText(message);
    if (informative) alert->setInformativeText(*informative);
    alert->runModal();
    return alert;
}

// ---------------------------------------------------------------- the padlock

bool WindowController::is_authorized() const {
    return auth_view_ && auth_view_->authorizationState() == SFAuthorizationViewUnlockedState;
}

void WindowController::check_authorization() {
    const bool open = is_authorized();
    add_button_->setEnabled(open);
    remove_button_->setEnabled(open);
    bind_buttons();
    run_button_->setEnabled(open);
}

void WindowController::bind_buttons() {
    if (is_authorized()) {
        const Value options = Value::dictionary({{runtime::NSRaisesForNotApplicableKeysBindingOption, true}});
        runtime::bind_toObject_withKeyPath_options(*add_button_, "enabled", content_array_, "canAdd", options);
        runtime::bind_toObject_withKeyPath_options(*remove_button_, "enabled", content_array_, "canRemove", options);
    } else {
        runtime::unbind(*add_button_, "enabled");
        runtime::unbind(*remove_button_, "enabled");
    }
}

void WindowController::authorizationViewDidAuthorize(const Value&) { check_authorization(); }

void WindowController::authorizationViewDidDeauthorize(const Value&) { check_authorization(); }

// ---------------------------------------------------------------- watching

Bramble::Reactor::TimerId WindowController::start_watching() {
    watchers_.clear();
    const std::string folder = Companies::COMPANIES_FOLDER() + "/";
    const auto watch = [this](const Value& paths) {
        auto watcher = runtime::make<FolderWatcher>();
        watchers_.push_back(watcher);
        watcher->setDelegate(self());
        watcher->startWatching(paths);
    };
    watch(Value(folder));
    // The folder of each company the table lists, never another folder: any member may put
    // thousands there, and the user's watches are few and shared with their other programs.
    // The timer below still finds companies that appear later. One watcher for all the company
    // folders: a watcher for each cost half a kilobyte per company.
    if (!all_companies_.empty()) {
        Value paths = Value::array();
        paths.reserve(all_companies_.size());
        for (const auto& company : all_companies_) paths.push(Value(company->folder_name()));
        watch(paths);
    }
    auto owner = std::static_pointer_cast<WindowController>(self());
    minute_timer_ = RC::add_periodic_timer(
        REFRESH_INTERVAL, Bramble::Block::with_owner(owner, [](WindowController& controller) { controller.refresh_table(); }));
    return *minute_timer_;
}

std::size_t WindowController::watched_folders() const {
    std::size_t count = 0;
    for (const auto& watcher : watchers_) count += watcher->folder_count();
    return count;
}

void WindowController::stop_watching() {
    for (const auto& watcher : watchers_) watcher->stopWatching();
    watchers_.clear();
    if (minute_timer_) RC::cancel_timer(*minute_timer_);
    minute_timer_.reset();
}

void WindowController::restart_watching() {
    stop_watching();
    start_watching();
}

}  // namespace tessaly
