#pragma once
// The terminal's commands as the menus and the command palette offer them: each with its title,
// its shortcut, and whether it goes to the focused pane or window (the way typed shortcuts go) or
// to the application. The views carry them out through one handler.

#include "RemoteCore/TermMessage.hpp"
#include "Tovik_Welmo/terminal/model/TerminalShortcuts.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

// The shortcut shown beside the action ("Ctrl+Shift+N"); empty when it has none.
std::string shortcutLabel(TerminalAction action);

// What the menus and the palette need done; the views fill it in.
struct TerminalActionHandler {
    std::function<void(TerminalAction)> perform;
    std::function<void(const std::string& profileID)> openProfile;
    std::function<void(const std::string& sessionID)> openSession;
    std::function<void(const std::string& schemeName)> chooseScheme;
};

// One row of the command palette.
struct PaletteCommand {
    std::string id;
    std::string title;
    std::string detail;
    std::function<void()> run;
};

struct PaletteSources {
    struct Profile {
        std::string id;
        std::string name;
    };
    struct Scheme {
        std::string name;
        std::string background;
    };
    std::vector<Profile> profiles;
    std::vector<TermSessionInfo> sessions;
    std::vector<Scheme> schemes;
};

// The palette's table: the 22 fixed commands, then a new window per profile, each detached
// session, each colour scheme.
std::vector<PaletteCommand> makePaletteCommands(const PaletteSources& sources,
                                                std::shared_ptr<TerminalActionHandler> handler);

// The terminal's menus, in menu-bar order; an item with no title is a divider, a submenu has items.
struct TerminalMenuItem {
    std::optional<TerminalAction> action;
    std::string title;
    std::string shortcut;
    bool checkable = false;
    std::optional<std::string> scheme; // a colour-scheme item: the name to choose
    std::vector<TerminalMenuItem> submenu;
    bool divider() const { return title.empty(); }
};
struct TerminalMenu {
    std::string title;
    std::vector<TerminalMenuItem> items;
};
// The scheme submenu lists the recently chosen schemes, else the built-in ones.
std::vector<TerminalMenu> terminalMenus(const std::vector<std::string>& recentSchemes,
                                        const std::vector<std::string>& builtInSchemes);

} // namespace welmo
