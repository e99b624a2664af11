#pragma once
// What the updates window and the update banner show: their texts, which controls each row has
// and the addresses its buttons open. The views only lay them out.

#include "Tovik_Welmo/maintenance/model/SelfUpdater.hpp"
#include "core/apps/AppUpdatesRecords.hpp"

#include <optional>
#include <string>
#include <vector>

namespace welmo::UpdatesWindowTexts {

inline constexpr int kWidth = 520;
inline constexpr int kPadding = 16;
inline constexpr int kSpacing = 10;
std::string windowTitle();
// Where the check goes, naming the release host.
std::string explanation(const std::string& releaseHost);
std::string checkingText();
std::string upToDate();
// A check in which no program's source answered found nothing out: a failure, never "up to date".
bool nothingAnswered(const AppUpdates::Report& report);
std::string nothingAnsweredText();
// The summary's lines: always the counts, then the programs that need a newer system and those
// whose source did not answer when there are any.
std::vector<std::string> summary(const AppUpdates::Report& report);

// "1.0 → 2.0 · App Store"
std::string versionsLine(const AppUpdates::Update& update, const std::string& releaseHost);
std::string sourceWord(AppUpdates::Source source, const std::string& releaseHost);

// The row's controls by source.
std::string appStoreTitle();
// The program's page in the App Store application: the link with "macappstore://" for every
// "https://", when that parses as an address.
std::optional<std::string> appStoreAddress(const std::optional<std::string>& link);
std::string whatsNewTitle();
// The release notes' address when the link parses as one.
std::optional<std::string> releaseNotesAddress(const std::optional<std::string>& link);
std::string openProgramTitle();
std::string openProgramTooltip();
std::string installTitle();

std::string autoCheckTitle();
std::string appStoreUpdatesTitle();
// The desktop's software centre, where updates of the system's programs are installed: the program
// of the desktop entry that handles "appstream:" links; nothing where no entry does (the button is
// then not shown).
std::optional<std::string> softwareCentreProgram();
std::string checkAgainTitle();
std::string doneTitle();

// The banner's text, or nothing when no newer release is known.
std::optional<std::string> bannerText(const std::optional<SelfUpdate::Release>& available);
std::string bannerButton();

} // namespace welmo::UpdatesWindowTexts
