/*
 * Derives the menu panel's shape, the facts that decide which widgets it holds, and the texts of
 * its header error rows. menuViewShape copies the inputs that matter on every page and stops there
 * when no snapshot exists. Otherwise snapshotShape fills the fields of the current page, and the
 * log page's line count is added afterwards. Fields of other pages keep their defaults.
 */
#include "Tovik_Welmo/panel/model/MenuViewShape.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/panel/model/ActionText.hpp"
#include "Tovik_Welmo/panel/model/AppsPageTexts.hpp"
#include "Tovik_Welmo/panel/model/SystemPageTexts.hpp"
#include "core/common/Numbers.hpp"

namespace welmo {

namespace {

// Health is recorded on every page. The system and apps pages record their row ids, and only the
// load page goes on to meters, volumes, the thermal line and programs.
void snapshotShape(const WelmoSnapshot& s, const MenuViewInputs& in, MenuViewShape& shape) {
    shape.health = s.health.has_value();
    if (in.page == MenuPage::system) {
        for (const auto& row : systemPageRows(s.sensors, s.zombies)) {
            shape.pageRows.push_back(row.id);
        }
        // The fan helper's controls come with the fans.
        if (s.sensors && s.sensors->hasFans) {
            shape.pageRows.push_back("fanControls");
        }
    }
    if (in.page == MenuPage::apps) {
        shape.pageRows = appsPageRows(s);
    }
    if (in.page != MenuPage::load) {
        return;
    }
    // Counts only in the bars style and only when a sensor report yields a meter.
    shape.networkMeter = in.style == MeterStyle::bars && networkMeter(s.sensors).has_value();
    shape.startupVolume = s.metrics.startupVolume().has_value();
    for (const auto& v : otherVolumes(s.metrics)) {
        // Path and name are joined by a newline, so a change to either one changes the shape.
        shape.otherVolumes.push_back(v.path + '\n' + v.name);
    }
    shape.thermalLine = thermalLine(s.metrics);
    shape.lowPowerMode = s.metrics.lowPowerMode;
    for (const auto& app : heavyPrograms(s.apps)) {
        // The identity of each heavy program, so a different program in a row changes the shape
        // even when the count stays the same.
        shape.heavyPrograms.push_back(programIdentity(app));
    }
    shape.anyPrograms = !s.apps.empty();
}

} // namespace

MenuViewShape menuViewShape(const MenuViewInputs& in) {
    MenuViewShape shape;
    shape.sampled = in.snapshot.has_value();
    shape.page = in.page;
    shape.style = in.style;
    shape.ignoredQuit = in.ignoredQuit;
    shape.storeProblem = in.storeProblem;
    shape.settingsProblems = in.settingsProblems;
    shape.loginItemApproval = in.loginItem == LoginItemStatus::requiresApproval;
    if (!in.snapshot) {
        return shape;
    }
    snapshotShape(*in.snapshot, in, shape);
    if (in.page == MenuPage::log) {
        // Only the number of entries belongs to the shape; their texts change in place.
        shape.logLines = logPageEntries(in.actions).size();
    }
    return shape;
}

std::string settingsProblemLine(const std::string& problem) {
    return localized("Настройки: ") + problem;
}

std::string settingsProblemText(const platform::SettingsProblem& problem) {
    using Kind = platform::SettingsProblem::Kind;
    // An unwritable file has its own text. Otherwise the file was read incompletely, and an empty
    // copy path means no copy of it could be saved.
    if (problem.kind == Kind::unwritable) {
        return localized("изменения не сохраняются: нет права записи в ") + problem.file;
    }
    if (problem.copy.empty()) {
        return localized("файл ") + problem.file +
               localized(" прочитался не целиком, а копию его сохранить не удалось");
    }
    return localized("файл ") + problem.file + localized(" прочитался не целиком; он сохранён как ") +
           problem.copy + localized(", настройки записываются заново");
}

std::string storeProblemLine(const std::string& problem) {
    return localized("Не удаётся записать файл состояния: ") + problem;
}

} // namespace welmo
