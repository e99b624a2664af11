/*
 * Turns monitor readings into the panel's texts, tints and meter values. Meters take a fraction
 * where 1 is full; meterFill clamps it for drawing and meterTint colours it. Disk and volume
 * fractions come from free and total bytes through usedFraction. Paging steps cyclically through
 * kPagerPages, and connectionSection chooses the AI connection's wording, symbol and button from
 * the integration status.
 */
#include "Tovik_Welmo/panel/model/PanelTexts.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/NumberTexts.hpp"
#include "Tovik_Welmo/common/model/SizeTexts.hpp"
#include "Tovik_Welmo/common/model/ValueTexts.hpp"
#include "core/common/Numbers.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace welmo {

namespace {

// The separator between parts of a detail line.
constexpr const char* kDot = " · ";

// The max with 1 keeps a zero total from dividing by zero; 20 GB free of 80 GB gives 0.75.
double usedFraction(double freeBytes, double totalBytes) {
    return 1 - freeBytes / std::max(totalBytes, 1.0);
}

} // namespace

Tint levelTint(LoadLevel level) {
    switch (level) {
    case LoadLevel::ok:
        return Tint::green;
    case LoadLevel::busy:
        return Tint::yellow;
    case LoadLevel::overloaded:
        return Tint::orange;
    case LoadLevel::critical:
        return Tint::red;
    }
    // Reached only with a value outside the named levels.
    return Tint::secondary;
}

std::string reasonsLine(const Assessment& assessment, bool russian) {
    std::string out;
    // Uses the Russian or the other reason list, joined by the dot; no reasons gives an empty
    // string.
    for (const auto& reason : russian ? assessment.reasonsRu : assessment.reasons) {
        out += (out.empty() ? "" : kDot) + reason;
    }
    return out;
}

std::string capacityLine(const Assessment& a) {
    // Zero parallel jobs gives the stop line instead of the two counts.
    if (a.recommendedParallelJobs == 0) {
        return localized("AI: новые тяжёлые задачи не запускать");
    }
    return localized("AI может параллельно: тяжёлых задач — ") + formatInteger(a.recommendedParallelJobs) +
           localized(", потоков сборки — ") + formatInteger(a.recommendedBuildThreads);
}

double meterFill(double value) {
    // std::clamp would return NaN unchanged, so NaN is mapped to 0 first.
    if (std::isnan(value)) {
        return 0;
    }
    return std::clamp(value, 0.0, 1.0);
}

Tint meterTint(double value) {
    // The same edges as the dials' default zones: above 0.9 red, above 0.75 orange. Exactly 0.9 is
    // still orange, and NaN falls through to accent.
    if (value > 0.9) {
        return Tint::red;
    }
    if (value > 0.75) {
        return Tint::orange;
    }
    return Tint::accent;
}

Tint healthTint(int64_t score) {
    // Bands: 85 and up green, 60 to 84 yellow, 40 to 59 orange, and anything lower, negative
    // scores included, red.
    if (score >= 85) {
        return Tint::green;
    }
    if (score >= 60) {
        return Tint::yellow;
    }
    if (score >= 40) {
        return Tint::orange;
    }
    return Tint::red;
}

std::string healthText(int64_t score) {
    return localized("Здоровье ") + formatInteger(score);
}

// One line per deduction, each a minus sign, its points and its reason in the chosen language; a
// score of 10 off shows as −10 before the colon.
std::string healthTooltip(const Health& health, bool russian) {
    if (health.deductions.empty()) {
        return localized("Всё в порядке");
    }
    std::string out;
    for (const auto& d : health.deductions) {
        if (!out.empty()) {
            out += "\n";
        }
        out += "\u2212" + formatInteger(d.points) + ": " + (russian ? d.reasonRu : d.reason);
    }
    return out;
}

std::string pageTitle(MenuPage page) {
    switch (page) {
    case MenuPage::load:
        return localized("Нагрузка");
    case MenuPage::system:
        return localized("Система");
    case MenuPage::apps:
        return localized("Программы");
    case MenuPage::log:
        return localized("Журнал");
    }
    return {};
}

namespace {
// Uses the enum's integer value as the index into kPagerPages. Adding n before the modulo keeps a
// step back from index 0 from going negative: (0 + n − 1) % n wraps to the last page.
MenuPage stepPage(MenuPage page, int by) {
    const int n = int(std::size(kPagerPages));
    int i = int(page);
    return kPagerPages[size_t((i + n + by) % n)];
}
} // namespace

MenuPage previousPage(MenuPage page) {
    return stepPage(page, -1);
}

MenuPage nextPage(MenuPage page) {
    return stepPage(page, 1);
}

std::string meterStyleLabel(MeterStyle style) {
    switch (style) {
    case MeterStyle::bars:
        return localized("Полоски");
    case MeterStyle::charts:
        return localized("Графики");
    case MeterStyle::dials:
        return localized("Циферблаты");
    }
    return {};
}

MeterRow processorMeter(const SystemMetrics& m) {
    return {localized("Процессор"), m.cpu.usage,
            integerText(m.cpu.usage * 100, ToInteger::rounded) + "% · " +
                freeCoresText(m.cpu.freeCores, m.cpu.logicalCores)};
}

MeterRow memoryMeter(const SystemMetrics& m) {
    double used = double(m.memory.usedBytes);
    double total = double(m.memory.totalBytes);
    std::string detail = memoryText(m.memory.usedBytes, m.memory.totalBytes) + localized(" · давление: ") +
                         pressureText(m.memory.pressure);
    // The swap part is added only when some swap is in use.
    if (m.memory.swapUsedBytes != 0) {
        detail += kDot + localized("своп ") + sizeTextMBGB(m.memory.swapUsedBytes);
    }
    return {localized("Память"), used / std::max(total, 1.0), detail};
}

std::optional<MeterRow> networkMeter(const std::optional<SensorReport>& sensors) {
    if (!sensors) {
        return std::nullopt;
    }
    double value = 0;
    auto primary = sensors->primaryConnection();
    if (primary && primary->linkBitsPerSec) {
        // The busier direction against the link's bytes per second (bits × 0.125). Without a link
        // speed the fraction stays 0, while the text still shows the rates.
        value = std::max(sensors->networkInBytesPerSec, sensors->networkOutBytesPerSec) /
                (*primary->linkBitsPerSec * 0.125);
    }
    return MeterRow{localized("Сеть"), value, networkText(sensors)};
}

std::optional<MeterRow> diskMeter(const SystemMetrics& m) {
    auto startup = m.startupVolume();
    if (!startup) {
        return std::nullopt;
    }
    return MeterRow{localized("Диск"), usedFraction(double(startup->freeBytes), double(startup->totalBytes)),
                    freeSpaceText(startup->freeBytes, startup->totalBytes)};
}

std::vector<SystemMetrics::Volume> otherVolumes(const SystemMetrics& m) {
    auto startup = m.startupVolume();
    std::vector<SystemMetrics::Volume> out;
    for (const auto& v : m.volumes) {
        // Leaves out the root and the startup volume, which has its own meter; with no startup
        // volume only "/" is left out.
        if (v.path != "/" && !(startup && v.path == startup->path)) {
            out.push_back(v);
        }
    }
    return out;
}

std::string volumeDetail(const SystemMetrics::Volume& v) {
    return freeSpaceText(v.freeBytes, v.totalBytes);
}

double volumeUsedFraction(const SystemMetrics::Volume& v) {
    return usedFraction(double(v.freeBytes), double(v.totalBytes));
}

std::optional<std::string> thermalLine(const SystemMetrics& m) {
    // "unknown" is a machine without a thermal source: nothing to warn of.
    if (m.thermalState == "nominal" || m.thermalState == "unknown") {
        return std::nullopt;
    }
    return localized("Температура: ") + thermalText(m.thermalState);
}

std::vector<AppGroup> heavyPrograms(const std::vector<AppGroup>& apps) {
    std::vector<AppGroup> out;
    for (const auto& app : apps) {
        // Keeps the first three user applications in the input's order, so the caller's ordering
        // decides which count as heavy; the loop goes on but adds nothing after three.
        if (app.category == ProcessCategory::userApp && out.size() < 3) {
            out.push_back(app);
        }
    }
    return out;
}

std::string programFigures(const AppGroup& app) {
    // The CPU percent with no decimals, then two spaces and the memory size.
    return formatFixed(app.cpuPercent, 0) + "%  " + sizeTextMBGB(app.memoryBytes);
}

bool styleShowsDiskMeter(MeterStyle style) {
    return style != MeterStyle::dials;
}

// When not connected, three cases set the text: some parts present without Claude's programs,
// nothing of Claude found, or plainly not connected. The button exists only with an embedded CLI
// and is disabled while a connect runs.
ConnectionSection connectionSection(const IntegrationStatus& s, bool hasEmbeddedCLI, bool connecting) {
    ConnectionSection out;
    out.connected = s.claudeCodeConnected();
    out.symbol = out.connected ? "checkmark.circle.fill" : "circle.dashed";
    out.symbolTint = out.connected ? Tint::green : Tint::secondary;
    if (out.connected) {
        out.text = localized("Claude Code подключён (MCP и хуки)");
    } else if (!s.claudeCLI && !s.claudeDesktopInstalled && (s.cliLinked || s.claudeCodeHooks)) {
        // A connect without Claude Code's program does what it can: it says which part is there.
        std::vector<std::string> parts;
        if (s.cliLinked) {
            parts.push_back(localized("команда tovwelmo"));
        }
        if (s.claudeCodeHooks) {
            parts.push_back(localized("хуки"));
        }
        out.text = localized("Подключено: ") + connectionParts(parts) + ". " + mcpNotRegisteredText();
    } else if (!s.claudeCLI && !s.claudeDesktopInstalled) {
        out.text = localized("Claude не найден. Другие AI: команда tovwelmo mcp");
    } else {
        out.text = localized("Claude не подключён");
    }
    if (hasEmbeddedCLI) {
        out.button = localized(out.connected ? "Отключить" : "Подключить");
        out.buttonEnabled = !connecting;
    }
    if (s.claudeDesktopInstalled) {
        out.desktopLine =
            localized(s.claudeDesktopMCP ? "Claude Desktop: подключён" : "Claude Desktop: не подключён");
    }
    return out;
}

// Commas join the parts, with "и" before the last: a, b, c gives "a, b и c". A single part stands
// alone, and none gives an empty string.
std::string connectionParts(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += i + 1 == parts.size() ? localized(" и ") : ", ";
        }
        out += parts[i];
    }
    return out;
}

std::string mcpNotRegisteredText() {
    return localized("Нет программы claude: MCP не зарегистрирован");
}

std::string ignoredQuitTitle(const MonitorCore::IgnoredQuit& quit) {
    // The program's name followed by the localized suffix; the name itself is not translated.
    return quit.name + localized(" не закрылась");
}

std::string ignoredQuitExplanation() {
    return localized("Наверное, ждёт ответа в своём окне (сохранить, печать), а оно может быть скрыто. "
                     "Принудительно — несохранённое пропадёт.");
}

} // namespace welmo
