#pragma once
// What the menu panel shows, computed without a view: the header's lines, the meters' values,
// details and tints, the health badge, the pager's steps, the AI connection section and the
// ignored-quit banner. The views only lay these out.

#include "Tovik_Welmo/shell/model/MonitorCore.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"
#include "core/ai/Integration.hpp"
#include "core/monitor/Health.hpp"
#include "core/monitor/LoadLevel.hpp"
#include "core/monitor/WelmoSnapshot.hpp"

#include <optional>
#include <string>
#include <vector>

namespace welmo {

// The colours the panel picks by rule; the views' theme maps each to a colour of the appearance.
enum class Tint { accent, secondary, green, yellow, orange, red, purple };

// Header.
Tint levelTint(LoadLevel level);
// The reasons in the interface language joined with " · "; empty when there are none.
std::string reasonsLine(const Assessment& assessment, bool russian);
// What AI tools may start in parallel, or that they should start nothing heavy.
std::string capacityLine(const Assessment& assessment);

// Building blocks.
// The bar's filling: the value limited to 0 … 1, NaN as 0.
double meterFill(double value);
// Red above 0.9, orange above 0.75, else the accent colour (from the value before limiting).
Tint meterTint(double value);
Tint healthTint(int64_t score);
std::string healthText(int64_t score);
// One line per deduction ("−5: reason"), or "Всё в порядке" without any.
std::string healthTooltip(const Health& health, bool russian);

// Pager.
inline constexpr MenuPage kPagerPages[] = {MenuPage::load, MenuPage::system, MenuPage::apps, MenuPage::log};
std::string pageTitle(MenuPage page);
MenuPage previousPage(MenuPage page);
MenuPage nextPage(MenuPage page);
std::string meterStyleLabel(MeterStyle style);

// Load page.
struct MeterRow {
    std::string title;
    double value = 0;
    std::string detail;
    bool operator==(const MeterRow&) const = default;
};
MeterRow processorMeter(const SystemMetrics& metrics);
MeterRow memoryMeter(const SystemMetrics& metrics);
// Only with a sensor report.
std::optional<MeterRow> networkMeter(const std::optional<SensorReport>& sensors);
// Only with a startup volume.
std::optional<MeterRow> diskMeter(const SystemMetrics& metrics);
// The volumes other than "/" and the startup volume, in their order.
std::vector<SystemMetrics::Volume> otherVolumes(const SystemMetrics& metrics);
std::string volumeDetail(const SystemMetrics::Volume& volume);
double volumeUsedFraction(const SystemMetrics::Volume& volume);
// "Температура: …" unless the state is "nominal", or "unknown" where the machine has no thermal source.
std::optional<std::string> thermalLine(const SystemMetrics& metrics);
// The first three programs of the owner's own.
std::vector<AppGroup> heavyPrograms(const std::vector<AppGroup>& apps);
// A program row's figures: the processor share and the memory ("12%  1.5 ГБ").
std::string programFigures(const AppGroup& app);
// Whether a style shows the disk meter: bars and charts do, dials do not.
bool styleShowsDiskMeter(MeterStyle style);

// AI connection section, from the integration status.
using IntegrationStatus = Integration::IntegrationStatus;
struct ConnectionSection {
    bool connected = false;
    std::string symbol; // "checkmark.circle.fill" or "circle.dashed"
    Tint symbolTint = Tint::secondary;
    std::string text;
    // Absent without the companion tool in the bundle.
    std::optional<std::string> button;
    bool buttonEnabled = true;
    std::optional<std::string> desktopLine;
    bool operator==(const ConnectionSection&) const = default;
};
ConnectionSection connectionSection(const IntegrationStatus& status, bool hasEmbeddedCLI, bool connecting);
// Parts of a connection named in one list: "хуки", "команда tovwelmo и хуки", "a, b и c".
std::string connectionParts(const std::vector<std::string>& parts);
// What a connect without Claude Code's program could not do.
std::string mcpNotRegisteredText();

// Ignored-quit banner.
std::string ignoredQuitTitle(const MonitorCore::IgnoredQuit& quit);
std::string ignoredQuitExplanation();

} // namespace welmo
