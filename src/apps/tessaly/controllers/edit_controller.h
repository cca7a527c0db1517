// The company editor: a sheet over the status window in which an administrator types one
// company's GSX settings, chooses its certificate and key files and lists its dashboard
// subdomains. It saves nothing itself: editFrom hands the record back and the caller saves it
// unless wasCancelled() says the session ended with Cancel.
//
// A session edits a deep copy of the caller's record. OK with valid input merges the edited
// keys into the caller's dictionary and returns that very dictionary: a subdomain entry left
// untouched comes back as the record holds it, under its own key, and a record without
// "Diagnostics" stays without; Cancel (or the sheet's
// close box) returns it untouched, subdomain cells included. A new company's session returns
// a fresh dictionary, or nil when it is cancelled before OK was ever pressed.
//
// A caller that gives the editor a saver has the record saved while the sheet is still up: OK
// with valid input hands the record, and the certificate and key files chosen in the session,
// to the saver first, and when the save fails (the saver says why in its own alert) the
// session goes on with everything typed, for another OK or Cancel. The record's "cert_file"
// and "key_file" only mark what was chosen: a save reads the files handed beside it.
//
// The editor is made once and kept; its window and elements are built by init(), which the
// first session runs when nobody has yet, and every later session shows them again.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/companies.h"
#include "platform/appkit/array_controller.h"
#include "platform/appkit/control.h"
#include "platform/appkit/table_view.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/window_controller.h"
#include "tessaly/layouts/edit_layout.h"

namespace tessaly {

using models::Companies;

class EditController : public platform::appkit::NSWindowController {
    TESSALY_RUNTIME_CLASS
public:
    EditController() = default;

    // Builds the window, wires the buttons, the table and the Tab order. Runs once; later
    // calls answer the editor as it is.
    std::shared_ptr<EditController> init();

    // edit:from: — runs one session as a sheet on the owner's window, nested in a modal run of
    // the main loop, and returns the record (see the header comment).
    platform::Value editFrom(const platform::Value& record,
                             const std::shared_ptr<platform::appkit::NSWindowController>& owner);
    // How the last session ended; false before the first.
    bool wasCancelled() const { return cancelled_; }

    // Saves the record an accepted session is about to hand back (what editFrom would return),
    // with the files chosen in the session; answers whether it was saved.
    using Saver = std::function<bool(const platform::Value& record, const models::Company::ChosenFiles& chosen)>;
    // Set before a session, cleared (an empty function) after it.
    void set_saver(Saver saver) { saver_ = std::move(saver); }

    // ---- actions
    void done(const platform::Value& sender = platform::Value());
    bool cancel(const platform::Value& sender = platform::Value());
    // The sheet's close box counts as Cancel.
    bool windowShouldClose(const platform::Value& sender);

    // ---- the record
    // The problems with the input, as the messages shown after "The following fields have
    // errors: "; empty when OK may end the session.
    std::vector<std::string> validate() const;
    // The table's rows as the record's "companies": trimmed copies by trimmed subdomain.
    platform::Value companies_dict() const;
    static platform::Value copy_and_strip_hash(const platform::Value& dictionary);

    // ---- the subdomain table
    void setup_subdomains();
    void setup_columns();
    void add(const platform::Value& sender = platform::Value());
    void remove(const platform::Value& sender = platform::Value());
    platform::Value tableView_dataCellForTableColumn_row(const std::shared_ptr<platform::appkit::NSTableView>& table,
                                                         const std::shared_ptr<platform::appkit::NSTableColumn>& column,
                                                         platform::appkit::NSInteger row);
    platform::Value select_or_deselect(const platform::Value& sender);

    // ---- certificate and key files
    platform::Value select_cert_file(const platform::Value& sender = platform::Value());
    platform::Value select_key_file(const platform::Value& sender = platform::Value());
    void update_key_cert_button_titles(const platform::Value& record = platform::Value());

    // ---- what tests and diagnostics look at
    const std::shared_ptr<EditLayout>& edit_layout() const { return edit_layout_; }
    const std::shared_ptr<platform::appkit::NSArrayController>& content_array() const { return content_array_; }
    const std::string& cert_file() const { return cert_file_; }
    const std::string& key_file() const { return key_file_; }
    // The files chosen in this session with the pass phrase typed for the key: what a save of
    // the session's record may read, and nothing else.
    models::Company::ChosenFiles chosen_files() const;

private:
    std::shared_ptr<EditLayout> edit_layout_;
    std::shared_ptr<platform::appkit::NSTextField> sold_to_, ship_to_, apple_id_, key_;
    std::shared_ptr<platform::appkit::NSButton> select_cert_file_button_, select_key_file_button_;
    std::shared_ptr<platform::appkit::NSButton> cancel_button_, done_button_;
    std::shared_ptr<platform::appkit::NSButton> add_button_, remove_button_;
    std::shared_ptr<platform::appkit::NSTableView> table_view_;
    std::shared_ptr<platform::appkit::NSTextField> validation_errors_;
    std::shared_ptr<platform::appkit::NSTextView> help_text_;
    std::shared_ptr<platform::appkit::NSArrayController> content_array_;

    Companies companies_;
    Saver saver_;
    bool cancelled_ = false;
    // Whether OK with valid input ended the session.
    bool accepted_ = false;
    // The caller's record (nil for a new company), and the copy the session edits.
    platform::Value record_;
    platform::Value saved_fields_;
    // The existing company's Sold-To number when its session began.
    std::string original_sold_to_;
    // Each row shown from the record, with the key of its entry there.
    std::vector<std::pair<platform::Value, std::string>> shown_rows_;
    std::string cert_file_;
    std::string key_file_;
    platform::Value diagnostics_;

    void begin_existing(const platform::Value& record);
    void begin_new();
    void assemble_record();
    // Sets the session's keys of the record into `into`; a key the session left out (an
    // existing company's absent "Diagnostics") stays as `into` holds it.
    void merge_record_keys(platform::Value& into) const;
    // The key of the record's entry that `row` was shown from, when the administrator left the
    // row exactly as the record holds it.
    std::optional<std::string> untouched_entry(const platform::Value& row) const;
    // What editFrom returns once the session is accepted.
    platform::Value accepted_record() const;
    // The subdomain rows that the agent could not serve, as validation messages.
    std::vector<std::string> subdomain_problems() const;
    // What is wrong with the chosen certificate and key files, checked with openssl; nullopt
    // when nothing is chosen or they will do.
    std::optional<std::string> certificate_problem() const;
    // The validation line's text, the window sized to show it whole.
    void show_validation_errors(const std::string& text);
    platform::Value choose_file(std::vector<std::string> types, std::string& marker);
};

// Registers the editor's classes with the runtime (the editor, its layout, its text fields), so
// that each answers by name: the status window makes its editor by the name "EditController".
// The application calls it at start-up; a program that references the editor otherwise gets
// the editor and its fields registered when it loads.
void register_editor_classes();

}  // namespace tessaly
