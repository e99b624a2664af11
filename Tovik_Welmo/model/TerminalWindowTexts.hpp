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
// The window's title line: the title, and the note after a dash while broadcasting.
std::string titleLine(const std::string& title, bool broadcast);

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
