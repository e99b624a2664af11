#pragma once
// The texts of one Mac's detail: which reasons and which result text to show by the user's first
// preferred language, and the figures of a program or task row.

#include "RemoteCore/RemoteOp.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace welmo {

// Russian only when the first preferred language begins with "ru" and the Russian variant is there
// (an empty Russian list still counts and shows none).
bool showsRussian(const std::vector<std::string>& preferredLanguages, bool russianPresent);
std::vector<std::string> reasonsToShow(const RemoteStatus& status, const std::vector<std::string>& languages);
std::vector<std::string> reasonsToShow(const RemoteStatus& status);
std::string noticeText(const RemoteResult& result, const std::vector<std::string>& languages);
std::string noticeText(const RemoteResult& result);

// A Mac's own builder sends at most 12 programs and 12 tasks, heaviest first; the detail keeps to
// that, and to as many reasons, whatever another Mac sends. The records go back unchanged with a
// quit or stop; a row shows its name through `shownName`.
inline constexpr size_t kDetailRows = 12;
// A reason or a result is a sentence; a longer one ends in "…".
inline constexpr size_t kDetailTextCharacters = 500;
std::vector<RemoteApp> appsToShow(const RemoteStatus& status);
std::vector<RemoteTask> tasksToShow(const RemoteStatus& status);

// "12% · 830 MB": the processor percent with its fraction dropped and the memory in MB.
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
