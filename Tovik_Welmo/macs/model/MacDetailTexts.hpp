#pragma once
// The texts of one computer's detail: the reasons and the result text in the window's language,
// and the figures of a program or task row.

#include "RemoteCore/RemoteOp.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

// A window's own texts speak one language, the interface's (`uiIsRussian`), whatever the locale.
// The reasons and results are the other computer's words: a Russian window shows the Russian ones
// it sent (an empty list shows none) and its English ones where it sent no Russian. A result with
// no words at all says in the window's language whether the request was done.
std::vector<std::string> reasonsToShow(const RemoteStatus& status, bool russian);
std::vector<std::string> reasonsToShow(const RemoteStatus& status);
std::string noticeText(const RemoteResult& result, bool russian);
std::string noticeText(const RemoteResult& result);

// A Mac's own builder sends at most 12 programs and 12 tasks, heaviest first; the detail keeps to
// that, and to as many reasons, whatever another Mac sends. The records go back unchanged with a
// quit or stop; a row shows its name through `shownName`.
inline constexpr size_t kDetailRows = 12;
// A reason or a result is a sentence; a longer one ends in "…".
inline constexpr size_t kDetailTextCharacters = 500;
std::vector<RemoteApp> appsToShow(const RemoteStatus& status);
std::vector<RemoteTask> tasksToShow(const RemoteStatus& status);

// "12% · 830 МБ": the processor percent with its fraction dropped and the memory in whole megabytes.
std::string usageText(double cpuPercent, int64_t memoryMB);

// The detail's section headers and buttons, and the texts of the local Mac's actions.
namespace MacDetailTexts {
std::string programs();
std::string aiTasks();
std::string quit();
std::string forceQuit();
std::string stop();
std::string chooseMac();
// The detail text of a quit on this Mac in the action log.
std::string quitDetail();
} // namespace MacDetailTexts

} // namespace welmo
