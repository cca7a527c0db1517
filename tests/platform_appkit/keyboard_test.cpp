// The keyboard in the window model, as a presenter hands it on: Tab and Shift-Tab along the
// key-view loop and through a text view's links, Space on buttons and the padlock, Return on a
// link; and the keys of a table that has the keyboard.
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "platform/appkit/authorization_view.h"
#include "platform/appkit/control.h"
#include "platform/appkit/text_view.h"
#include "platform/services/workspace.h"

namespace platform::appkit {

using namespace platform::services;
namespace {

class Keyboard : public ModelTest {
protected:
    std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
    std::shared_ptr<FakeAuthorizer> authorizer = std::make_shared<FakeAuthorizer>();
    void SetUp() override {
        NSWorkspace::set_launcher(launcher);
        SFAuthorizationView::set_authorizer(authorizer);
    }
    void TearDown() override {
        SFAuthorizationView::set_authorizer(nullptr);
        NSWorkspace::set_launcher(nullptr);
        ModelTest::TearDown();
    }
};

// What has the keyboard: a name given to each view, and for a text view the text selected.
std::string stop(const NSWindow& window, const std::vector<std::pair<std::shared_ptr<NSView>, std::string>>& names) {
    auto responder = window.firstResponder();
    for (const auto& [view, name] : names) {
        if (view != responder) continue;
        auto text = std::dynamic_pointer_cast<NSTextView>(view);
        if (!text) return name;
        NSRange selected = text->selectedRange();
        std::string shown;  // the texts here are ASCII
        for (char16_t c : text->textStorage()->utf16().substr(selected.location, selected.length)) shown += static_cast<char>(c);
        return name + ":" + shown;
    }
    return "?";
}

TEST_F(Keyboard, TabWalksTheLoopThroughTheLinksAndSpaceOrReturnActs) {
    auto w = window(NSMakeRect(0, 0, 400, 300));
    auto field = std::make_shared<NSTextField>();
    auto ok = std::make_shared<NSButton>();
    auto off = std::make_shared<NSButton>();
    off->setEnabled(false);
    auto padlock = std::make_shared<SFAuthorizationView>();
    auto notes = std::make_shared<NSTextView>();
    notes->setString("See https://a.example/ or https://b.example/ for more.");
    notes->setAutomaticLinkDetectionEnabled(true);
    notes->checkTextInDocument();
    auto receiver = std::make_shared<ActionReceiver>();
    ok->setTarget(receiver);
    ok->setAction("open:");
    const std::vector<std::pair<std::shared_ptr<NSView>, std::string>> names = {
        {field, "field"}, {ok, "ok"}, {off, "off"}, {padlock, "padlock"}, {notes, "notes"}};
    for (const auto& [view, name] : names) w->contentView()->addSubview(view);
    field->setNextKeyView(ok);
    ok->setNextKeyView(off);
    off->setNextKeyView(padlock);
    padlock->setNextKeyView(notes);
    notes->setNextKeyView(field);
    w->setInitialFirstResponder(field);
    w->makeKeyAndOrderFront();

    const auto walk = [&](NSUInteger modifiers) {
        std::vector<std::string> seen{stop(*w, names)};
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(w->key_down("\t", modifiers));
            seen.push_back(stop(*w, names));
        }
        return seen;
    };
    // The disabled button is passed by; the text view's links are stops of their own.
    EXPECT_EQ(walk(0), (std::vector<std::string>{"field", "ok", "padlock", "notes:https://a.example/",
                                                 "notes:https://b.example/", "field"}));
    EXPECT_EQ(walk(NSShiftKeyMask), (std::vector<std::string>{"field", "notes:https://b.example/", "notes:https://a.example/",
                                                              "padlock", "ok", "field"}));

    // Return or Space on a selected link follows it; elsewhere in the text they are typing.
    w->makeFirstResponder(notes);
    notes->setSelectedRange(NSMakeRange(0, 3));
    EXPECT_FALSE(w->key_down("\r", 0));
    notes->key_view_entered(true);
    EXPECT_TRUE(w->key_down("\r", 0));
    EXPECT_TRUE(notes->select_next_stop(true));
    EXPECT_TRUE(w->key_down(" ", 0));
    ASSERT_EQ(launcher->requests().size(), 2u);
    EXPECT_EQ(launcher->requests()[0].target, "https://a.example/");
    EXPECT_EQ(launcher->requests()[1].target, "https://b.example/");

    // Space presses the button and clicks the padlock; with Ctrl (Command) it is not theirs.
    w->makeFirstResponder(ok);
    EXPECT_FALSE(w->key_down(" ", NSCommandKeyMask));
    EXPECT_FALSE(w->key_down("x", 0));
    EXPECT_TRUE(receiver->senders.empty());
    EXPECT_TRUE(w->key_down(" ", 0));
    ASSERT_EQ(receiver->senders.size(), 1u);
    EXPECT_EQ(receiver->senders[0], ok);
    w->makeFirstResponder(padlock);
    padlock->updateStatus();
    EXPECT_TRUE(w->key_down(" ", 0));
    EXPECT_EQ(padlock->authorizationState(), SFAuthorizationViewUnlockedState);
    EXPECT_EQ(authorizer->requests().size(), 1u);
}

}  // namespace
}  // namespace platform::appkit
