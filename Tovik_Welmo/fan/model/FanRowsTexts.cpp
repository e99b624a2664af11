/*
 * Turns a sensor report and the controller's published state into plain data for the fan block,
 * without widgets. It produces one icon row per fan, or a single no-data row, and a FanControls
 * whose kind follows the helper's state. The controls carry the controller's message and, with the
 * debug setting, the ping button and its last answer. It also gives the preset labels and the
 * ping's error text.
 */
#include "Tovik_Welmo/fan/model/FanRowsTexts.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/NumberTexts.hpp"
#include "Tovik_Welmo/fan/model/FanFailureTexts.hpp"
#include "core/common/Numbers.hpp"

namespace welmo {

namespace {

std::string whole(double rpm) {
    // Truncates rather than rounds: 1234.9 rpm reads as 1234.
    return integerText(rpm, ToInteger::truncated);
}

} // namespace

std::string fanRowText(const FanInfo& fan) {
    // The zero-based id is shown one-based, so id 0 is fan 1, and an en dash (U+2013) joins the
    // minimum and the maximum.
    std::string out = localized("Вентилятор ") + formatInteger(fan.id + 1) + ": " + whole(fan.rpm) +
                      localized(" об/мин (") + whole(fan.minRPM) + "\u2013" + whole(fan.maxRPM) + ")";
    if (fan.manual) {
        out += " · " + localized("вручную");
    }
    return out;
}

FanControls fanControls(const FanController::HelperState& helper, const std::optional<std::string>& message,
                        bool debug, const std::optional<std::string>& pingResult, bool registering) {
    using Case = FanController::HelperState::Case;
    FanControls c;
    switch (helper.kind) {
    case Case::notInstalled:
        c.kind = FanControls::Kind::enable;
        c.button = localized("Включить управление вентиляторами (бета)…");
        // Only the enable and reinstall buttons can grey out while registering; approval and
        // preset controls never wait.
        c.waiting = registering;
        break;
    case Case::needsApproval:
        c.kind = FanControls::Kind::approval;
        c.text =
            localized("Помощник вентиляторов установлен, но выключен: включите его с паролем администратора");
        c.button = localized("Включить помощника…");
        break;
    case Case::ready:
        c.kind = FanControls::Kind::presets;
        c.note = localized("Бета: при любом сбое вентиляторы возвращаются в «Авто»");
        // The ping button and any earlier answer appear only with debug on. Without it a stored
        // answer stays hidden.
        if (debug) {
            c.pingButton = localized("Проверить связь с помощником");
            // An answer left from before the setting was cleared shows again only with the button.
            c.pingResult = pingResult;
        }
        break;
    case Case::unavailable:
        c.kind = FanControls::Kind::unavailable;
        c.text = helper.reason;
        c.button = localized("Переустановить помощника");
        c.waiting = registering;
        break;
    }
    // The message is attached for every kind.
    c.message = message;
    return c;
}

FanBlock fanBlock(const SensorReport& s, const FanController::HelperState& helper,
                  const std::optional<std::string>& message, bool debug,
                  const std::optional<std::string>& pingResult, bool registering) {
    FanBlock block;
    // With fans, the controls always appear; without fans, only with debug.
    if (s.hasFans) {
        for (const auto& fan : s.fans) {
            // The row id is "fan" followed by the zero-based id, e.g. "fan0", not the shown
            // number.
            block.rows.push_back({"fanblades", fanRowText(fan), {}, "fan" + formatInteger(fan.id)});
        }
        block.fans = s.fans;
        block.controls = fanControls(helper, message, debug, pingResult, registering);
    } else {
        // The sensors list only the fans the system reports: none listed is no reading, not a
        // machine known to cool without one.
        block.rows.push_back(
            {"fanblades", localized("Нет данных о вентиляторах: система их не показывает"), {}, "nofan"});
        // Without debug the block has no controls, so no button appears on a machine that lists no
        // fans.
        if (debug) {
            block.controls = fanControls(helper, message, debug, pingResult, registering);
        }
    }
    return block;
}

std::string fanPresetLabel(FanPreset preset) {
    switch (preset) {
    case FanPreset::automatic:
        return localized("Авто");
    case FanPreset::boost:
        return localized("Усиленный");
    case FanPreset::max:
        return localized("Максимум");
    }
    // Reached only for a value outside the enumerators.
    return {};
}

std::string pingErrorText(const std::string& error) {
    return fanFailureText(FanFailure::connection, error);
}

} // namespace welmo
