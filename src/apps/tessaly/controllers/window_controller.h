// The status window's controller: the table of configured companies (GSX Apple ID, Sold-To,
// last successful run), the actions of the window (add, edit by double-click, remove,
// "Update Now", the maker's removal page), the padlock that an administrator opens before
// anything can change, and the watching that keeps the table fresh: every company folder
// and the companies folder are watched, and the table is read again every 60 seconds.
//
// Companies are read and written only through the store, and edited only in the company
// editor, which is made by the first add or edit and kept. Everything runs on the main
// thread; the editor's sessions and the alerts are modal. "Update Now" keeps the window drawn
// but takes no input (the application is busy) until the agent has ended, except the request
// to stop it (Escape, Ctrl+. or Quit), which ends the agent as SIGTERM does.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bramble/reactor/reactor.h"
#include "models/companies.h"
#include "platform/appkit/alert.h"
#include "platform/appkit/array_controller.h"
#include "platform/appkit/authorization_view.h"
#include "platform/appkit/control.h"
#include "platform/appkit/table_view.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/window_controller.h"
#include "platform/dispatch/run_loop.h"
#include "tessaly/layouts/window_layout.h"
#include "tessaly/platform/folder_watcher.h"

namespace tessaly {

using models::Company;
using models::Companies;

class WindowController : public platform::appkit::NSWindowController {
    TESSALY_RUNTIME_CLASS
public:
    static constexpr double REFRESH_INTERVAL = 60.0;
    // The agent saves a record or a certificate file many times a second while it runs, and
    // every refresh looks at every record file: the changes the folders report are taken together,
    // at most one refresh in this many seconds.
    static constexpr double CHANGE_COALESCING = 0.5;
    // Beside "Update Now" while the agent runs, and once it was asked to stop.
    static constexpr const char* RUN_GOING_ON = "Updating\xE2\x80\xA6 Press Esc to stop.";
    static constexpr const char* RUN_STOPPING = "Stopping the update\xE2\x80\xA6";
    static constexpr const char* REMOVE_WARNING =
        "Deleting this entry will destory its copies of related certificates. Are you sure you want to continue?";

    WindowController() = default;

    // Builds the window from its layout, reads the companies into the table, wires the
    // buttons, the double-click and the padlock, starts watching and sets the buttons that the
    // padlock governs. Answers the controller.
    std::shared_ptr<WindowController> init();
    void setup_binding();
    void setup_columns();

    // ---- actions
    // A double-click: edits the first of the selected companies, when the padlock is open.
    void inspect(const platform::Value& selected);
    void add(const platform::Value& sender = platform::Value());
    void remove(const platform::Value& sender = platform::Value());
    // "Update Now": runs the agent with --run --all and waits for it, the window drawn and
    // busy, the line beside the button saying so; a request to stop the wait sends the agent
    // SIGTERM. The table is read again when the agent has ended.
    void run(const platform::Value& sender = platform::Value());
    // Opens the maker's removal page; the application removes nothing itself.
    void uninstall(const platform::Value& sender = platform::Value());

    // ---- the table
    // Reads the companies again (those whose record files changed since the last read) and
    // replaces the rows. The company selected before (by its
    // Sold-To) stays selected and is scrolled to; when it is gone nothing is selected.
    void refresh_table();
    // A watched folder changed: refreshes at the next turn of the main loop, or, when the last
    // refresh was less than CHANGE_COALESCING ago, once that time is up; changes reported
    // meanwhile ride along.
    void refresh_table_soon();
    void remove_table_entries();

    // ---- alerts
    // "Error:", critical: the save failed, and `cause` (the store's words) says why.
    void show_file_write_error_alert(const std::string& cause = {});
    std::shared_ptr<platform::appkit::NSAlert> show_alert(
        const std::string& message, const std::optional<std::string>& informative = std::nullopt,
        platform::appkit::NSInteger style = platform::appkit::NSWarningAlertStyle);

    // ---- the padlock
    bool is_authorized() const;
    void check_authorization();
    void bind_buttons();
    void authorizationViewDidAuthorize(const platform::Value& view);
    void authorizationViewDidDeauthorize(const platform::Value& view);
    // Asked before the padlock asks polkit: only the administrators' group (and root) may go
    // on; anyone else is told, in an alert, whose the support folder is.
    bool authorizationViewShouldAuthorize(const platform::Value& view);
    // The padlock stayed locked: an alert and a log line say why.
    void authorizationViewDidNotAuthorize(const platform::Value& view);
    // "Update Now" found no agent it could start: an alert says where it looked.
    void show_agent_start_failure(const std::string& path, const std::string& why);

    // ---- watching
    // Watches the companies folder and each company folder in it, and starts the 60-second
    // refresh timer; answers the timer's id. Watching makes no folder (the application's start
    // made the support folder when it was missing and this user could): a companies folder
    // that does not exist leaves the table empty until the timer finds companies.
    Bramble::Reactor::TimerId start_watching();
    void stop_watching();
    void restart_watching();

    // ---- the editor: made on first use; a session runs by the names "edit:from:" and
    // "wasCancelled", so any editor class answering them can stand in
    platform::runtime::Ref edit_controller();
    void set_edit_controller(const platform::runtime::Ref& editor) { edit_controller_ = editor; }

    // ---- what tests and diagnostics read
    const std::shared_ptr<WindowLayout>& layout() const { return layout_; }
    const std::shared_ptr<platform::appkit::NSArrayController>& content_array() const { return content_array_; }
    const std::vector<std::shared_ptr<Company>>& all_companies() const { return all_companies_; }
    // The companies folder's watcher, then (with company folders) one for all of those.
    const std::vector<std::shared_ptr<FolderWatcher>>& watchers() const { return watchers_; }
    // How many folders the watchers watch.
    std::size_t watched_folders() const;
    std::optional<Bramble::Reactor::TimerId> minute_timer() const { return minute_timer_; }
    // What the table's reads keep between them (tests take files as settled sooner through it).
    Companies::Cache& read_cache() { return read_cache_; }
    // How many times the table was read again since construction.
    std::size_t refresh_count() const { return refresh_count_; }
    const std::shared_ptr<platform::appkit::SFAuthorizationView>& auth_view() const { return auth_view_; }

private:
    std::shared_ptr<WindowLayout> layout_;
    Companies companies_;
    Companies::Cache read_cache_;  // what the last read found, so a refresh reads only changed records
    std::vector<std::shared_ptr<Company>> all_companies_;
    std::shared_ptr<platform::appkit::NSArrayController> content_array_;
    std::shared_ptr<platform::appkit::NSButton> run_button_, remove_button_, add_button_;
    std::shared_ptr<platform::appkit::NSTableView> table_view_;
    std::shared_ptr<platform::appkit::NSTextView> above_notes_;
    std::shared_ptr<platform::appkit::NSTextField> run_status_;
    std::shared_ptr<platform::appkit::SFAuthorizationView> auth_view_;
    platform::runtime::Ref edit_controller_;
    std::vector<std::shared_ptr<FolderWatcher>> watchers_;
    std::optional<Bramble::Reactor::TimerId> minute_timer_;
    platform::dispatch::TimePoint last_refresh_{};
    platform::dispatch::SourceId pending_refresh_ = 0;  // the run-loop timer of refresh_table_soon
    std::size_t refresh_count_ = 0;

    // Runs one editor session on the company of a row (nil: a new company), read afresh, and
    // saves what it hands back: only the administrator's changes, onto the record as it is on
    // disk then; a failed save shows the error alert with its cause. Answers false when the
    // session was cancelled.
    bool edit(const platform::Value& row);
    void fill_table();
    // The Sold-To number of the selected row; empty without a selection.
    std::string selected_sold_to() const;
    void select_company(const std::string& sold_to);
    // The line beside "Update Now"; hidden when empty.
    void show_run_status(const std::string& text);
    template <class T>
    std::shared_ptr<T> element(const char* id);
};

}  // namespace tessaly
