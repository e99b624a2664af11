/*
 * Builds a terminal window's title line and the question asked before closing, using localized
 * strings. titleLine strips control bytes from the title and subtitle and falls back to the
 * default title when nothing is left. runningPrograms collects foreground program names from the
 * client's last session list. closeQuestion turns those names into a three-button question, and
 * choiceOfButton maps the answer back.
 */
#include "Tovik_Welmo/terminal/model/TerminalWindowTexts.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/terminal/model/TerminalPane.hpp"
#include "Tovik_Welmo/terminal/model/Terminals.hpp"

namespace welmo::TerminalWindowTexts {

std::string defaultTitle() {
    return localized("Терминал");
}

std::string broadcastNote() {
    return localized("Ввод во все панели");
}

std::string subtitle(bool broadcast) {
    return broadcast ? broadcastNote() : std::string();
}

namespace {

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, two bytes in UTF-8) are dropped.
std::string withoutControls(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        // Bytes below 0x20 and the byte 0x7F are never part of a longer UTF-8 sequence, so each
        // can be dropped on its own.
        if (b < 0x20 || b == 0x7F) {
            continue;
        }
        // U+0080 to U+009F are encoded as 0xC2 followed by 0x80 to 0x9F, and both bytes are
        // skipped. Any other 0xC2 pair, or a 0xC2 at the very end, is copied unchanged.
        if (b == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out += char(b);
    }
    return out;
}

} // namespace

std::string titleLine(const std::string& title, const std::string& subtitle) {
    std::string line = withoutControls(title);
    // A window without a name would stand nameless in the task list.
    if (line.empty()) {
        line = defaultTitle();
    }
    if (!subtitle.empty()) {
        line += " — " + withoutControls(subtitle);
    }
    return line;
}

// Names come from the last sessions list the client received, not from a fresh query. Panes
// without a session and sessions with no foreground name add nothing. Duplicate names stay.
std::vector<std::string> runningPrograms(const std::vector<TerminalPane*>& panes,
                                         const Terminals* terminals) {
    std::vector<std::string> names;
    if (terminals == nullptr) {
        return names;
    }
    for (const TerminalPane* pane : panes) {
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
    // The button order must match choiceOfButton: index 0 keeps running, 1 ends the sessions, and
    // 2 cancels.
    q.buttons = {localized("Оставить работать"), localized("Завершить"), localized("Отмена")};
    return q;
}

CloseChoice choiceOfButton(int index) {
    switch (index) {
    case 0:
        return CloseChoice::keepRunning;
    case 1:
        return CloseChoice::endSessions;
    // Any other index, such as -1 or 3, cancels.
    default:
        return CloseChoice::cancel;
    }
}

} // namespace welmo::TerminalWindowTexts
