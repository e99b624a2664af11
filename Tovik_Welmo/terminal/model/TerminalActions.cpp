/*
 * Builds the command palette's rows and the menu bar's model from fixed tables of actions with
 * localized titles. Palette rows hold only a weak pointer to the handler, so a row run after the
 * handler is gone does nothing, and each row also checks that its callback is set. Shortcut labels
 * come from the first key binding listed for an action in terminalShortcuts.
 */
#include "Tovik_Welmo/terminal/model/TerminalActions.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/ShownName.hpp"
#include "term/text/SchemeLibrary.hpp"

#include <algorithm>
#include <cctype>

namespace welmo {

std::string shortcutLabel(TerminalAction action) {
    // A linear search: the first entry for the action wins, and only its first key combination is
    // shown, so that entry's keys must not be empty.
    for (const auto& s : terminalShortcuts()) {
        if (s.command == action) {
            return shortcutKeyLabel(s.keys.front());
        }
    }
    return {};
}

namespace {

// Six hexadecimal digits; anything else is no colour and so not a dark one.
bool readableColor(const std::string& text) {
    std::string_view t = text;
    // An optional leading '#' is dropped, so "#1e1e1e" and "1e1e1e" both pass, while "#fff" fails
    // on its length.
    if (!t.empty() && t.front() == '#') {
        t.remove_prefix(1);
    }
    return t.size() == 6 && std::all_of(t.begin(), t.end(),
                                        [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// A fixed palette row: its id, its title before translation, and the action it runs.
struct Fixed {
    const char* id;
    const char* title;
    TerminalAction action;
};

// The palette lists these in this order, before any profile, session or scheme row.
const Fixed kFixed[] = {
    {"newWindow", "Новое окно", TerminalAction::newWindow},
    {"newTab", "Новая вкладка", TerminalAction::newTab},
    {"splitV", "Разделить по вертикали", TerminalAction::splitVertically},
    {"splitH", "Разделить по горизонтали", TerminalAction::splitHorizontally},
    {"broadcast", "Ввод во все панели", TerminalAction::toggleBroadcast},
    {"detach", "Отсоединить (сессии продолжат работать)", TerminalAction::detachSession},
    {"closePane", "Закрыть панель", TerminalAction::closePane},
    {"closeWindow", "Закрыть окно", TerminalAction::closeWindow},
    {"prevMark", "Предыдущая команда", TerminalAction::previousMark},
    {"nextMark", "Следующая команда", TerminalAction::nextMark},
    {"copyOutput", "Скопировать вывод последней команды", TerminalAction::copyLastOutput},
    {"clear", "Очистить буфер", TerminalAction::clearBuffer},
    {"pasteHistory", "История вставок…", TerminalAction::pasteHistory},
    {"bigger", "Крупнее", TerminalAction::biggerFont},
    {"smaller", "Мельче", TerminalAction::smallerFont},
    {"actualSize", "Обычный размер", TerminalAction::actualSizeFont},
    {"schemes", "Все схемы…", TerminalAction::allSchemes},
    {"schemeReset", "Цветовая схема как в профиле", TerminalAction::schemeReset},
    {"hotkey", "Окно по горячей клавише", TerminalAction::hotkeyWindow},
    {"settings", "Настройки терминала…", TerminalAction::settings},
    {"myMacs", "Мои компьютеры…", TerminalAction::myMacs},
    {"secure", "Безопасный ввод с клавиатуры", TerminalAction::secureInput},
};

} // namespace

std::vector<PaletteCommand> makePaletteCommands(const PaletteSources& sources,
                                                std::shared_ptr<TerminalActionHandler> handler) {
    std::vector<PaletteCommand> out;
    // The rows do not keep the handler alive; the caller's shared_ptr must, or every row becomes a
    // no-op.
    std::weak_ptr<TerminalActionHandler> weak = handler;
    for (const auto& f : kFixed) {
        // Copied into a local so the closure holds the value itself and not a reference into the
        // table or the sources.
        TerminalAction action = f.action;
        out.push_back({f.id, localized(f.title), shortcutLabel(action), [weak, action] {
                           if (auto h = weak.lock(); h && h->perform) {
                               h->perform(action);
                           }
                       }});
    }
    for (const auto& p : sources.profiles) {
        std::string id = p.id;
        // The "profile:", "session:" and "scheme:" prefixes keep these ids apart from each other
        // and from the fixed ids, none of which has a colon.
        out.push_back({"profile:" + p.id, localized("Новое окно с профилем «") + p.name + localized("»"), "",
                       [weak, id] {
                           if (auto h = weak.lock(); h && h->openProfile) {
                               h->openProfile(id);
                           }
                       }});
    }
    for (const auto& s : sources.sessions) {
        // Only sessions with no client attached are offered; a session already shown somewhere is
        // skipped.
        if (s.clients != 0) {
            continue;
        }
        std::string id = s.id;
        out.push_back({"session:" + s.id, localized("Открыть сессию «") + s.title + localized("»"),
                       s.cwd.value_or(""), [weak, id] {
                           if (auto h = weak.lock(); h && h->openSession) {
                               h->openSession(id);
                           }
                       }});
    }
    for (const auto& s : sources.schemes) {
        std::string name = s.name;
        out.push_back({"scheme:" + s.name, localized("Цветовая схема: ") + shownName(s.name),
                       readableColor(s.background) && SchemeLibrary::isDark(s.background)
                           ? localized("тёмная")
                           : localized("светлая"),
                       [weak, name] {
                           if (auto h = weak.lock(); h && h->chooseScheme) {
                               h->chooseScheme(name);
                           }
                       }});
    }
    return out;
}

namespace {

TerminalMenuItem item(TerminalAction action, const char* title) {
    // A plain item: not checkable, no scheme, no submenu.
    return {action, localized(title), shortcutLabel(action), false, std::nullopt, {}};
}

TerminalMenuItem divider() {
    // An empty title is what TerminalMenuItem::divider() reads as a divider.
    return {};
}

} // namespace

std::vector<TerminalMenu> terminalMenus(const std::vector<std::string>& recentSchemes,
                                        const std::vector<std::string>& builtInSchemes) {
    using A = TerminalAction;
    TerminalMenuItem secure = item(A::secureInput, "Безопасный ввод с клавиатуры");
    secure.checkable = true;
    // The scheme item has no action of its own; its submenu entries carry the scheme name in
    // `scheme` and no action.
    TerminalMenuItem schemes{std::nullopt, localized("Цветовая схема"), "", false, std::nullopt, {}};
    // With both lists empty, the submenu holds only the divider and its two fixed items.
    for (const auto& name : recentSchemes.empty() ? builtInSchemes : recentSchemes) {
        schemes.submenu.push_back({std::nullopt, shownName(name), "", false, name, {}});
    }
    schemes.submenu.push_back(divider());
    schemes.submenu.push_back(item(A::allSchemes, "Все схемы…"));
    schemes.submenu.push_back(item(A::schemeReset, "Как в профиле"));
    // The order of this list is the menu-bar order.
    return {
        {localized("Терминал"), {item(A::settings, "Настройки терминала…"), secure}},
        {localized("Файл"),
         {item(A::newWindow, "Новое окно"), item(A::newTab, "Новая вкладка"), divider(),
          item(A::splitVertically, "Разделить по вертикали"),
          item(A::splitHorizontally, "Разделить по горизонтали"),
          item(A::toggleBroadcast, "Ввод во все панели"), divider(),
          item(A::detachSession, "Отсоединить (сессии продолжат работать)"),
          item(A::closePane, "Закрыть панель"), item(A::closeWindow, "Закрыть окно"), divider(),
          item(A::previousMark, "Предыдущая команда"), item(A::nextMark, "Следующая команда"),
          item(A::copyLastOutput, "Скопировать вывод последней команды"),
          item(A::clearBuffer, "Очистить буфер")}},
        {localized("Правка"),
         {item(A::copy, "Скопировать"), item(A::paste, "Вставить"), divider(),
          item(A::pasteHistory, "История вставок…"), item(A::find, "Найти…")}},
        {localized("Вид"),
         {item(A::biggerFont, "Крупнее"), item(A::smallerFont, "Мельче"),
          item(A::actualSizeFont, "Обычный размер"), divider(), item(A::commandPalette, "Палитра команд…"),
          item(A::hotkeyWindow, "Окно по горячей клавише"), schemes}},
        {localized("Окно"),
         {item(A::selectPaneLeft, "Панель слева"), item(A::selectPaneRight, "Панель справа"),
          item(A::selectPaneUp, "Панель сверху"), item(A::selectPaneDown, "Панель снизу")}},
    };
}

} // namespace welmo
