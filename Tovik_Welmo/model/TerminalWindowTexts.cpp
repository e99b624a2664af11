/*
 * Builds the strings a terminal window shows: its default title, the title line with the broadcast
 * note, and the question asked before closing panes whose sessions run a foreground program.
 * runningPrograms collects those program names from the Terminals host. closeQuestion turns them
 * into a message with three buttons, and choiceOfButton maps the pressed button's index back to a
 * CloseChoice.
 */
#include "Tovik_Welmo/model/TerminalWindowTexts.hpp"

#include "Tovik_Welmo/model/Localized.hpp"
#include "Tovik_Welmo/model/TerminalPane.hpp"
#include "Tovik_Welmo/model/Terminals.hpp"

namespace welmo::TerminalWindowTexts {

std::string defaultTitle() {
    return localized("Терминал");
}

std::string broadcastNote() {
    return localized("Ввод во все панели");
}

std::string titleLine(const std::string& title, bool broadcast) {
    // With broadcast on, a title "zsh" reads "zsh — " followed by the note; otherwise the title is
    // returned unchanged.
    return broadcast ? title + " — " + broadcastNote() : title;
}

std::vector<std::string> runningPrograms(const std::vector<TerminalPane*>& panes,
                                         const Terminals* terminals) {
    std::vector<std::string> names;
    // No host yields no names, which makes closeQuestion return none.
    if (terminals == nullptr) {
        return names;
    }
    for (const TerminalPane* pane : panes) {
        // Panes without a session, and sessions the host has no info or no foreground program for,
        // add no name.
        if (!pane->session) {
            continue;
        }
        if (const TermSessionInfo* info = terminals->sessionInfo(*pane->session); info && info->foreground) {
            names.push_back(*info->foreground);
        }
    }
    return names;
}

std::optional<CloseQuestion> closeQuestion(const std::vector<std::string>& programs) {
    if (programs.empty()) {
        return std::nullopt;
    }
    CloseQuestion q;
    // One program is named alone; several are joined with ", ", e.g. "vim, top".
    if (programs.size() == 1) {
        q.message = localized("В этой вкладке работает «") + programs.front() + "»";
    } else {
        std::string joined;
        for (const auto& name : programs) {
            joined += (joined.empty() ? "" : ", ") + name;
        }
        q.message = localized("Работают программы: ") + joined;
    }
    q.informative =
        localized("Закрыть и завершить его, или оставить работать в фоне? Сессию в фоне можно снова "
                  "открыть: Tovik Welmo → Сервисы → Сессии в фоне.");
    q.buttons = {localized("Оставить работать"), localized("Завершить"), localized("Отмена")};
    return q;
}

// Indices follow the button order set in closeQuestion; any other value, negative ones included,
// cancels.
CloseChoice choiceOfButton(int index) {
    switch (index) {
    case 0:
        return CloseChoice::keepRunning;
    case 1:
        return CloseChoice::endSessions;
    default:
        return CloseChoice::cancel;
    }
}

} // namespace welmo::TerminalWindowTexts
