/*
 * Tests the text and colour helpers of the menu panel. They cover the header lines from an
 * Assessment, meter fill and tint, the health badge and page stepping. They also cover the load
 * page's processor, memory, network, disk and thermal details, the heavy-program list, the
 * connection section and the title for a program that ignored a quit. Each helper takes model
 * values and returns ready strings, tints or optional values, with nullopt or false where a line
 * should not appear.
 */
#include "Tovik_Welmo/panel/model/PanelTexts.hpp"

#include <gtest/gtest.h>
#include <limits>

using namespace welmo;

namespace {
constexpr double kGiB = 1073741824.0;
}

// With no parallel jobs recommended, the line switches to a do-not-start warning and the thread
// count is not shown.
TEST(PanelHeader, CapacityLineForJobsAndForNone) {
    Assessment a;
    a.recommendedParallelJobs = 2;
    a.recommendedBuildThreads = 6;
    EXPECT_EQ(capacityLine(a), "AI может параллельно: тяжёлых задач — 2, потоков сборки — 6");
    a.recommendedParallelJobs = 0;
    EXPECT_EQ(capacityLine(a), "AI: новые тяжёлые задачи не запускать");
}

TEST(PanelHeader, ReasonsInTheInterfaceLanguageAndLevelColours) {
    Assessment a;
    a.reasons = {"CPU busy", "Low memory"};
    a.reasonsRu = {"Процессор занят", "Мало памяти"};
    // The flag picks the Russian list. An empty Russian list gives an empty line rather than
    // falling back to the English reasons.
    EXPECT_EQ(reasonsLine(a, true), "Процессор занят · Мало памяти");
    EXPECT_EQ(reasonsLine(a, false), "CPU busy · Low memory");
    a.reasonsRu.clear();
    EXPECT_EQ(reasonsLine(a, true), "");
    EXPECT_EQ(levelTint(LoadLevel::ok), Tint::green);
    EXPECT_EQ(levelTint(LoadLevel::busy), Tint::yellow);
    EXPECT_EQ(levelTint(LoadLevel::overloaded), Tint::orange);
    EXPECT_EQ(levelTint(LoadLevel::critical), Tint::red);
}

TEST(PanelMeter, TintIsTakenBeforeTheValueIsLimited) {
    struct Case {
        double value;
        double fill;
        Tint tint;
    } cases[] = {{0.91, 0.91, Tint::red},
                 {0.9, 0.9, Tint::orange},
                 {0.76, 0.76, Tint::orange},
                 {0.75, 0.75, Tint::accent},
                 {1.3, 1.0, Tint::red},
                 {-0.2, 0.0, Tint::accent},
                 {std::numeric_limits<double>::quiet_NaN(), 0.0, Tint::accent}};
    for (const auto& c : cases) {
        EXPECT_EQ(meterFill(c.value), c.fill) << c.value;
        EXPECT_EQ(meterTint(c.value), c.tint) << c.value;
    }
}

// Score bands include their lower bound: 85 and above is green, 60 to 84 yellow, 40 to 59 orange,
// and below 40 red.
TEST(PanelHealthBadge, ColoursByScore) {
    struct Case {
        int64_t score;
        Tint tint;
    } cases[] = {{100, Tint::green}, {85, Tint::green},  {84, Tint::yellow}, {60, Tint::yellow},
                 {59, Tint::orange}, {40, Tint::orange}, {39, Tint::red},    {0, Tint::red}};
    for (const auto& c : cases) {
        EXPECT_EQ(healthTint(c.score), c.tint) << c.score;
    }
    EXPECT_EQ(healthText(87), "Здоровье 87");
}

// With no deductions the tooltip says all is in order. Otherwise each deduction takes one line, in
// the given order, with a U+2212 minus sign before its points.
TEST(PanelHealthBadge, TooltipListsDeductionsWithAMinusSign) {
    Health h{80, {}};
    EXPECT_EQ(healthTooltip(h, true), "Всё в порядке");
    h.deductions = {{5, "Swap in use", "Используется своп"}, {10, "Disk almost full", "Диск почти полон"}};
    EXPECT_EQ(healthTooltip(h, true), "\u22125: Используется своп\n\u221210: Диск почти полон");
    EXPECT_EQ(healthTooltip(h, false), "\u22125: Swap in use\n\u221210: Disk almost full");
}

// The pages form a ring. Previous of load is log and next of log is load, while system follows
// load and apps follows system.
TEST(PanelPager, StepsWrapBothWays) {
    EXPECT_EQ(previousPage(MenuPage::load), MenuPage::log);
    EXPECT_EQ(nextPage(MenuPage::log), MenuPage::load);
    EXPECT_EQ(nextPage(MenuPage::load), MenuPage::system);
    EXPECT_EQ(previousPage(MenuPage::apps), MenuPage::system);
    EXPECT_EQ(pageTitle(MenuPage::load), "Нагрузка");
    EXPECT_EQ(pageTitle(MenuPage::log), "Журнал");
    EXPECT_EQ(meterStyleLabel(MeterStyle::dials), "Циферблаты");
}

TEST(PanelLoadPage, ProcessorAndMemoryDetails) {
    SystemMetrics m;
    m.cpu.usage = 0.423;
    m.cpu.freeCores = 3.5;
    m.cpu.logicalCores = 10;
    // Usage 0.423 prints as "42%", and the free cores keep one decimal with a comma.
    EXPECT_EQ(processorMeter(m).detail, "42% · свободно 3,5 из 10 ядер");
    m.memory.totalBytes = uint64_t(16 * kGiB);
    m.memory.usedBytes = uint64_t(12 * kGiB);
    m.memory.pressure = "warning";
    auto memory = memoryMeter(m);
    // Pressure "warning" is shown in words. The value is used over total, 12 / 16 = 0.75. The swap
    // part is absent at the default and appears once swap is in use.
    EXPECT_EQ(memory.detail, "12,0 ГБ из 16,0 ГБ · давление: нехватка");
    EXPECT_DOUBLE_EQ(memory.value, 0.75);
    m.memory.swapUsedBytes = uint64_t(1.5 * kGiB);
    EXPECT_EQ(memoryMeter(m).detail, "12,0 ГБ из 16,0 ГБ · давление: нехватка · своп 1,5 ГБ");
    // A total of 0 counts as 1.
    m.memory.totalBytes = 0;
    m.memory.usedBytes = 0;
    EXPECT_EQ(memoryMeter(m).value, 0);
}

// The noun after "из" takes the genitive singular when the count ends in 1 but not in 11, as 1, 21
// and 51 show. Every other count here takes the genitive plural.
TEST(PanelLoadPage, TheCoreCountTakesTheNounFormAfterFrom) {
    struct Case {
        int64_t cores;
        const char* detail;
    } cases[] = {
        {1, "50% · свободно 0,5 из 1 ядра"},   {2, "50% · свободно 0,5 из 2 ядер"},
        {4, "50% · свободно 0,5 из 4 ядер"},   {5, "50% · свободно 0,5 из 5 ядер"},
        {11, "50% · свободно 0,5 из 11 ядер"}, {21, "50% · свободно 0,5 из 21 ядра"},
        {51, "50% · свободно 0,5 из 51 ядра"},
    };
    for (const auto& c : cases) {
        SystemMetrics m;
        m.cpu.usage = 0.5;
        m.cpu.freeCores = 0.5;
        m.cpu.logicalCores = c.cores;
        EXPECT_EQ(processorMeter(m).detail, c.detail) << c.cores;
    }
}

// No sensor report gives no meter, and a connection without a link speed gives 0. With a 100
// Mbit/s link, the busier direction is 1000000 bytes/s out, which is 8e6 bits/s and so 0.08 of the
// link.
TEST(PanelLoadPage, NetworkMeterUsesTheBusierDirectionOfTheLink) {
    EXPECT_FALSE(networkMeter(std::nullopt));
    SensorReport r;
    r.networkOutBytesPerSec = 1000000;
    r.networkInBytesPerSec = 250000;
    NetworkConnection c;
    c.name = "Ethernet";
    r.connections = std::vector{c};
    EXPECT_EQ(networkMeter(r)->value, 0);
    (*r.connections)[0].linkBitsPerSec = 1e8;
    EXPECT_DOUBLE_EQ(networkMeter(r)->value, 0.08);
}

TEST(PanelLoadPage, DiskAndOtherVolumes) {
    SystemMetrics m;
    EXPECT_FALSE(diskMeter(m));
    EXPECT_TRUE(otherVolumes(m).empty());
    m.volumes = {{"/Volumes/Data", "Data", int64_t(100 * kGiB), int64_t(25 * kGiB)},
                 {"/Volumes/Backup", "Backup", 0, 0}};
    // The first volume stands in for the startup disk and is not listed again.
    auto disk = diskMeter(m);
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->detail, "свободно 25,0 ГБ из 100,0 ГБ");
    EXPECT_DOUBLE_EQ(disk->value, 0.75);
    auto others = otherVolumes(m);
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0].path, "/Volumes/Backup");
    // A volume whose total is 0 reads as fully used.
    EXPECT_EQ(volumeUsedFraction(others[0]), 1);
    // Once a "/" volume is present, the first volume is listed again, so both /Volumes entries
    // come back as others.
    m.volumes.push_back({"/", "root", int64_t(500 * kGiB), int64_t(100 * kGiB)});
    others = otherVolumes(m);
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(others[0].path, "/Volumes/Data");
    // Only some meter styles draw the disk meter: charts does and dials does not.
    EXPECT_TRUE(styleShowsDiskMeter(MeterStyle::charts));
    EXPECT_FALSE(styleShowsDiskMeter(MeterStyle::dials));
}

TEST(PanelLoadPage, ThermalLineAndHeavyPrograms) {
    SystemMetrics m;
    m.thermalState = "nominal";
    // The nominal state, like unknown, gives no line. Serious names the hot state and the lowered
    // clock.
    EXPECT_FALSE(thermalLine(m));
    // A machine without a thermal source says nothing, as for every other absent source.
    m.thermalState = "unknown";
    EXPECT_FALSE(thermalLine(m));
    m.thermalState = "serious";
    EXPECT_EQ(thermalLine(m), "Температура: горячий, частота снижена");
    std::vector<AppGroup> apps(7);
    for (size_t i = 0; i < apps.size(); ++i) {
        apps[i].name = std::to_string(i);
    }
    apps[0].category = ProcessCategory::aiAgent;
    // The program in the aiAgent category is left out. Of the six others, only the first three are
    // kept, in input order: 1, 2 and 3.
    auto heavy = heavyPrograms(apps);
    ASSERT_EQ(heavy.size(), 3u);
    EXPECT_EQ(heavy[0].name, "1");
    EXPECT_EQ(heavy[2].name, "3");
}

TEST(PanelConnection, TextsSymbolAndButton) {
    IntegrationStatus s;
    s.claudeCodeMCP = true;
    s.claudeCLI = "/usr/local/bin/claude";
    // MCP registered without hooks still counts as not connected. The symbol stays dashed and the
    // button offers to connect.
    auto half = connectionSection(s, true, false);
    EXPECT_EQ(half.symbol, "circle.dashed");
    EXPECT_EQ(half.text, "Claude не подключён");
    EXPECT_EQ(half.button, "Подключить");
    EXPECT_FALSE(half.desktopLine);

    s.claudeCodeHooks = true;
    // With the hooks present as well, the section shows a green check mark. In this call the
    // button reads disconnect but is disabled.
    auto whole = connectionSection(s, true, true);
    EXPECT_EQ(whole.symbol, "checkmark.circle.fill");
    EXPECT_EQ(whole.symbolTint, Tint::green);
    EXPECT_EQ(whole.text, "Claude Code подключён (MCP и хуки)");
    EXPECT_EQ(whole.button, "Отключить");
    EXPECT_FALSE(whole.buttonEnabled);

    IntegrationStatus none;
    // When nothing is found, the text points other assistants to the mcp command. With the second
    // argument false, no button is offered.
    auto missing = connectionSection(none, true, false);
    EXPECT_EQ(missing.text, "Claude не найден. Другие AI: команда tovwelmo mcp");
    EXPECT_EQ(missing.button, "Подключить");
    EXPECT_FALSE(connectionSection(none, false, false).button);

    // The desktop line appears only once the desktop app is installed, and it tells whether that
    // app's MCP is registered. It leaves the main text unchanged.
    none.claudeDesktopInstalled = true;
    EXPECT_EQ(connectionSection(none, false, false).desktopLine, "Claude Desktop: не подключён");
    EXPECT_EQ(connectionSection(none, false, false).text, "Claude не подключён");
    none.claudeDesktopMCP = true;
    EXPECT_EQ(connectionSection(none, false, false).desktopLine, "Claude Desktop: подключён");
}

// When the command-line program is missing, linking and hooks are listed as connected and MCP as
// missing. With neither, the not-found text returns. The button offers to connect in every case.
TEST(PanelConnection, WithoutClaudesProgramSaysWhatIsConnectedAndWhatIsMissing) {
    struct Case {
        bool linked;
        bool hooks;
        const char* text;
    } cases[] = {
        {true, true, "Подключено: команда tovwelmo и хуки. Нет программы claude: MCP не зарегистрирован"},
        {true, false, "Подключено: команда tovwelmo. Нет программы claude: MCP не зарегистрирован"},
        {false, true, "Подключено: хуки. Нет программы claude: MCP не зарегистрирован"},
        {false, false, "Claude не найден. Другие AI: команда tovwelmo mcp"},
    };
    for (const auto& c : cases) {
        IntegrationStatus s;
        s.cliLinked = c.linked;
        s.claudeCodeHooks = c.hooks;
        auto section = connectionSection(s, true, false);
        EXPECT_EQ(section.text, c.text) << c.linked << c.hooks;
        EXPECT_EQ(section.symbol, "circle.dashed");
        EXPECT_EQ(section.button, "Подключить") << "a connect once claude is there adds the rest";
    }
}

TEST(PanelIgnoredQuit, TitleNamesTheProgram) {
    // The title is built from the program name in the first field.
    MonitorCore::IgnoredQuit q{"Preview", "/Applications/Preview.app", std::nullopt, 42, "menu"};
    EXPECT_EQ(ignoredQuitTitle(q), "Preview не закрылась");
}
