// A presenter for each test, the windows it showed closed afterwards, and small model pieces
// that the presenter's tests share: a receiver of actions, a table data source, labels.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/appkit/action.h"
#include "platform/appkit/application.h"
#include "platform/appkit/control.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/screen.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/tab_view.h"
#include "platform/appkit/table_view.h"
#include "platform/appkit/window.h"
#include "platform/services/workspace.h"
#include "platform/appkit_qt/presenter.h"
#include "platform/dispatch/run_loop.h"
#include "platform/runtime/binding.h"
#include "platform_appkit/model_fixture.h"
#include "qt_environment.h"

namespace presenter_test {

using namespace platform::appkit;
using namespace platform::services;
using platform::Value;
namespace runtime = platform::runtime;
using platform::appkit_qt::Presenter;

// Answers the action "pressed:" and remembers who sent it; "nested:" runs a modal-style
// nested run of the main loop until "stop:" arrives.
class Receiver : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    std::vector<runtime::Ref> senders;
    std::function<void()> on_pressed;
};

inline const runtime::Class& Receiver::runtime_class() {
    static const runtime::Class& cls =
        runtime::ClassBuilder<Receiver>("PresenterTestReceiver", runtime::Object::runtime_class())
            .method("pressed:",
                    [](Receiver& r, const Value& sender) {
                        r.senders.push_back(runtime::as_runtime_object(sender));
                        if (r.on_pressed) r.on_pressed();
                    })
            .build();
    return cls;
}

// A table's data source over rows of texts (or check marks), one text per column identifier.
class RowsSource : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    std::vector<std::map<std::string, Value>> rows;
    int asked = 0;  // how many values the table asked for
};

inline const runtime::Class& RowsSource::runtime_class() {
    static const runtime::Class& cls =
        runtime::ClassBuilder<RowsSource>("PresenterTestRowsSource", runtime::Object::runtime_class())
            .method("numberOfRowsInTableView:",
                    [](RowsSource& s, const Value&) { return static_cast<long>(s.rows.size()); })
            .method("tableView:objectValueForTableColumn:row:",
                    [](RowsSource& s, const Value&, const Value& column, long row) -> Value {
                        ++s.asked;
                        auto c = runtime::as<NSTableColumn>(column);
                        if (!c || row < 0 || static_cast<std::size_t>(row) >= s.rows.size()) return Value();
                        auto it = s.rows[static_cast<std::size_t>(row)].find(c->identifier());
                        return it == s.rows[static_cast<std::size_t>(row)].end() ? Value() : it->second;
                    })
            .build();
    return cls;
}

// A click as the window system delivers it: posted, then handled in a turn of the loop.
// By default near the left edge, on a check box's mark.
inline void post_click(QWidget* target, QPoint at = QPoint(-1, -1)) {
    if (at.x() < 0) at = QPoint(std::min(8, target->width() / 2), target->height() / 2);
    QPointF global = target->mapToGlobal(QPointF(at));
    QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton,
                                                        Qt::NoButton, Qt::NoModifier));
}

// A key as the window system delivers it: posted, then handled in a turn of the loop.
inline void post_key(QWidget* target, Qt::Key key, const QString& text = {}, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, modifiers, text));
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, key, modifiers, text));
}

// Letters typed one by one.
inline void post_text(QWidget* target, const std::string& text) {
    for (char c : text) post_key(target, static_cast<Qt::Key>(std::toupper(static_cast<unsigned char>(c))), QString(QChar(c)));
}

// A few turns of the main loop: posted events are delivered, later deletes done.
inline void settle(int turns = 3) {
    for (int i = 0; i < turns; ++i) platform::dispatch::RunLoop::main().run_for(0.005);
}

class PresenterTest : public ::testing::Test {
protected:
    std::unique_ptr<Presenter> presenter;
    std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();

    void SetUp() override { presenter = std::make_unique<Presenter>(); }

    void TearDown() override {
        for (const auto& window : NSWindow::ordered_windows()) {
            window->setReleasedWhenClosed(true);
            window->close();
        }
        settle();
        presenter.reset();
        NSApplication::reset();
        set_action_route({});
        NSWorkspace::set_launcher(nullptr);
    }

    // A titled, closable, miniaturizable, resizable window with the given content rectangle.
    static std::shared_ptr<NSWindow> window(CGRect content, NSUInteger mask = 15) {
        auto w = std::make_shared<NSWindow>();
        w->initWithContentRect(content, mask, NSBackingStoreBuffered, false);
        return w;
    }

    template <class T>
    static std::shared_ptr<T> view(CGRect frame) {
        auto v = std::make_shared<T>();
        v->setFrame(frame);
        return v;
    }

    // A label as the application's styles make one: no bezel, not editable, no background.
    static std::shared_ptr<NSTextField> label(const std::string& text, CGRect frame) {
        auto field = view<NSTextField>(frame);
        field->setEditable(false);
        field->setBezeled(false);
        field->setDrawsBackground(false);
        field->setStringValue(text);
        return field;
    }

    // A tab view with a tab per label, each with an empty view of its own.
    static std::shared_ptr<NSTabView> tab_view(CGRect frame, const std::vector<std::string>& labels) {
        auto tabs = view<NSTabView>(frame);
        for (const auto& label : labels) {
            auto item = std::make_shared<NSTabViewItem>();
            item->setLabel(label);
            item->setView(std::make_shared<NSView>());
            tabs->addTabViewItem(item);
        }
        return tabs;
    }

    // A submenu of `menu`, hanging from a new item of the same title.
    static std::shared_ptr<NSMenu> add_submenu(NSMenu& menu, const std::string& title) {
        auto item = menu.addItemWithTitle_action_keyEquivalent(title, std::nullopt, "");
        auto submenu = std::make_shared<NSMenu>();
        submenu->initWithTitle(title);
        item->setSubmenu(submenu);
        return submenu;
    }

    // A table in a scroll view at `frame` of the window's content, with a column per
    // identifier, each `width` wide (0: the column's own width).
    static std::shared_ptr<NSTableView> table_in(NSWindow& w, CGRect frame, const std::vector<std::string>& columns,
                                                 CGFloat width = 0) {
        auto scroll = std::make_shared<NSScrollView>(frame);
        auto table = std::make_shared<NSTableView>();
        for (const auto& id : columns) {
            auto column = std::make_shared<NSTableColumn>();
            column->initWithIdentifier(id);
            if (width > 0) column->setWidth(width);
            table->addTableColumn(column);
        }
        scroll->setDocumentView(table);
        w.contentView()->addSubview(scroll);
        return table;
    }

    // Aims a control's action ("pressed:") at the receiver.
    void aim(NSControl& control) const {
        control.setTarget(receiver);
        control.setAction(std::string("pressed:"));
    }

    // The widget of a model object, as the Qt class asked for (nullptr when it is another).
    template <class W = QWidget>
    W* widget(const runtime::Object& object) const {
        return qobject_cast<W*>(presenter->widget_for(object));
    }

};

}  // namespace presenter_test
