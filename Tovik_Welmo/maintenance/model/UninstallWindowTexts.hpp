#pragma once
// What the uninstall window shows and when: its texts, colours, list heights and which controls are
// enabled, read from the model. The view only lays them out.

#include "Tovik_Welmo/maintenance/model/UninstallModel.hpp"
#include "Tovik_Welmo/panel/model/PanelTexts.hpp"
#include "core/common/Date.hpp"

#include <optional>
#include <string>
#include <vector>

namespace welmo::UninstallWindowTexts {

inline constexpr int kWidth = 560;
inline constexpr int kPadding = 16;
inline constexpr int kSpacing = 10;
inline constexpr int kRowHeight = 34;
inline constexpr int kLeftoverListMax = 170;
inline constexpr int kFailureListMax = 150;

std::string windowTitle();

// The AI request's banner: shown only for a pending request.
bool showsBanner(const std::optional<UninstallSuggestion>& suggestion);
std::string bannerTitle(const UninstallSuggestion& suggestion);

std::string removalNote(bool deleteNow);
Tint removalNoteTint(bool deleteNow);
std::string searchPlaceholder();

// 320 points with nothing selected, 200 with a program selected.
int programListHeight(bool selected);
// A size, or "…" while it is not measured.
std::string programSize(const std::optional<int64_t>& bytes);
// Version, "открыта", "открывали …", those that apply, joined by " · ".
std::string detailsLine(const Uninstall::App& app, welmo::Date now);
// A past date relative to now, in words ("вчера", "3 дня назад").
std::string relativeDate(welmo::Date date, welmo::Date now);

// Where the list is empty once loaded: what it holds on this system, and where the rest goes.
std::string emptyListNote();

std::string closeTitle();
std::string closeTooltip();
std::string forceTitle();
std::string forceTooltip();
std::string runningNote(bool forceQuit);
std::string quitNowPrompt();
std::string forceQuitCheckbox();
// The force-quit checkbox shows for a running program, or after a failed attempt.
bool showsForceQuitCheckbox(const Uninstall::App& app, bool failed);

std::string findingLeftovers();
std::string noLeftovers();
std::string leftoversHeading();
// min(34 × count, 170) points.
int leftoverListHeight(size_t count);
// The last component of the path.
std::string lastComponent(const std::string& path);
// The folder, and for an item found by name only " · найдено по имени, проверьте".
std::string leftoverFolderLine(const Uninstall::Leftover& leftover);
Tint leftoverFolderTint(const Uninstall::Leftover& leftover);
// A size, or "данные песочницы" without one.
std::string leftoverSize(const Uninstall::Leftover& leftover);

// Green for a success with nothing left over, orange otherwise.
Tint messageTint(bool failed, bool itemsRemain);

std::string failureTitle(size_t count);
// min(34 × count, 150) points.
int failureListHeight(size_t count);
std::string kindText(const Uninstall::Failure& failure);
std::string failureDetail(const Uninstall::Failure& failure);
std::string failureTooltip(const Uninstall::Failure& failure);
std::string revealTitle();
// Said in a failure's row when its item could not be shown.
std::string revealFailed();

// The advice on protected items over the whole of `remaining`.
struct ProtectedAdvice {
    std::string text;
    Tint tint = Tint::secondary;
    bool ordinaryInk = false; // the ordinary text colour rather than `tint`
    bool settingsButton = false;
};
std::optional<ProtectedAdvice> protectedAdvice(const std::vector<Uninstall::Failure>& remaining,
                                               const std::vector<bool>& retryable);
std::optional<std::string> permissionAdvice(const std::vector<Uninstall::Failure>& remaining);
std::string offerRetryCheckbox();
std::string fullDiskAccessTitle();
inline constexpr const char* kFullDiskAccessURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
std::string forgetTitle();
std::string retryTitle();

std::string deleteNowCheckbox();
std::string chosenTotal(int64_t bytes);
std::string doneTitle();
std::string mainButtonTitle(bool deleteNow);

std::string confirmTitle(const std::optional<Uninstall::App>& selected);
std::string confirmMessage();
std::string confirmDelete();
std::string confirmCancel();

// Which controls are enabled.
bool rowsEnabled(const UninstallModel& model);
bool mainButtonEnabled(const UninstallModel& model);
bool forgetEnabled(const UninstallModel& model);
bool retryEnabled(const UninstallModel& model);
// The bottom bar's progress indicator.
bool showsProgress(const UninstallModel& model);

} // namespace welmo::UninstallWindowTexts
