#pragma once
// The texts of a terminal window: its title, the broadcast note, and the question asked before
// programs running in its sessions are ended.

#include <optional>
#include <string>
#include <vector>

namespace welmo {

class TerminalPane;
class Terminals;

namespace TerminalWindowTexts {

// The title of a window that has no pane title.
std::string defaultTitle();
// The note shown while typed input goes to every pane.
std::string broadcastNote();
// The window's subtitle: the broadcast note while typed input goes to every pane, else empty.
std::string subtitle(bool broadcast);
// The one title line a window manager shows: the title, and the subtitle after a dash when there
// is one. Control characters a program put in its title are left out, so that it cannot break the
// line or speak to whatever shows it; a title that is empty then reads as the default title.
std::string titleLine(const std::string& title, const std::string& subtitle);

enum class CloseChoice { endSessions, keepRunning, cancel };

// The programs in the foreground of the panes' sessions, in pane order, as the host last listed them.
std::vector<std::string> runningPrograms(const std::vector<TerminalPane*>& panes, const Terminals* terminals);

struct CloseQuestion {
    std::string message;
    std::string informative;
    // In order: keep running, end, cancel.
    std::vector<std::string> buttons;
};
// None when no program runs: the sessions end without asking.
std::optional<CloseQuestion> closeQuestion(const std::vector<std::string>& programs);
// The choice of the button at this index (0 first); any other answer cancels.
CloseChoice choiceOfButton(int index);

} // namespace TerminalWindowTexts
} // namespace welmo
