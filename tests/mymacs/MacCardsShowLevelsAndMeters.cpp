// The presentation rules of the My Macs cards: level colours and words, the connection line, the
// three meters with their clamping and tints, and the footer.

#include "Tovik_Welmo/macs/model/MacCards.hpp"

#include <cmath>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

// Only the four exact lowercase words map to a tint and a word. Anything else, including "OK",
// empty text and no level at all, gives the secondary tint and "Нет данных".
TEST(MacCards, LevelWordsAndColoursKnowOnlyTheFourExactWords) {
    struct Row {
        std::optional<std::string> level;
        Tint tint;
        std::string word;
    };
    const Row rows[] = {
        {"ok", Tint::green, "Норма"},
        {"busy", Tint::yellow, "Занят"},
        {"overloaded", Tint::orange, "Перегружен"},
        {"critical", Tint::red, "Критично"},
        {"OK", Tint::secondary, "Нет данных"},
        {"unknown", Tint::secondary, "Нет данных"},
        {"", Tint::secondary, "Нет данных"},
        {std::nullopt, Tint::secondary, "Нет данных"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.level.value_or("<none>"));
        EXPECT_EQ(levelColor(row.level), row.tint);
        EXPECT_EQ(levelWord(row.level), row.word);
    }
}

// Only a connected peer shows the relay: connecting through a relay still reads as connecting, and
// a failed state shows "нет связи" whatever its detail says.
TEST(MacCards, TheConnectionLineFollowsThePeersState) {
    using Kind = MacPeer::State::Kind;
    struct Row {
        MacPeer::State state;
        bool viaRelay;
        std::string text;
    };
    const Row rows[] = {
        {MacPeer::State::of(Kind::searching), false, "ищу…"},
        {MacPeer::State::of(Kind::connecting), true, "соединяюсь…"},
        {MacPeer::State::of(Kind::connected), false, "в этой сети"},
        {MacPeer::State::of(Kind::connected), true, "через relay.example.net"},
        {MacPeer::State::of(Kind::rejected), false, "код не принят — нужна новая ссылка"},
        {MacPeer::State::failed("Mac offline"), false, "нет связи"},
        {MacPeer::State::failed("handshake: bad key"), true, "нет связи"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // The third argument is the relay host named in the connected-through-relay line.
        EXPECT_EQ(linkText(row.state, row.viaRelay, "relay.example.net"), row.text);
    }
}

// Builds a status at level busy; the memory and disk figures are in gigabytes, as the expected
// texts show, with 0.5 shown as 512 МБ.
RemoteStatus figures(double cpu, double used, double total, double free, double disk) {
    RemoteStatus s;
    s.macName = "Studio";
    s.level = "busy";
    s.cpu = cpu;
    s.memoryUsed = used;
    s.memoryTotal = total;
    s.diskFree = free;
    s.diskTotal = disk;
    return s;
}

// Rows pick one of the three meters by index. CPU tints orange at 0.9 and red just above it, while
// 0.75 stays accent. The percentage drops the fraction, so 0.456 shows 45% and 0.9001 shows 90%.
// The fill is clamped to 0..1, but the tint uses the whole value, so 1.3 fills the bar and is red.
TEST(MacCards, MetersClampTheFillButTintByTheWholeValue) {
    struct Row {
        RemoteStatus status;
        size_t meter;
        double value;
        double fill;
        Tint tint;
        std::string text;
    };
    // Memory's value is used over total, 7.96 / 16 = 0.4975, shown with one decimal and a comma as
    // 8,0 ГБ; below 1 GB it shows megabytes, 0.5 × 1024 = 512. Disk's value is the used share, 1 −
    // free / total: 0.4 of 500 gives 0.9992 and red, 120.7 gives about 0.759 and orange, and 200
    // gives 0.6 and accent. The 0.4 GB free shows as 409 МБ with the fraction dropped. A zero
    // total gives value 0 for both meters.
    const Row rows[] = {
        {figures(0.9, 1, 16, 1, 2), 0, 0.9, 0.9, Tint::orange, "90%"},
        {figures(0.9001, 1, 16, 1, 2), 0, 0.9001, 0.9001, Tint::red, "90%"},
        {figures(0.75, 1, 16, 1, 2), 0, 0.75, 0.75, Tint::accent, "75%"},
        {figures(0.456, 1, 16, 1, 2), 0, 0.456, 0.456, Tint::accent, "45%"},
        {figures(1.3, 1, 16, 1, 2), 0, 1.3, 1.0, Tint::red, "130%"},
        {figures(-0.2, 1, 16, 1, 2), 0, -0.2, 0.0, Tint::accent, "-20%"},
        {figures(0, 7.96, 16, 1, 2), 1, 0.4975, 0.4975, Tint::accent, "8,0 ГБ из 16,0 ГБ"},
        {figures(0, 12.34, 32, 1, 2), 1, 12.34 / 32, 12.34 / 32, Tint::accent, "12,3 ГБ из 32,0 ГБ"},
        {figures(0, 0.5, 8, 1, 2), 1, 0.5 / 8, 0.5 / 8, Tint::accent, "512 МБ из 8,0 ГБ"},
        {figures(0, 3, 0, 1, 2), 1, 0, 0, Tint::accent, "3,0 ГБ из 0 МБ"},
        {figures(0, 1, 16, 0.4, 500), 2, 1 - 0.4 / 500, 1 - 0.4 / 500, Tint::red,
         "свободно 409 МБ из 500,0 ГБ"},
        {figures(0, 1, 16, 120.7, 500), 2, 1 - 120.7 / 500, 1 - 120.7 / 500, Tint::orange,
         "свободно 120,7 ГБ из 500,0 ГБ"},
        {figures(0, 1, 16, 200, 500), 2, 0.6, 0.6, Tint::accent, "свободно 200,0 ГБ из 500,0 ГБ"},
        {figures(0, 1, 16, 1500, 2000), 2, 0.25, 0.25, Tint::accent, "свободно 1,5 ТБ из 2,0 ТБ"},
        {figures(0, 1, 16, 5, 0), 2, 0, 0, Tint::accent, "свободно 5,0 ГБ из < 1 МБ"},
    };
    // Titles in meter order: processor, memory, disk.
    const char* titles[] = {"Процессор", "Память", "Диск"};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        // The card takes a name, the connection line and an optional status; with a status,
        // meters() gives all three here.
        MacCard card{"Studio", "в этой сети", row.status};
        auto meters = card.meters();
        ASSERT_EQ(meters.size(), 3u);
        const auto& m = meters[row.meter];
        EXPECT_EQ(m.title, titles[row.meter]);
        EXPECT_DOUBLE_EQ(m.value, row.value);
        EXPECT_DOUBLE_EQ(m.fill(), row.fill);
        EXPECT_EQ(m.tint(), row.tint);
        EXPECT_EQ(m.text, row.text);
    }
}

// A NaN CPU shows a dash before the percent sign and an empty bar, and an infinite free disk shows
// a single dash after "свободно".
TEST(MacCards, FiguresThatAreNotNumbersShowADashAndAnEmptyBar) {
    MacCard card{"Studio", "", figures(std::nan(""), 1, 16, INFINITY, 500)};
    auto meters = card.meters();
    EXPECT_EQ(meters[0].text, "\u2014%");
    EXPECT_EQ(meters[0].fill(), 0);
    EXPECT_EQ(meters[2].text, "свободно \u2014");
}

TEST(MacCards, TheFooterShowsWhatTheStatusHolds) {
    auto full = figures(0.2, 1, 16, 1, 2);
    full.health = 87;
    full.cpuCelsius = 47.9;
    full.apps = {RemoteApp{"Xcode", std::nullopt, "/Applications/Xcode.app", 42, 80, 900, true, false},
                 RemoteApp{"Safari", std::nullopt, "/Applications/Safari.app", 43, 10, 300, true, false}};
    MacCard card{"Studio", "", full};
    EXPECT_EQ(card.healthText(), "Здоровье 87");
    EXPECT_EQ(card.temperatureText(), "47 °C");
    EXPECT_EQ(card.topApp(), "Xcode");
    EXPECT_EQ(card.badge(), "Занят");
    EXPECT_EQ(card.levelTint(), Tint::yellow);

    // A status without health, temperature or apps gives none of the footer texts.
    MacCard bare{"Studio", "", figures(0.2, 1, 16, 1, 2)};
    EXPECT_EQ(bare.healthText(), std::nullopt);
    EXPECT_EQ(bare.temperatureText(), std::nullopt);
    EXPECT_EQ(bare.topApp(), std::nullopt);

    // With no status at all, the card shows the no-data badge, the secondary tint and no meters.
    MacCard empty{"Studio", "этот компьютер", std::nullopt};
    EXPECT_EQ(empty.badge(), "Нет данных");
    EXPECT_EQ(empty.levelTint(), Tint::secondary);
    EXPECT_TRUE(empty.meters().empty());
}

} // namespace
