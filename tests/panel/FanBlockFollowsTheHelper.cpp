// The fan block's rows and controls for each state of the fan helper, with and without fans and
// with the hidden debug setting.

#include "Tovik_Welmo/fan/model/FanRowsTexts.hpp"

#include <cmath>
#include <gtest/gtest.h>

using namespace welmo;
using Case = FanController::HelperState::Case;
using Kind = FanControls::Kind;

namespace {

// Builds a report from the given fans. The separate hasFans flag lets a test describe a system
// that says it has fans but lists none (true with an empty list) apart from one that gives no fan
// readings at all (false).
SensorReport withFans(std::vector<FanInfo> fans, bool hasFans = true) {
    SensorReport s;
    s.fans = std::move(fans);
    s.hasFans = hasFans;
    return s;
}

} // namespace

// Fans are numbered from one, so index 0 reads "Вентилятор 1". A speed of 1234.9 shows as 1234, so
// it is cut, not rounded. A NaN speed and a maximum of 1e30 both show as a dash. Only the first
// fan, whose last field is true, gets "· вручную".
TEST(FanBlock, FanRowTexts) {
    const std::pair<FanInfo, const char*> rows[] = {
        {{0, 1234.9, 1200, 6000, std::nullopt, true}, "Вентилятор 1: 1234 об/мин (1200–6000) · вручную"},
        {{1, 0, 0, 5000, std::nullopt, false}, "Вентилятор 2: 0 об/мин (0–5000)"},
        {{2, NAN, 0, 1e30, std::nullopt, false}, "Вентилятор 3: — об/мин (0–—)"},
    };
    for (const auto& [fan, text] : rows) {
        EXPECT_EQ(fanRowText(fan), text);
    }
}

// Each helper state maps to one kind of control, with its button label and text. The ready state
// has neither and offers the presets instead.
TEST(FanBlock, ControlsForEachHelperState) {
    struct Row {
        FanController::HelperState helper;
        Kind kind;
        std::string button, text;
    };
    const Row rows[] = {
        {{Case::notInstalled, {}}, Kind::enable, "Включить управление вентиляторами (бета)…", ""},
        {{Case::needsApproval, {}},
         Kind::approval,
         "Включить помощника…",
         "Помощник вентиляторов установлен, но выключен: включите его с паролем администратора"},
        {{Case::ready, {}}, Kind::presets, "", ""},
        {FanController::HelperState::unavailable("Помощник вентиляторов не отвечает"), Kind::unavailable,
         "Переустановить помощника", "Помощник вентиляторов не отвечает"},
    };
    for (const auto& r : rows) {
        // Every state is checked with and without a controller message. The message must pass
        // through untouched, and with the debug setting off no state shows a ping button.
        for (const auto& message : {std::optional<std::string>{}, std::optional<std::string>{"no fan 7"}}) {
            auto c = fanControls(r.helper, message, false, std::nullopt);
            EXPECT_EQ(c.kind, r.kind);
            EXPECT_EQ(c.button, r.button);
            EXPECT_EQ(c.text, r.text);
            EXPECT_EQ(c.message, message) << "shown in every state";
            EXPECT_FALSE(c.pingButton);
        }
    }
    EXPECT_EQ(fanControls({Case::ready, {}}, std::nullopt, false, std::nullopt).note,
              "Бета: при любом сбое вентиляторы возвращаются в «Авто»");
}

TEST(FanBlock, PingOnlyWithTheDebugSettingAndAReadyHelper) {
    // The third argument is the debug setting and the fourth is the helper's last ping answer.
    // Both the button and the answer appear only when the setting is on and the helper is ready.
    auto ready = fanControls({Case::ready, {}}, std::nullopt, true, "fan helper 1.0: 2 fans");
    EXPECT_EQ(ready.pingButton, "Проверить связь с помощником");
    EXPECT_EQ(ready.pingResult, "fan helper 1.0: 2 fans");
    // An earlier answer stays hidden once the setting is off.
    auto quiet = fanControls({Case::ready, {}}, std::nullopt, false, "fan helper 1.0: 2 fans");
    EXPECT_FALSE(quiet.pingButton);
    EXPECT_FALSE(quiet.pingResult);
    // A helper that is not installed gets no ping button, even with the debug setting on and an
    // answer present.
    EXPECT_FALSE(fanControls({Case::notInstalled, {}}, std::nullopt, true, "x").pingButton);
    // A known system error is shown in Russian, with the original words kept in parentheses.
    EXPECT_EQ(pingErrorText("Connection refused"),
              "Нет связи с помощником вентиляторов: Соединение отклонено (Connection refused)");
}

TEST(FanBlock, RowsAndControlsByFans) {
    std::vector<FanInfo> two = {{0, 2000, 1200, 6000, std::nullopt, false},
                                {1, 0, 0, 5000, std::nullopt, false}};
    // Each fan gets one row whose id is "fan" plus its index, so the second fan is "fan1".
    // block.fans carries the same list the presets will act on.
    auto block = fanBlock(withFans(two), {Case::ready, {}}, std::nullopt, false, std::nullopt);
    ASSERT_EQ(block.rows.size(), 2u);
    EXPECT_EQ(block.rows[1].symbol, "fanblades");
    EXPECT_EQ(block.rows[1].id, "fan1");
    ASSERT_TRUE(block.controls);
    EXPECT_EQ(block.fans, two);

    // Fans said but none listed: no rows, the controls all the same.
    auto listed = fanBlock(withFans({}), {Case::notInstalled, {}}, std::nullopt, false, std::nullopt);
    EXPECT_TRUE(listed.rows.empty());
    EXPECT_TRUE(listed.controls);

    // No fan readings is all the system tells: the row claims no passive cooling.
    auto passive = fanBlock(withFans({}, false), {Case::ready, {}}, std::nullopt, false, std::nullopt);
    ASSERT_EQ(passive.rows.size(), 1u);
    EXPECT_EQ(passive.rows[0].text, "Нет данных о вентиляторах: система их не показывает");
    EXPECT_FALSE(passive.controls);

    // The debug setting brings the controls back on that same passive system, with an empty fan
    // list.
    auto debug = fanBlock(withFans({}, false), {Case::ready, {}}, std::nullopt, true, std::nullopt);
    ASSERT_TRUE(debug.controls);
    EXPECT_TRUE(debug.fans.empty()) << "a preset then acts on no fan";
}

TEST(FanBlock, PresetLabelsInPickerOrder) {
    std::vector<std::string> labels;
    // allFanPresets is walked in its own order, which must be the picker's order: auto, boost,
    // max.
    for (auto preset : allFanPresets) {
        labels.push_back(fanPresetLabel(preset));
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Авто", "Усиленный", "Максимум"}));
}
