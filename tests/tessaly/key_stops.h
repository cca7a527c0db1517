// The keyboard as a presenter hands it to a window: keys through the application's gate, and
// where the keyboard is, by element id (a text view adds the text selected in it, the link
// that Tab reached).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dezize_riv/dezize_riv.h"
#include "platform/appkit/application.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/window.h"

namespace key_test {

using namespace platform::appkit;

inline std::string key_stop(const NSWindow& window) {
    auto responder = window.firstResponder();
    const platform::Value id = DR::dezize_riv_id(platform::Value(responder));
    std::string stop = id.is_nil() ? "?" : id.to_text();
    if (auto text = std::dynamic_pointer_cast<NSTextView>(responder)) {
        const std::u16string& all = text->textStorage()->utf16();
        const NSRange selected = text->selectedRange();
        std::string shown;  // the links are ASCII
        for (char16_t c : all.substr(selected.location, selected.length)) shown += static_cast<char>(c);
        stop += ":" + shown;
    }
    return stop;
}

// One key through the application's gate; answers whether the window took it.
inline bool press(const std::shared_ptr<NSWindow>& window, const std::string& key, NSUInteger modifiers = 0) {
    bool taken = false;
    EXPECT_TRUE(NSApp()->send_input(window, [&] { taken = window->key_down(key, modifiers); })) << "the window takes no keys";
    return taken;
}

// Tab (with NSShiftKeyMask, Shift-Tab) `count` times; where each one lands.
inline std::vector<std::string> tab_walk(const std::shared_ptr<NSWindow>& window, int count, NSUInteger modifiers = 0) {
    std::vector<std::string> stops;
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(press(window, "\t", modifiers));
        stops.push_back(key_stop(*window));
    }
    return stops;
}

}  // namespace key_test
