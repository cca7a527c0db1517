// Text views: the text storage's runs as formatted text, its web links clickable and opened
// through the workspace.
#include <QApplication>
#include <QFocusEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>
#include <functional>

#include "platform/appkit/text_view.h"
#include "platform/services/workspace.h"
#include "platform/appkit_qt/convert.h"
#include "platform/appkit_qt/peers.h"
#include "platform/foundation/url.h"

namespace platform::appkit_qt {

using appkit::NSRange;
using appkit::NSTextView;

namespace {

// What a link points to when it is a web address: a text, or a URL object. Other links (the
// dates that data detection finds) have nothing on this desktop to open them.
std::optional<std::string> web_address(const Value& link) {
    if (link.is_string()) return std::string(link.as_string());
    if (link.is_object())
        if (auto* url = dynamic_cast<const platform::URL*>(link.as_object().get())) return url->absolute_string();
    return std::nullopt;
}

// Qt draws a text's selection whether or not the text has the keyboard: the link that Tab
// reached stays marked only while the keyboard is there.
class FocusOutFilter final : public QObject {
public:
    std::function<void()> on_focus_out;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::FocusOut || !on_focus_out) return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) on_focus_out();
        return false;
    }
};

class TextViewPeer final : public ViewPeer {
public:
    using ViewPeer::ViewPeer;
    NSTextView& text_view() const { return static_cast<NSTextView&>(view()); }
    QAbstractScrollArea* scroll_area() const override { return static_cast<QTextBrowser*>(widget_.data()); }

protected:
    QWidget* make_widget(QWidget* parent) override {
        auto* widget = new QTextBrowser(parent);
        widget->setOpenLinks(false);
        widget->setOpenExternalLinks(false);
        widget->setFrameStyle(QFrame::NoFrame);
        widget->setUndoRedoEnabled(false);
        // A text view scrolls only as the document of a scroll view, whose peer says so.
        widget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        widget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        widget->setFocusPolicy(Qt::ClickFocus);  // Tab goes along the window's key-view loop
        std::weak_ptr<PeerBase> peer = shared_from_this();
        QObject::connect(widget, &QTextBrowser::anchorClicked, [peer](const QUrl& url) {
            if (auto self = std::static_pointer_cast<TextViewPeer>(peer.lock())) self->open(url);
        });
        QObject::connect(widget->document(), &QTextDocument::contentsChange, [peer](int at, int removed, int added) {
            if (auto self = std::static_pointer_cast<TextViewPeer>(peer.lock())) self->typed(at, removed, added);
        });
        // Where the person puts the caret or the selection, the view has it (the keyboard's
        // link stops start from there).
        QObject::connect(widget, &QTextEdit::cursorPositionChanged, [peer] {
            if (auto self = std::static_pointer_cast<TextViewPeer>(peer.lock())) self->selection_moved();
        });
        QObject::connect(widget, &QTextEdit::selectionChanged, [peer] {
            if (auto self = std::static_pointer_cast<TextViewPeer>(peer.lock())) self->selection_moved();
        });
        auto* focus_out = new FocusOutFilter;
        focus_out->setParent(widget);
        focus_out->on_focus_out = [peer] {
            if (auto self = std::static_pointer_cast<TextViewPeer>(peer.lock())) self->hide_selection();
        };
        widget->installEventFilter(focus_out);
        return widget;
    }

    void show_property(std::string_view what) override {
        auto* widget = static_cast<QTextBrowser*>(widget_.data());
        bool all = what.empty();
        if (all || what == "string" || what == "font" || what == "textColor" || what == "alignment") show_text();
        if (all || what == "editable" || what == "selectable") {
            widget->setReadOnly(!text_view().isEditable());
            Qt::TextInteractionFlags flags = Qt::LinksAccessibleByMouse;
            if (text_view().isEditable()) flags |= Qt::TextEditorInteraction;
            else if (text_view().isSelectable()) flags |= Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
            widget->setTextInteractionFlags(flags);
        }
        if (what == "selectedRange") show_selection();
        if (all || what == "drawsBackground" || what == "backgroundColor")
            set_palette_color(*widget, QPalette::Base,
                              text_view().drawsBackground() ? painted_color(text_view().backgroundColor()) : QColor(Qt::transparent));
    }

private:
    bool showing_ = false;
    bool typing_ = false;
    std::vector<std::string> links_;

    void show_text() {
        if (typing_) return;  // the widget has the text already
        auto* widget = static_cast<QTextBrowser*>(widget_.data());
        showing_ = true;
        // Text put in by the program is read from where the reader was, at first from the top:
        // the widget's own caret would otherwise ride along at the end of each insertion and
        // take the view with it.
        const int caret = widget->textCursor().position();
        const int scrolled = widget->verticalScrollBar()->value();
        QTextDocument* document = widget->document();
        document->clear();
        links_.clear();
        QTextCursor cursor(document);
        auto storage = text_view().textStorage();
        const std::u16string& text = storage->utf16();
        for (NSRange run{}; run.location < text.size(); run.location = NSMaxRange(run)) {
            Value attributes = storage->attributesAtIndex_effectiveRange(run.location, &run);
            if (run.length == 0) break;
            QTextCharFormat format;
            if (auto font = runtime::as<appkit::NSFont>(attributes.get(appkit::NSFontAttributeName))) format.setFont(qt_font(*font));
            if (auto color = painted_color(runtime::as<appkit::NSColor>(attributes.get(appkit::NSForegroundColorAttributeName))))
                format.setForeground(*color);
            if (auto address = web_address(attributes.get(appkit::NSLinkAttributeName))) {
                format.setAnchor(true);
                format.setAnchorHref(qstring(*address));
                format.setFontUnderline(true);
                format.setForeground(QApplication::palette(widget).color(QPalette::Link));
                links_.push_back(*address);
            }
            cursor.insertText(QString::fromUtf16(text.data() + run.location, static_cast<qsizetype>(run.length)), format);
        }
        QTextBlockFormat block;
        block.setAlignment(qt_alignment(text_view().alignment()));
        cursor.select(QTextCursor::Document);
        cursor.mergeBlockFormat(block);
        keep_reading_position(*widget, caret, scrolled);
        showing_ = false;
    }

    static void keep_reading_position(QTextBrowser& widget, int caret, int scrolled) {
        QTextCursor at(widget.document());
        at.setPosition(std::clamp(caret, 0, widget.document()->characterCount() - 1));
        widget.setTextCursor(at);
        widget.verticalScrollBar()->setValue(scrolled);
    }

    // The view's selection, chosen by the keyboard (a link reached by Tab) or the program,
    // while the view has the keyboard; text put in by the program is shown from where the
    // reader was (show_text).
    void show_selection() {
        auto window = text_view().window();
        if (showing_ || typing_ || !window || window->firstResponder().get() != &text_view()) return;
        auto* widget = static_cast<QTextBrowser*>(widget_.data());
        const NSRange range = text_view().selectedRange();
        const int last = widget->document()->characterCount() - 1;
        QTextCursor cursor(widget->document());
        cursor.setPosition(std::clamp(static_cast<int>(range.location), 0, last));
        cursor.setPosition(std::clamp(static_cast<int>(NSMaxRange(range)), 0, last), QTextCursor::KeepAnchor);
        showing_ = true;
        widget->setTextCursor(cursor);
        widget->ensureCursorVisible();
        showing_ = false;
    }

    // The selection stays the view's; only its mark goes.
    void hide_selection() {
        auto* widget = static_cast<QTextBrowser*>(widget_.data());
        QTextCursor cursor = widget->textCursor();
        if (!cursor.hasSelection()) return;
        cursor.clearSelection();
        showing_ = true;
        widget->setTextCursor(cursor);
        showing_ = false;
    }

    void selection_moved() {
        if (showing_ || typing_) return;
        const QTextCursor cursor = static_cast<QTextBrowser*>(widget_.data())->textCursor();
        const NSRange range{static_cast<NSUInteger>(cursor.selectionStart()),
                            static_cast<NSUInteger>(cursor.selectionEnd() - cursor.selectionStart())};
        if (range == text_view().selectedRange()) return;
        showing_ = true;
        deliver_input("moving the selection", [&] { text_view().setSelectedRange(range); });
        showing_ = false;
    }

    void open(const QUrl& url) {
        // The model's own text of the address, not Qt's re-encoding of it.
        std::string address = utf8(url.toString());
        for (const auto& link : links_)
            if (QUrl(qstring(link)) == url) address = link;
        deliver_input("opening a link", [&] {
            // The link as the view holds it (its delegate may take it), where it is in the text.
            for (const auto& [range, link] : text_view().links())
                if (web_address(link) == address) return void(text_view().clickedOnLink_atIndex(link, range.location));
            services::NSWorkspace::sharedWorkspace()->openURL(platform::URL::with_string(address));
        });
    }

    // An edit made in the widget goes into the text storage, as typing does.
    void typed(int at, int removed, int added) {
        if (showing_ || !text_view().isEditable()) return;
        QTextCursor cursor(static_cast<QTextBrowser*>(widget_.data())->document());
        cursor.setPosition(at);
        cursor.setPosition(at + added, QTextCursor::KeepAnchor);
        QString inserted = cursor.selectedText().replace(QChar::ParagraphSeparator, u'\n');
        auto keep = text_view().self();
        auto storage = text_view().textStorage();
        typing_ = true;
        bool taken = false;
        // The view's own editing path, so that its delegate decides the change.
        deliver_input("typing", [&] {
            NSRange range{static_cast<NSUInteger>(at), static_cast<NSUInteger>(removed)};
            if (NSMaxRange(range) > storage->length()) range = NSRange{std::min<NSUInteger>(range.location, storage->length()), 0};
            taken = text_view().edit_text(range, utf8(inserted));
        });
        typing_ = false;
        // What the model did not take leaves the widget as well, once Qt has finished this edit.
        if (!taken) {
            std::weak_ptr<PeerBase> peer = shared_from_this();
            QMetaObject::invokeMethod(
                widget_,
                [peer] {
                    if (auto self = std::static_pointer_cast<TextViewPeer>(peer.lock()); self && self->widget()) self->show_text();
                },
                Qt::QueuedConnection);
        }
    }
};

}  // namespace

std::shared_ptr<ViewPeer> make_text_view_peer(PresenterCore& core, appkit::NSView& text_view) {
    return std::make_shared<TextViewPeer>(core, text_view);
}

}  // namespace platform::appkit_qt
