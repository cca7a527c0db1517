// Adding a company as an administrator does it, through the real company editor: "+", the
// fields typed through the field editor, the certificate and key chosen in the file chooser,
// a dashboard added to the subdomain table, OK; then the record and its certificate files on
// disk and the new row in the table.
#include <gtest/gtest.h>

#include <fstream>

#include "app_fixture.h"
#include "editor_fixture.h"
#include "models/store_fixture.h"
#include "tessaly/controllers/edit_controller.h"

namespace app_test {
namespace {

class StatusAddCompanyTest : public AppTest {
public:
    // Types the company into the open editor, chooses the pair's files and adds a dashboard.
    void fill(tessaly::EditController& editor, const store_test::Pair& pair, const std::string& pass) const {
        const auto field = [&](const char* id) { return editor.edit_layout()->get<NSTextField>(id); };
        const auto press = [&](const char* id) { click(editor.edit_layout()->get<NSButton>(id)); };
        editor_test::type(field("sold_to"), "0000200002");
        editor_test::type(field("ship_to"), "0000200003");
        editor_test::type(field("apple_id"), "added@example.com");
        editor_test::type(field("key"), pass);
        presenter->choose({pair.cert});
        press("select_cert_file");
        presenter->choose({pair.key});
        press("select_key_file");
        press("add_button");
        auto subdomains = editor.edit_layout()->get<NSTableView>("table_view");
        subdomains->set_edited_text("acme");
    }
    std::shared_ptr<tessaly::EditController> open_editor() const {
        return runtime::as<tessaly::EditController>(Value(controller->edit_controller()));
    }
};

TEST_F(StatusAddCompanyTest, AddedThroughTheEditorItIsOnDiskAndInTheTable) {
    const store_test::Pair& pair = store_test::Material::get().first;
    make_company("0000100001", "first@example.com");
    controller = runtime::make<tessaly::WindowController>()->init();
    controller->window()->makeKeyAndOrderFront();
    unlock();

    bool sheet_up = false;
    platform::dispatch::main_queue()->async([&] {
        auto editor = open_editor();
        ASSERT_TRUE(editor);
        sheet_up = controller->window()->attachedSheet() == editor->window();
        fill(*editor, pair, store_test::Material::kAdminPass);
        click(editor->edit_layout()->get<NSButton>("done_button"));
        if (NSApp()->modalWindow() == editor->window()) {
            ADD_FAILURE() << "the editor refused the company: "
                          << editor->edit_layout()->get<NSTextField>("validation_errors")->stringValue();
            editor->cancel();
        }
    });
    click(button("add_button"));

    EXPECT_TRUE(sheet_up) << "the editor hangs as a sheet from the status window";
    const Value record = record_on_disk("0000200002");
    ASSERT_TRUE(record.is_dictionary());
    EXPECT_EQ(record.get("AppleID"), Value("added@example.com"));
    EXPECT_EQ(record.get("ShipTo"), Value("0000200003"));
    EXPECT_TRUE(record.get("companies").get("acme").is_dictionary());
    const std::string folder = companies_folder() + "/0000200002";
    for (const char* file : {"cert.pem", "raw.key", "clientcert.pfx"})
        EXPECT_TRUE(platform::files::exists(folder + "/" + file)) << file << ": the chosen files were taken over";
    EXPECT_EQ(rows(), (std::vector<std::string>{"first@example.com|0000100001|", "added@example.com|0000200002|"}));
    EXPECT_EQ(controller->watched_folders(), 3u) << "the new company folder is watched";
    EXPECT_TRUE(presenter->alerts.empty());
}

// A pass phrase that does not open the key: "Add" keeps the sheet up with the reason, and
// nothing reaches the disk, neither the record nor a company folder.
TEST_F(StatusAddCompanyTest, AKeyThatDoesNotOpenKeepsTheSheetUpAndNothingIsWritten) {
    controller = runtime::make<tessaly::WindowController>()->init();
    controller->window()->makeKeyAndOrderFront();
    unlock();
    std::string validation;
    bool still_up = false;
    platform::dispatch::main_queue()->async([&] {
        auto editor = open_editor();
        ASSERT_TRUE(editor);
        fill(*editor, store_test::Material::get().first, "not the pass phrase");
        click(editor->edit_layout()->get<NSButton>("done_button"));
        still_up = NSApp()->modalWindow() == editor->window();
        validation = editor->edit_layout()->get<NSTextField>("validation_errors")->stringValue();
        if (still_up) click(editor->edit_layout()->get<NSButton>("cancel_button"));
    });
    click(button("add_button"));

    EXPECT_TRUE(still_up) << "the sheet stays up";
    EXPECT_EQ(validation, "The following fields have errors: The Private Key must open with the Key's Password");
    EXPECT_FALSE(platform::files::exists(companies_folder() + "/0000200002")) << "nothing is written";
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(presenter->alerts.empty());
}

// A record of the number is there but does not read (damaged, or another tool's): adding the
// number is refused with what is in the way, the record stays byte for byte, and the sheet
// keeps what was typed.
TEST_F(StatusAddCompanyTest, AddingANumberWhoseRecordDoesNotReadIsRefusedAndTheRecordKept) {
    const std::string folder = companies_folder() + "/0000200002";
    const std::string record = folder + "/0000200002.plist";
    ASSERT_TRUE(platform::files::make_directories(folder));
    const std::string damaged = "<?xml version=\"1.0\"?><plist><dict><key>serials</key><array><string>C02";
    std::ofstream(record) << damaged;
    controller = runtime::make<tessaly::WindowController>()->init();
    controller->window()->makeKeyAndOrderFront();
    unlock();

    bool still_up = false;
    std::string typed;
    presenter->answer_alert(NSAlertFirstButtonReturn);
    platform::dispatch::main_queue()->async([&] {
        auto editor = open_editor();
        ASSERT_TRUE(editor);
        fill(*editor, store_test::Material::get().first, store_test::Material::kAdminPass);
        click(editor->edit_layout()->get<NSButton>("done_button"));
        still_up = NSApp()->modalWindow() == editor->window();
        typed = editor->edit_layout()->get<NSTextField>("apple_id")->stringValue();
        if (still_up) click(editor->edit_layout()->get<NSButton>("cancel_button"));
    });
    click(button("add_button"));

    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter->alerts[0].informative,
              "There was a problem saving your changes.\n\nCould not create company 0000200002: its record exists but "
              "cannot be read (" + record + ": damaged property list (line 1)); move the folder " + folder +
                  " out of the companies folder first");
    EXPECT_TRUE(still_up) << "the sheet stays up";
    EXPECT_EQ(typed, "added@example.com");
    EXPECT_EQ(store_test::read(record), damaged);
    EXPECT_EQ(*platform::files::list_directory(folder), std::vector<std::string>{"0000200002.plist"});
}

}  // namespace
}  // namespace app_test
