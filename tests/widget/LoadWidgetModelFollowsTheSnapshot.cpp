// What the desktop widget shows of a widget snapshot in each size: header, bars, disks, network,
// programs and the placeholder, with their texts, fills and colours.

#include "Tovik_Welmo/widget/model/LoadWidgetModel.hpp"
#include "tests/common/ScopedProcessState.hpp"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <time.h>

using namespace welmo;

namespace {

// One binary gibibyte, 2^30 bytes, so that memory figures built from it come out as round texts;
// for example 7 * kGiB / 2 reads "3,5 ГБ".
constexpr uint64_t kGiB = uint64_t(1) << 30;
// The three families, looped over by every test whose expectation must hold whatever the size.
const WidgetFamily kFamilies[] = {WidgetFamily::small, WidgetFamily::medium, WidgetFamily::large};

// A busy snapshot whose figures the tests override one at a time. Each number is picked so its
// text can be worked by hand: health 87 scores green, cpu 0.37 reads "37", 47.9 °C rounds to "48
// °C", and 3.5 of 16 GiB of memory are used.
WidgetSnapshot snapshot() {
    WidgetSnapshot s;
    s.date = *parseISO8601("2026-12-12T13:05:00Z");
    s.level = LoadLevel::busy;
    s.health = 87;
    s.cpu = 0.37;
    s.memoryUsed = 7 * kGiB / 2;
    s.memoryTotal = 16 * kGiB;
    s.pressure = "normal";
    s.cpuCelsius = 47.9;
    s.jobs = 3;
    // Each disk is name, free bytes, total bytes and a flag. The large test shows the flag
    // choosing "externaldrive" over "internaldrive", and free and total are worded in binary
    // units, not in the decimal ones the file style uses.
    s.disks = {{"Macintosh HD", int64_t(120500000000), int64_t(500000000000), false},
               {"Backup", int64_t(1500000000000), int64_t(2000000000000), true}};
    // Each program is name, path, CPU percent, bytes and a flag. The large rows show the percent
    // cut to a whole number (23.6 gives "23%", 150.9 gives "150%"), the bytes in memory style, and
    // the flag copied into WidgetApp's second field.
    s.apps = {{"Firefox", "/usr/lib/firefox", 23.6, 2 * kGiB, false},
              {"Claude", "/opt/claude", 150.9, 512 * 1048576, true}};
    NetworkConnection n;
    n.name = "Wi-Fi";
    n.kind = NetworkConnection::Kind::wifi;
    // 866.7e6 bits per second reads "866 Мбит/с": below a gigabit the speed is cut to whole
    // megabits, not rounded.
    n.linkBitsPerSec = 866.7e6;
    // These rates, 2.4 and 0.3 MiB per second, come out with one decimal in a single "↓… ↑… МБ/с"
    // text.
    n.inBytesPerSec = 2.4 * 1048576;
    n.outBytesPerSec = 0.3 * 1048576;
    s.network = n;
    return s;
}

// Joins each bar's label and value with one space, in display order, so a whole list of bar rows
// compares as one vector.
std::vector<std::string> labels(const LoadWidgetModel& m) {
    std::vector<std::string> out;
    for (const auto& b : m.bars) {
        out.push_back(b.label + " " + b.value);
    }
    return out;
}

} // namespace

// With no snapshot, every family shows only the placeholder, with its fixed symbol and text, no
// bars and an empty header title.
TEST(LoadWidget, WithoutASnapshotEverySizeShowsThePlaceholder) {
    for (auto family : kFamilies) {
        auto m = loadWidget(std::nullopt, family);
        EXPECT_TRUE(m.placeholder);
        EXPECT_EQ(m.placeholderSymbol, "gauge.with.dots.needle.33percent");
        EXPECT_EQ(m.placeholderText, "Откройте Tovik Welmo");
        EXPECT_TRUE(m.bars.empty());
        EXPECT_TRUE(m.header.title.empty());
    }
}

// Each family adds to the one before. Small has the memory bar, one disk and its score in
// smallScore. Medium adds processor and temperature bars, a second disk, the time and the header
// score. Large adds the jobs line, the network row and the programs.
TEST(LoadWidget, EachSizeShowsItsPart) {
    auto s = snapshot();
    auto small = loadWidget(s, WidgetFamily::small);
    EXPECT_FALSE(small.placeholder);
    EXPECT_EQ(small.header.title, "Компьютер занят");
    EXPECT_EQ(small.header.levelTint, Tint::yellow);
    EXPECT_FALSE(small.header.score) << "the compact header has no score";
    EXPECT_EQ(small.cpuPercent, "37");
    EXPECT_EQ(small.smallScore, "87");
    // Small keeps only the memory bar, used of total, with a decimal comma.
    EXPECT_EQ(labels(small), (std::vector<std::string>{"Память 3,5 ГБ из 16,0 ГБ"}));
    ASSERT_EQ(small.disks.size(), 1u);
    // The free space as everywhere, its total left out for want of room.
    EXPECT_EQ(small.disks[0].free, "свободно 112,2 ГБ");
    EXPECT_TRUE(small.time.empty());
    EXPECT_TRUE(small.apps.empty());

    auto medium = loadWidget(s, WidgetFamily::medium);
    EXPECT_EQ(medium.header.score, "87");
    EXPECT_EQ(medium.header.scoreTint, Tint::green);
    // Medium orders its bars as processor, memory, then temperature; 47.9 °C is rounded to 48.
    EXPECT_EQ(labels(medium),
              (std::vector<std::string>{"Процессор 37%", "Память 3,5 ГБ из 16,0 ГБ", "Температура 48 °C"}));
    EXPECT_EQ(medium.disks.size(), 2u);
    EXPECT_FALSE(medium.time.empty());
    // Jobs, network and programs are still empty in medium, although the snapshot has all three.
    EXPECT_TRUE(medium.jobs.empty());
    EXPECT_FALSE(medium.network);
    EXPECT_TRUE(medium.apps.empty());

    auto large = loadWidget(s, WidgetFamily::large);
    // The jobs line carries the snapshot's count, 3, as it stands.
    EXPECT_EQ(large.jobs, "AI может параллельно: тяжёлых задач — 3");
    EXPECT_EQ(large.appsHeading, "Тяжёлые программы");
    ASSERT_TRUE(large.network);
    EXPECT_EQ(large.network->symbol, "wifi");
    EXPECT_EQ(large.network->name, "Wi-Fi");
    EXPECT_EQ(large.network->speed, "866 Мбит/с");
    EXPECT_EQ(large.network->rates, "↓2,4 ↑0,3 МБ/с");
    ASSERT_EQ(large.apps.size(), 2u);
    EXPECT_EQ(large.apps[0], (WidgetApp{"Firefox", false, "23%  2 ГБ"}));
    EXPECT_EQ(large.apps[1], (WidgetApp{"Claude", true, "150%  512 МБ"}));
    // The fill is the used share, 1 - 120.5 / 500 = 0.759. The free text is in GiB: 120.5e9 / 2^30
    // ≈ 112.2, and 500e9 / 2^30 ≈ 465.7.
    EXPECT_EQ(large.disks[0], (WidgetDisk{"internaldrive", "Macintosh HD", 1 - 120.5 / 500,
                                          "свободно 112,2 ГБ из 465,7 ГБ"}));
    EXPECT_EQ(large.disks[1].symbol, "externaldrive");
    // In TiB: 1.5e12 / 2^40 ≈ 1.36 reads "1,4", and 2e12 / 2^40 ≈ 1.82 reads "1,8".
    EXPECT_EQ(large.disks[1].free, "свободно 1,4 ТБ из 1,8 ТБ");
}

// An absent health score leaves both the header score and the small score empty in every family.
TEST(LoadWidget, WithoutAHealthScoreNoScoreShows) {
    auto s = snapshot();
    s.health.reset();
    for (auto family : kFamilies) {
        auto m = loadWidget(s, family);
        EXPECT_FALSE(m.header.score);
        EXPECT_FALSE(m.smallScore);
    }
}

// Scores of 80 and above are green in both places, and 50 to 79 orange in both. Below 50 the
// header turns red, while the small label stays orange.
TEST(LoadWidget, ScoreColoursDifferBetweenTheHeaderAndTheSmallLabel) {
    struct Case {
        int64_t score;
        Tint header;
        Tint small;
    } cases[] = {{100, Tint::green, Tint::green},  {80, Tint::green, Tint::green},
                 {79, Tint::orange, Tint::orange}, {50, Tint::orange, Tint::orange},
                 {49, Tint::red, Tint::orange},    {0, Tint::red, Tint::orange}};
    for (const auto& c : cases) {
        auto s = snapshot();
        s.health = c.score;
        EXPECT_EQ(loadWidget(s, WidgetFamily::medium).header.scoreTint, c.header) << c.score;
        EXPECT_EQ(loadWidget(s, WidgetFamily::small).smallScoreTint, c.small) << c.score;
    }
}

// The processor fill is cpu held at 1, and the bar turns orange above 0.85. Temperature fills as
// (°C - 30) / 80, held to 0..1: 98 gives 0.85, 98.5 gives 68.5 / 80, and 25 gives 0. Memory fills
// used over total; a total of 0 fills it fully and turns it orange.
TEST(LoadWidget, BarsFillAndTurnOrangeAboveTheirThreshold) {
    struct Case {
        const char* name;
        double cpu;
        std::optional<double> celsius;
        uint64_t total;
        WidgetBar processor;
        std::optional<WidgetBar> temperature;
        WidgetBar memory;
    } cases[] = {
        {"0.85 is the accent",
         0.85,
         98,
         16 * kGiB,
         {"Процессор", "85%", 0.85, Tint::accent},
         WidgetBar{"Температура", "98 °C", 0.85, Tint::accent},
         {"Память", "3,5 ГБ из 16,0 ГБ", 3.5 / 16, Tint::accent}},
        {"above turns orange",
         0.851,
         98.5,
         16 * kGiB,
         {"Процессор", "85%", 0.851, Tint::orange},
         WidgetBar{"Температура", "99 °C", 68.5 / 80, Tint::orange},
         {"Память", "3,5 ГБ из 16,0 ГБ", 3.5 / 16, Tint::accent}},
        {"over full",
         1.2,
         25,
         0,
         {"Процессор", "120%", 1, Tint::orange},
         WidgetBar{"Температура", "25 °C", 0, Tint::accent},
         {"Память", "3,5 ГБ из 0 МБ", 1, Tint::orange}},
        {"no temperature",
         0,
         std::nullopt,
         16 * kGiB,
         {"Процессор", "0%", 0, Tint::accent},
         std::nullopt,
         {"Память", "3,5 ГБ из 16,0 ГБ", 3.5 / 16, Tint::accent}},
    };
    for (const auto& c : cases) {
        auto s = snapshot();
        s.cpu = c.cpu;
        s.cpuCelsius = c.celsius;
        s.memoryTotal = c.total;
        auto m = loadWidget(s, WidgetFamily::medium);
        // Without a temperature only two bars remain, processor then memory, so the temperature
        // bar is checked only as the third.
        ASSERT_EQ(m.bars.size(), c.temperature ? 3u : 2u) << c.name;
        EXPECT_EQ(m.bars[0].value, c.processor.value) << c.name;
        EXPECT_NEAR(m.bars[0].fill, c.processor.fill, 1e-12) << c.name;
        EXPECT_EQ(m.bars[0].tint, c.processor.tint) << c.name;
        EXPECT_EQ(m.bars[1].value, c.memory.value) << c.name;
        EXPECT_NEAR(m.bars[1].fill, c.memory.fill, 1e-12) << c.name;
        EXPECT_EQ(m.bars[1].tint, c.memory.tint) << c.name;
        if (c.temperature) {
            EXPECT_EQ(m.bars[2].value, c.temperature->value) << c.name;
            EXPECT_NEAR(m.bars[2].fill, c.temperature->fill, 1e-12) << c.name;
            EXPECT_EQ(m.bars[2].tint, c.temperature->tint) << c.name;
        }
    }
}

// Small, medium and large take the first one, two and three disks in list order, not by size. Each
// disk here has 1000 free of 4000, so the fill is 1 - 1000 / 4000 = 0.75.
TEST(LoadWidget, DisksAreTheFirstOfTheListBySize) {
    auto s = snapshot();
    s.disks.clear();
    for (int i = 0; i < 5; ++i) {
        s.disks.push_back({"Disk " + std::to_string(i), 1000, 4000, i > 0});
    }
    EXPECT_EQ(loadWidget(s, WidgetFamily::small).disks.size(), 1u);
    EXPECT_EQ(loadWidget(s, WidgetFamily::medium).disks.size(), 2u);
    auto large = loadWidget(s, WidgetFamily::large);
    ASSERT_EQ(large.disks.size(), 3u);
    EXPECT_EQ(large.disks[2].name, "Disk 2");
    EXPECT_EQ(large.disks[0].fill, 0.75);

    // A total of 0 bytes counts as 1: the bar is empty whenever any space is free.
    s.disks = {{"Empty", 10, 0, false}};
    // Ten bytes free of a total taken as 1 gives 1 - 10 = -9, and the fill is held at 0.
    EXPECT_EQ(loadWidget(s, WidgetFamily::small).disks[0].fill, 0);
    s.disks.clear();
    // An empty disk list gives no disk rows in any family.
    for (auto family : kFamilies) {
        EXPECT_TRUE(loadWidget(s, family).disks.empty());
    }
}

// Large takes the first four programs in list order; App 3 appears although later ones have higher
// CPU. Zero bytes read "0 КБ", and a job count of 0 still shows its line.
TEST(LoadWidget, LargeShowsTheFirstFourPrograms) {
    auto s = snapshot();
    s.apps.clear();
    for (int i = 0; i < 7; ++i) {
        s.apps.push_back({"App " + std::to_string(i), "", double(i), 0, false});
    }
    auto m = loadWidget(s, WidgetFamily::large);
    ASSERT_EQ(m.apps.size(), 4u);
    EXPECT_EQ(m.apps[3].name, "App 3");
    EXPECT_EQ(m.apps[3].figures, "3%  0 КБ");
    s.jobs = 0;
    EXPECT_EQ(loadWidget(s, WidgetFamily::large).jobs, "AI может параллельно: тяжёлых задач — 0");
}

// Wi-Fi has its own symbol, ethernet and thunderbolt share "cable.connector", and a VPN shows
// "lock.shield". At 1e9 and above the speed is in Gbit/s with one decimal; below that it is whole
// Mbit/s, cut (999999999 gives "999"). No link speed gives no speed text, and no network gives no
// row.
TEST(LoadWidget, NetworkRowWordsTheConnection) {
    struct Case {
        NetworkConnection::Kind kind;
        std::optional<double> bits;
        std::string symbol;
        std::optional<std::string> speed;
    } cases[] = {
        {NetworkConnection::Kind::wifi, 1e9, "wifi", "1,0 Гбит/с"},
        {NetworkConnection::Kind::ethernet, 999999999, "cable.connector", "999 Мбит/с"},
        {NetworkConnection::Kind::vpn, std::nullopt, "lock.shield", std::nullopt},
        {NetworkConnection::Kind::thunderbolt, 2.5e9, "cable.connector", "2,5 Гбит/с"},
    };
    for (const auto& c : cases) {
        auto s = snapshot();
        s.network->kind = c.kind;
        s.network->linkBitsPerSec = c.bits;
        auto n = loadWidget(s, WidgetFamily::large).network;
        ASSERT_TRUE(n);
        EXPECT_EQ(n->symbol, c.symbol);
        EXPECT_EQ(n->speed, c.speed);
    }
    auto s = snapshot();
    s.network.reset();
    EXPECT_FALSE(loadWidget(s, WidgetFamily::large).network);
}

// Memory style counts in 1024s and file style in 1000s. Below a kilobyte the word for bytes
// follows the Russian plural (1, 3, 12, 22, 1023), while zero reads "0 КБ". Kilobytes are rounded
// to whole numbers (1536 gives "2 КБ", 1048575 gives "1 МБ"). Larger units keep up to two
// decimals, with trailing zeros dropped (1,25 and 16). A negative count keeps its sign, and NaN
// gives a dash.
TEST(LoadWidget, ByteCountsAsTheFormatterWordsThem) {
    struct Case {
        double bytes;
        ByteCountStyle style;
        const char* text;
    } cases[] = {
        {0, ByteCountStyle::memory, "0 КБ"},
        {1, ByteCountStyle::memory, "1 байт"},
        {3, ByteCountStyle::memory, "3 байта"},
        {12, ByteCountStyle::memory, "12 байт"},
        {22, ByteCountStyle::memory, "22 байта"},
        {1023, ByteCountStyle::memory, "1023 байта"},
        {1024, ByteCountStyle::memory, "1 КБ"},
        {1536, ByteCountStyle::memory, "2 КБ"},
        {1048575, ByteCountStyle::memory, "1 МБ"},
        {1.5 * 1048576, ByteCountStyle::memory, "1,5 МБ"},
        {3.5 * 1073741824, ByteCountStyle::memory, "3,5 ГБ"},
        {1.25 * 1073741824, ByteCountStyle::memory, "1,25 ГБ"},
        {16.0 * 1073741824, ByteCountStyle::memory, "16 ГБ"},
        {999, ByteCountStyle::file, "999 байт"},
        {1000, ByteCountStyle::file, "1 КБ"},
        {1024, ByteCountStyle::file, "1 КБ"},
        {120.5e9, ByteCountStyle::file, "120,5 ГБ"},
        {2e12, ByteCountStyle::file, "2 ТБ"},
        {-2048, ByteCountStyle::memory, "-2 КБ"},
        {std::nan(""), ByteCountStyle::file, "—"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(byteCountText(c.bytes, c.style), c.text) << c.bytes;
    }
}

// The time is hours and minutes in the process's time zone, with seconds cut (13:05:59 gives
// 13:05). The POSIX zone "MSK-3" is three hours ahead of UTC, so 23:30Z reads 02:30.
TEST(LoadWidget, TimeStampIsTheLocalTimeOfDay) {
    test_common::ScopedTimeZone zone("UTC");
    EXPECT_EQ(widgetTimeText(*parseISO8601("2026-12-12T13:05:59Z")), "13:05");
    zone.set("MSK-3");
    EXPECT_EQ(widgetTimeText(*parseISO8601("2026-12-12T23:30:00Z")), "02:30");
}

// Each family's name parses back to that family. Parsing is exact: "Small" and the empty name give
// nothing.
TEST(LoadWidget, FamiliesByName) {
    for (auto family : kFamilies) {
        EXPECT_EQ(widgetFamily(widgetFamilyName(family)), family);
    }
    EXPECT_FALSE(widgetFamily("Small"));
    EXPECT_FALSE(widgetFamily(""));
    EXPECT_EQ(widgetSize(WidgetFamily::medium).width, 364);
}
