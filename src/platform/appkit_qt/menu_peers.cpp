// Menus: the main menu as a window's menu bar, submenus as QMenus, each item an action that
// performs the model item's action when chosen.
#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "platform/appkit_qt/convert.h"
#include "platform/appkit_qt/peers.h"

namespace platform::appkit_qt {

using appkit::NSMenu;
using appkit::NSMenuItem;

MenuPeer::MenuPeer(PresenterCore& core, NSMenu& menu, QWidget* host) : PeerBase(core, menu) {
    widget_ = host;
    // Items are validated before the menu opens, as the model expects of its presenter.
    if (auto* shown = qobject_cast<QMenu*>(host)) {
        std::weak_ptr<runtime::Object> model = menu.self();
        QObject::connect(shown, &QMenu::aboutToShow, [model] {
            if (auto menu = std::static_pointer_cast<NSMenu>(model.lock())) guarded("validating a menu", [&] { menu->update(); });
        });
    }
}

QAction* MenuPeer::action_for(const NSMenuItem& item) const {
    auto it = actions_.find(&item);
    return it == actions_.end() ? nullptr : it->second.action.data();
}

void MenuPeer::show_change(std::string_view) {
    QWidget* host = widget_;
    std::map<const NSMenuItem*, Shown> shown;
    QList<QAction*> order;
    std::weak_ptr<PeerBase> peer = shared_from_this();
    for (const auto& item : menu().itemArray()) {
        Shown entry;
        if (auto it = actions_.find(item.get()); it != actions_.end() && it->second.action && it->second.item.lock() == item) {
            entry = it->second;
        } else {
            entry = Shown{item, new QAction(host)};
            std::weak_ptr<NSMenuItem> chosen = item;
            QObject::connect(entry.action, &QAction::triggered, [peer, chosen] {
                auto item = chosen.lock();
                auto menu = item ? item->menu() : nullptr;
                if (!menu) return;
                guarded("a menu item", [&] { menu->send("performActionForItemAtIndex:", {Value(menu->indexOfItem(item))}); });
                // Qt moved the check mark already; the model may not have.
                auto self = std::static_pointer_cast<MenuPeer>(peer.lock());
                if (auto again = self ? self->action_for(*item) : nullptr) self->show_item(*item, *again);
            });
        }
        show_item(*item, *entry.action);
        order.push_back(entry.action);
        shown.emplace(item.get(), entry);
    }
    for (auto& [item, entry] : actions_)
        if (entry.action && !shown.count(item)) {
            host->removeAction(entry.action);
            entry.action->deleteLater();
        }
    actions_ = std::move(shown);
    if (host->actions() != order) {
        for (QAction* action : host->actions()) host->removeAction(action);
        host->addActions(order);
    }
    if (auto* menu = qobject_cast<QMenu*>(host)) menu->setTitle(plain_title(this->menu().title()));
}

void MenuPeer::show_item(NSMenuItem& item, QAction& action) {
    action.setSeparator(item.isSeparatorItem());
    if (item.isSeparatorItem()) return;
    std::string title = item.title();
    if (auto submenu = item.submenu(); submenu && title.empty()) title = submenu->title();
    action.setText(plain_title(title));
    action.setEnabled(item.isEnabled());
    action.setVisible(!item.isHidden());
    action.setToolTip(qstring(item.toolTip()));
    bool marked = item.state() != appkit::NSOffState;
    action.setCheckable(marked);
    action.setChecked(marked);
    // Shown beside the title; the key itself reaches the menu through the key router
    // (performKeyEquivalent), which validates the item and respects modal sessions. Qt takes
    // it only while the menu itself is open.
    action.setShortcut(key_sequence(item.keyEquivalent(), item.keyEquivalentModifierMask()));
    action.setShortcutContext(Qt::WidgetShortcut);
    if (auto submenu = item.submenu()) action.setMenu(core().menu_for(*submenu, widget_));
    else if (action.menu()) action.setMenu(static_cast<QMenu*>(nullptr));
}

}  // namespace platform::appkit_qt
