/*
 * Builds the pane context menu and its scheme submenu as plain item lists, and carries out the two
 * scheme commands. Those commands write either each pane's window-only scheme or the focused
 * pane's profile through the store. A pane changed here is repainted by recolour, which asks the
 * store for the pane's profile and the scheme in force for it.
 */
#include "Tovik_Welmo/schemes/model/SchemeMenus.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/ShownName.hpp"
#include "Tovik_Welmo/terminal/model/TerminalPane.hpp"
#include "Tovik_Welmo/terminal/model/TerminalWindowSide.hpp"

namespace welmo::SchemeMenus {

namespace {

Item command(std::string title, Command c) {
    // Items start as the command kind, so only the title and the command need setting.
    Item item;
    item.title = std::move(title);
    item.command = c;
    return item;
}

Item separator() {
    Item item;
    item.kind = Item::Kind::separator;
    return item;
}

} // namespace

std::vector<std::string> menuNames(const TerminalProfiles& store) {
    // Once the recent list holds any name it replaces the built-in names entirely; the two are
    // never merged.
    if (!store.recent().empty()) {
        return store.recent();
    }
    std::vector<std::string> names;
    for (const auto& s : TerminalScheme::builtIn()) {
        names.push_back(s.name);
    }
    return names;
}

std::vector<Item> schemeSubmenu(const TerminalProfiles& store,
                                const std::optional<std::string>& windowScheme) {
    std::vector<Item> items;
    for (const auto& name : menuNames(store)) {
        // A recent name may come from any file name: shown on one line, without marks that turn it.
        Item item = command(shownName(name), Command::chooseScheme);
        item.scheme = name;
        items.push_back(std::move(item));
    }
    items.push_back(separator());
    items.push_back(command(localized("Все схемы…"), Command::showSchemes));
    // The reset item is offered only while the pane shows a window-only scheme.
    if (windowScheme) {
        items.push_back(command(localized("Как в профиле"), Command::clearWindowScheme));
    }
    return items;
}

std::vector<Item> paneContextMenu(const TerminalProfiles& store,
                                  const std::optional<std::string>& windowScheme) {
    Item schemes;
    schemes.kind = Item::Kind::submenu;
    schemes.title = localized("Цветовая схема");
    schemes.submenu = schemeSubmenu(store, windowScheme);
    return {
        command(localized("Скопировать"), Command::copy),
        command(localized("Вставить"), Command::paste),
        separator(),
        command(localized("Разделить по вертикали"), Command::splitVertically),
        command(localized("Разделить по горизонтали"), Command::splitHorizontally),
        separator(),
        std::move(schemes),
        command(localized("Очистить буфер"), Command::clearBuffer),
        separator(),
        command(localized("Закрыть панель"), Command::closePane),
    };
}

void recolour(TerminalPane& pane, const TerminalProfiles& store) {
    // A missing or unknown profile id falls back to the default profile, so every pane gets some
    // profile.
    TerminalProfile profile = store.profile(pane.profileID);
    pane.applyProfile(profile, store.schemeInForce(profile, pane.schemeOverride));
}

void chooseScheme(TerminalProfiles& store, TerminalWindowSide* current, const std::string& name) {
    TerminalPane* focused = current != nullptr ? current->focusedPane() : nullptr;
    // Only the focused pane decides: when it has a window-only scheme, every pane of the window
    // gets the name, including panes that had none.
    if (focused != nullptr && focused->schemeOverride) {
        for (TerminalPane* pane : current->panes()) {
            pane->schemeOverride = name;
            recolour(*pane, store);
        }
        // This branch records the name itself because it does not go through setScheme, which adds
        // to the recent list on its own.
        store.addRecent(name);
        return;
    }
    // No slot means the one for the current appearance; without a focused pane the default profile
    // is the one changed.
    store.setScheme(name, focused != nullptr ? focused->profileID : std::nullopt, std::nullopt);
}

void clearWindowScheme(const TerminalProfiles& store, TerminalWindowSide* current) {
    if (current == nullptr) {
        return;
    }
    for (TerminalPane* pane : current->panes()) {
        pane->schemeOverride.reset();
        recolour(*pane, store);
    }
}

} // namespace welmo::SchemeMenus
