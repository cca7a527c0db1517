// The company editor driven as an administrator drives it: a support folder of its own
// (TESSALY_ROOT) with company records on disk, a status window to hang the sheet from, a
// scripted presenter for alerts and open panels, the log captured, and sessions whose steps
// run as closures posted to the main queue while the sheet's modal run goes on.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "models/companies.h"
#include "models/store_fixture.h"
#include "platform/appkit/application.h"
#include "platform/appkit/control.h"
#include "platform/appkit/field_editor.h"
#include "support/scripted_presenter.h"
#include "platform/appkit/window_controller.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
#include "platform_appkit/model_fixture.h"
#include "support/log_capture.h"
#include "support/main_loop.h"
#include "tessaly/controllers/edit_controller.h"
#include "support/scratch_folder.h"

namespace editor_test {

using models::Companies;

using namespace platform::appkit;
using testsupport::ScriptedPresenter;
using platform::Value;
namespace runtime = platform::runtime;

// Focuses the field (which selects its whole text) and answers the field editor that edits it.
inline std::shared_ptr<FieldEditor> focus(const std::shared_ptr<NSTextField>& field) {
    auto window = field->window();
    if (!window || !window->makeFirstResponder(field)) return nullptr;
    return field->currentEditor();
}

// Types the text one character at a time at the end of what the field holds.
inline void type(const std::shared_ptr<NSTextField>& field, std::string_view text) {
    auto editor = focus(field);
    ASSERT_TRUE(editor) << "the field takes no focus";
    editor->setSelectedRange(NSRange{editor->textStorage()->length(), 0});
    for (char c : text) editor->insertText(Value(std::string(1, c)));
}

// Selects everything in the field, deletes it and types the text.
inline void retype(const std::shared_ptr<NSTextField>& field, std::string_view text) {
    auto editor = focus(field);
    ASSERT_TRUE(editor) << "the field takes no focus";
    editor->selectAll();
    editor->deleteBackward();
    type(field, text);
}

class EditorTest : public ModelTest {
public:
    void SetUp() override {
        NSApplication::reset();
        set_presenter(presenter);
        log = std::make_unique<testsupport::LogCapture>("debug");

        owner = runtime::make<NSWindowController>();
        auto status = std::make_shared<NSWindow>();
        status->initWithContentRect(NSMakeRect(100, 100, 691, 450), NSTitledWindowMask | NSClosableWindowMask,
                                    NSBackingStoreBuffered, false);
        status->setTitle("Tessaly Tool");
        status->setReleasedWhenClosed(false);
        owner->setWindow(status);
        status->makeKeyAndOrderFront();
        editor = runtime::make<tessaly::EditController>();
    }

    void TearDown() override {
        log.reset();
        set_presenter(nullptr);
        NSApplication::reset();
        ModelTest::TearDown();
        testsupport::spin();
    }

    // Runs one session on the record: `steps` runs inside the sheet's modal run, as the
    // administrator's input arrives. A session the steps leave open is cancelled, and the test
    // fails, so that a wrong step never hangs the test program.
    Value session(const Value& record, std::function<void()> steps) {
        platform::dispatch::main_queue()->async([this, steps = std::move(steps)] {
            steps();
            if (NSApp()->modalWindow() == editor->window()) {
                ADD_FAILURE() << "the steps left the editor open: " << text("validation_errors");
                editor->cancel();
            }
        });
        return editor->editFrom(record, owner);
    }

    // ---- the editor's elements
    template <class T = NSView>
    std::shared_ptr<T> element(const std::string& id) const {
        auto found = editor->edit_layout()->get<T>(id);
        EXPECT_TRUE(found) << "no element " << id << " of that class";
        return found;
    }
    std::shared_ptr<NSTextField> field(const std::string& id) const { return element<NSTextField>(id); }
    std::shared_ptr<NSButton> button(const std::string& id) const { return element<NSButton>(id); }
    std::shared_ptr<NSTableView> table() const { return element<NSTableView>("table_view"); }
    std::string text(const std::string& id) const { return field(id)->stringValue(); }

    // A click that goes through the application's gate, as a person's does.
    void click(const std::shared_ptr<NSButton>& target) const {
        EXPECT_TRUE(NSApp()->send_input(target->window(), [&] { target->performClick(); }))
            << target->title() << ": the click did not reach the window";
    }
    void press_ok() const { click(button("done_button")); }
    void press_cancel() const { click(button("cancel_button")); }
    // The table's rows as its cells show them: subdomain, API key, and whether the box is ticked.
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        auto t = table();
        for (NSInteger row = 0; row < t->numberOfRows(); ++row) {
            out.push_back(t->value_at(0, row).to_text() + "|" + t->value_at(1, row).to_text() + "|" +
                          (runtime::from_value<bool>(t->value_at(2, row)) ? "x" : " "));
        }
        return out;
    }

    // Fills every field, chooses both files and adds one subdomain: a new company that passes.
    void fill_valid_new_company(const std::string& sold_to = "0000123456") {
        type(field("sold_to"), sold_to);
        type(field("ship_to"), "0000654321");
        type(field("apple_id"), "admin@example.com");
        presenter->choose({certificate()});
        click(button("select_cert_file"));
        presenter->choose({private_key()});
        click(button("select_key_file"));
        click(button("add_button"));
    }

    // ---- the support folder
    std::string companies_folder() const { return root + "/Library/Application Support/Tessaly/companies"; }
    std::string record_path(const std::string& sold_to) const {
        return companies_folder() + "/" + sold_to + "/" + sold_to + ".plist";
    }
    // Writes a record file as the store keeps it, and answers the record as the store reads it.
    Value put_company(const std::string& sold_to, Value dict, bool with_certificate = false) const {
        std::string folder = companies_folder() + "/" + sold_to;
        EXPECT_TRUE(platform::files::make_directories(folder));
        dict.set("SoldTo", sold_to);
        EXPECT_TRUE(platform::plist::write_file(record_path(sold_to), dict));
        if (with_certificate) std::ofstream(folder + "/cert.pem") << "certificate\n";
        auto company = Companies().find_by_sold_to(Value(sold_to));
        EXPECT_TRUE(company) << sold_to;
        return company ? company->to_h() : Value();
    }
    // Files the open panel can choose.
    std::string file(const std::string& name) const {
        std::string path = root + "/chosen/" + name;
        platform::files::make_directories(root + "/chosen");
        std::ofstream(path) << name << "\n";
        return path;
    }
    // A certificate and its key (without a pass phrase) as the editor's last check wants them.
    std::string certificate() const {
        return copy_of(store_test::Material::get().plain.cert, "AppleCare-Partner-0000123456.Prod.apple.com.chain.pem");
    }
    std::string private_key() const { return copy_of(store_test::Material::get().plain.key, "privatekey.key"); }
    std::string copy_of(const std::string& from, const std::string& name) const {
        std::string path = file(name);
        std::filesystem::copy_file(from, path, std::filesystem::copy_options::overwrite_existing);
        return path;
    }

    testsupport::ScratchRoot scratch{"editor"};
    const std::string root = scratch.path();
    std::shared_ptr<ScriptedPresenter> presenter = std::make_shared<ScriptedPresenter>();
    std::unique_ptr<testsupport::LogCapture> log;
    std::shared_ptr<NSWindowController> owner;
    std::shared_ptr<tessaly::EditController> editor;
};

}  // namespace editor_test
