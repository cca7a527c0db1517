// Controls in use: clicks and actions, and the changes a presenter hears about.
#include <gtest/gtest.h>

#include "model_fixture.h"
#include "platform/appkit/box.h"
#include "platform/appkit/control.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/tab_view.h"
#include "platform/appkit/text_view.h"

namespace platform::appkit {
namespace {

using ControlModel = ModelTest;

TEST_F(ControlModel, ClicksToggleCheckBoxesAndSendTheActionToTheTarget) {
    auto receiver = std::make_shared<ActionReceiver>();
    auto check = std::make_shared<NSButton>();
    check->setButtonType(NSSwitchButton);
    check->setTarget(receiver);
    // The action is given as a symbol by name here and as a plain string to the push button below;
    // both must lead to the same method.
    check->send("setAction:", {Value::symbol("open:")});
    auto push = std::make_shared<NSButton>();
    push->setTarget(receiver);
    push->setAction("open:");

    struct Row {
        const char* what;
        std::shared_ptr<NSButton> button;
        bool enabled;
        NSInteger state_after;
        // Counts calls over all rows, since both buttons share one receiver. The disabled click
        // leaves it at 2, and the push button then brings it to 3.
        std::size_t calls_after;
    };
    const Row rows[] = {
        {"check box on", check, true, NSOnState, 1},
        {"check box off", check, true, NSOffState, 2},
        {"disabled check box", check, false, NSOffState, 2},
        {"push button keeps its state", push, true, NSOffState, 3},
    };
    for (const Row& row : rows) {
        row.button->setEnabled(row.enabled);
        row.button->send("performClick:", {Value()});
        EXPECT_EQ(row.button->state(), row.state_after) << row.what;
        EXPECT_EQ(receiver->senders.size(), row.calls_after) << row.what;
    }
    EXPECT_EQ(receiver->senders.back(), push);

    // Values by name: a button's object value is its state.
    check->setEnabled(true);
    // Any number but zero means on, and null means off. The large value is the highest unsigned
    // 64-bit number; read as signed it would be -1, which is NSMixedState in AppKit, so on is the
    // result that shows it was not converted that way.
    const std::pair<Value, NSInteger> values[] = {
        {true, NSOnState}, {0, NSOffState}, {18446744073709551615ULL, NSOnState}, {nullptr, NSOffState}};
    for (const auto& [value, state] : values) {
        check->send("setObjectValue:", {value});
        EXPECT_EQ(check->state(), state) << value.describe();
    }
    check->setState(NSOnState);
    // With the mixed state not allowed, asking for it leaves the button on.
    check->setAllowsMixedState(false);
    check->setState(NSMixedState);
    EXPECT_EQ(check->state(), NSOnState);
}

TEST_F(ControlModel, AnActionWithoutTargetTravelsTheRespondersUntilTheRouteIsReplaced) {
    auto receiver = std::make_shared<ActionReceiver>();
    auto w = window();
    // The button gets no target, so the action has to find someone who answers open:, and the
    // window's delegate is the one that does.
    w->setDelegate(receiver);
    auto button = std::make_shared<NSButton>();
    button->setAction("open:");
    w->contentView()->addSubview(button);
    button->performClick();
    EXPECT_EQ(receiver->senders, std::vector<runtime::Ref>{button}) << "the window's delegate answers";

    button->setAction("nobodyAnswers:");
    // With nobody to answer, sending reports false instead of throwing.
    EXPECT_FALSE(button->sendAction_to(button->action(), nullptr));

    // The application installs its own route; it sees every action first.
    std::vector<std::string> routed;
    // The route replaces the default one, so it must pass the action on itself. Without the call
    // to default_action_route the receiver would stay at one sender instead of reaching two.
    set_action_route([&](const std::string& action, const runtime::Ref& target, const runtime::Ref& sender) {
        routed.push_back(action);
        return default_action_route(action, target, sender);
    });
    button->setAction("open:");
    button->performClick();
    EXPECT_EQ(routed, std::vector<std::string>{"open:"});
    EXPECT_EQ(receiver->senders.size(), 2u);
}

// Records what the model tells a presenter.
class RecordingPeer : public runtime::Peer {
public:
    std::vector<std::string> heard;
    // Keeps the name of the change and drops the object, so a peer can serve only one object at a
    // time if its record is to be clear.
    void changed(runtime::Object&, std::string_view what) override { heard.emplace_back(what); }
};

TEST_F(ControlModel, EveryVisibleChangeIsToldToThePresenter) {
    auto w = window();
    auto field = std::make_shared<NSTextField>();
    auto button = std::make_shared<NSButton>();
    auto text = std::make_shared<NSTextView>();
    auto box = std::make_shared<NSBox>();
    auto item = std::make_shared<NSMenuItem>();
    auto tabs = std::make_shared<NSTabView>();
    auto tab = std::make_shared<NSTabViewItem>();
    // The item must belong to the tab view before the rows run, because its tool tip change is
    // expected to arrive at the tab view's peer.
    tabs->addTabViewItem(tab);
    struct Row {
        // A plain pointer is enough: the shared pointers above own the objects and outlive the
        // table.
        runtime::Object* object;
        std::function<void()> change;
        const char* heard;
    };
    const Row rows[] = {
        {w.get(), [&] { w->setTitle("Tessaly Tool"); }, "title"},
        {w.get(), [&] { w->setFrame(NSMakeRect(0, 0, 691, 450)); }, "frame"},
        {w.get(), [&] { w->orderFront(); }, "visible"},
        {field.get(), [&] { field->setStringValue("x"); }, "stringValue"},
        {field.get(), [&] { field->cell()->setEnabled(false); }, "enabled"},  // through the cell
        {field.get(), [&] { field->setPlaceholderString("(10 digits)"); }, "placeholderString"},
        {field.get(), [&] { field->setTextColor(NSColor::named("redColor")); }, "textColor"},
        {field.get(), [&] { field->setHidden(true); }, "hidden"},
        {field.get(), [&] { field->setToolTip("tip"); }, "toolTip"},
        {field.get(), [&] { field->send("setAccessibilityLabel:", {"Sold-To"}); }, "accessibilityLabel"},
        {button.get(), [&] { button->setTitle("OK"); }, "title"},
        {button.get(), [&] { button->setState(NSOnState); }, "state"},
        {button.get(), [&] { button->setBezelStyle(NSSmallSquareBezelStyle); }, "bezelStyle"},
        {button.get(), [&] { button->setAllowsMixedState(true); }, "allowsMixedState"},
        {tabs.get(), [&] { tab->setToolTip("Certificate and key"); }, "tabViewItems"},  // through the item
        {text.get(), [&] { text->insertText(Value("abc")); }, "string"},
        {text.get(), [&] { text->setDrawsBackground(false); }, "drawsBackground"},
        {box.get(), [&] { box->setTitle("GSX Settings"); }, "title"},
        {item.get(), [&] { item->setKeyEquivalent("q"); }, "keyEquivalent"},
    };
    for (const Row& row : rows) {
        // Every row gets a fresh peer, set just before the change. Names such as "title" occur for
        // several objects, and one heard during setup or in an earlier row must not satisfy this
        // one.
        auto peer = std::make_shared<RecordingPeer>();
        row.object->set_peer(peer);
        row.change();
        // The name is searched for instead of comparing the whole list, so a change may announce
        // other names as well.
        EXPECT_NE(std::find(peer->heard.begin(), peer->heard.end(), row.heard), peer->heard.end()) << row.heard;
        // Detached again, so that the next row for the same object starts with its own peer.
        row.object->set_peer(nullptr);
    }
}

}  // namespace
}  // namespace platform::appkit
