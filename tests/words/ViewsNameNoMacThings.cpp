// What a person reads in the windows, panels, menus and tooltips names what a Linux user has: every
// text the label tool's views draw, walked widget by widget, holds no Mac word or Mac key symbol.

#include "Tovik_Welmo/tray/model/BarLabel.hpp"
#include "core/common/ChildProcess.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/words/MacWords.hpp"

#include <gtest/gtest.h>
#include <sstream>

using namespace welmo;
using namespace welmo::test_words;

namespace {

// Each case is a text and the exact hits expected, in order: whole words only ("Максимум", "Macro"
// and "machine" find nothing), phrases and symbols anywhere, and ".app" only where no letter
// stands before its dot, unlike "/Applications/Zoom.app".
TEST(MacWords, WholeWordsPhrasesAndKeySymbols) {
    struct Case {
        const char* text;
        std::vector<std::string> found;
    } cases[] = {
        {"Мак перегружен", {"Мак"}},
        {"у этого Мака", {"Мака"}},
        {"«Мои Mac…»", {"Mac"}},
        {"Показать в Finder", {"Finder"}},
        {"Часть macOS", {"macOS"}},
        {"Обновления в App Store", {"App Store"}},
        {"С одним Apple ID", {"Apple ID"}},
        {"снимки Time Machine", {"Time Machine"}},
        {"⌘ F12 и ⌥ Пробел", {"⌘", "⌥"}},
        {"Максимум", {}},
        {"Компьютер перегружен", {}},
        {"Ctrl+Alt+Shift+D", {}},
        {"machine, Macro, Apple", {}},
        {"программы, которые обновляются сами (Sparkle)", {"Sparkle"}},
        {"Старые установщики (DMG, PKG, XIP)", {"DMG", "PKG", "XIP"}},
        {"папке, пакеты .app. Пакеты", {".app"}},
        {".app", {".app"}},
        {"/Applications/Zoom.app", {}},
        {"файлы .AppImage, application", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(macWordsIn(c.text), c.found) << c.text;
    }
}

// Checks the whole tooltip: the level's title, then health, processor, memory, free disk space and
// temperature, joined by " · ".
TEST(MacWords, TheStatusItemsTooltipIsInTheInterfacesLanguage) {
    WelmoSnapshot s;
    s.metrics.cpu.usage = 0.37;
    s.metrics.cpu.logicalCores = 8;
    s.metrics.memory.totalBytes = 16ULL << 30;
    // 7 << 29 bytes is 3.5 GiB, which the tooltip writes with a decimal comma as "3,5 ГБ".
    s.metrics.memory.usedBytes = 7ULL << 29;
    s.metrics.volumes = {{"/", "root", 500LL << 30, 12LL << 30}};
    s.assessment.level = LoadLevel::busy;
    s.health = Health{87, {}};
    s.sensors = SensorReport{};
    // 47.9 is shown as "47 °C": the degrees are cut, not rounded.
    s.sensors->cpuCelsius = 47.9;
    EXPECT_EQ(statusTooltip(s),
              "Компьютер занят · здоровье 87 · процессор 37% · память 3,5 ГБ из 16,0 ГБ · диск: "
              "свободно 12,0 ГБ из 500,0 ГБ · 47 °C");
    // With no health, no sensors and no volumes, those three parts drop out and the rest stays as
    // it was.
    s.health.reset();
    s.sensors.reset();
    s.metrics.volumes.clear();
    EXPECT_EQ(statusTooltip(s), "Компьютер занят · процессор 37% · память 3,5 ГБ из 16,0 ГБ");
}

// One line of the label tool's record: the picture drawn, the widget within it, and the text that
// widget showed.
struct Shown {
    std::string picture;
    std::string widget;
    std::string text;
};

// The texts the label tool's command drew, from its record.
std::vector<Shown> textsOf(const std::string& command) {
    platform::fake::TempDir tmp;
    const std::string record = tmp / "texts.txt";
    ChildSpec spec;
    spec.program = LABEL_TOOL;
    spec.arguments = {command, tmp / "pictures"};
    // The tool runs on Qt's offscreen platform, and WELMO_LABEL_TEXTS tells it where to write its
    // record.
    spec.environment = test_app::with(test_app::environmentIn(tmp),
                                      {"QT_QPA_PLATFORM=offscreen", "WELMO_LABEL_TEXTS=" + record});
    spec.captureOutput = false;
    // Only the error stream is captured, for the failure message below.
    spec.captureError = true;
    spec.timeout = std::chrono::seconds(600);
    auto r = runChild(spec);
    EXPECT_TRUE(r.succeeded()) << command << ": " << r.error;
    std::vector<Shown> out;
    // A missing record reads as empty and yields no entries, which the test's empty check then
    // reports.
    std::istringstream lines(platform::readFile(record).value_or(""));
    std::string line;
    while (std::getline(lines, line)) {
        auto a = line.find('\t');
        // Lines without two tabs are skipped; the text keeps everything after the second tab, tabs
        // included.
        auto b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b != std::string::npos) {
            out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
        }
    }
    return out;
}

// One command of the label tool and a text it is known to show.
struct ViewCase {
    const char* command;
    // A text the command's views show, so that an empty or broken record cannot pass.
    const char* known;
};

class LabelViews : public ::testing::TestWithParam<ViewCase> {};

TEST_P(LabelViews, NameNoMacThing) {
    const auto& c = GetParam();
    auto shown = textsOf(c.command);
    ASSERT_FALSE(shown.empty()) << c.command;
    bool sawKnown = false;
    for (const auto& s : shown) {
        // `known` may appear within any of the texts, as a substring.
        sawKnown = sawKnown || s.text.find(c.known) != std::string::npos;
        auto words = macWordsIn(s.text);
        // The message with `words.front()` is streamed only when the check fails, that is only
        // when `words` has an entry.
        EXPECT_TRUE(words.empty()) << s.picture << " " << s.widget << ": \"" << words.front() << "\" in "
                                   << s.text;
    }
    EXPECT_TRUE(sawKnown) << c.command << " never showed " << c.known;
}

// Every view command of the label tool that shows widgets. "render", "charts" and "widget" paint
// figures only, their titles from the tables the panel's labels also show.
INSTANTIATE_TEST_SUITE_P(
    Views, LabelViews,
    ::testing::Values(ViewCase{"menus", "В трее"}, ViewCase{"panel", "Мои компьютеры…"},
                      ViewCase{"pages", "Компьютер перегружен"}, ViewCase{"floating", "Компьютер перегружен"},
                      ViewCase{"cleanup", "Старые установщики"},
                      ViewCase{"disk", "Нечитаемое и непосчитанное"},
                      ViewCase{"uninstall", "Показать в папке"}, ViewCase{"updates", "магазин программ"},
                      ViewCase{"mymacs", "этот компьютер"},
                      ViewCase{"remote", "Доступ с телефона и компьютера"},
                      ViewCase{"guide", "Мои компьютеры…"}, ViewCase{"terminal", "Ctrl+Alt+Shift+Left"},
                      ViewCase{"frames", "Ctrl+Shift+N"}, ViewCase{"schemes", "Профиль «Обычный»"},
                      ViewCase{"settings", "Alt работает как Meta"}, ViewCase{"palette", "Ctrl+Alt+Shift+D"}),
    [](const ::testing::TestParamInfo<ViewCase>& info) { return std::string(info.param.command); });

} // namespace
