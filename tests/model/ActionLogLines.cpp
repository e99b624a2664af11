/*
 * Tests the turning of stored action entries into the journal's Russian sentences, time stamps and
 * log page. Each case builds its entry through entry(), which always dates it at local noon of
 * today, so the sentence tests never depend on the clock and the stamp test can shift the date by
 * a known amount. actionSentence picks its wording from the entry's actor, kind and detail;
 * actionText puts a stamp from actionStamp in front of it; and logPageEntries chooses which
 * entries the page shows.
 */
#include "Tovik_Welmo/panel/model/ActionText.hpp"
#include "core/disk/Cleanup.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using WelmoStore::Action;

namespace {

// Noon of a local day, so that an hour either side stays within it.
Date localNoon() {
    // Starts from today's local calendar fields and moves them to 12:00:00. tm_isdst of -1 lets
    // mktime decide daylight saving itself, so the result is noon in local time on either side of
    // a clock change. For example, noon less 95 minutes is 10:25 on the same day.
    std::time_t t = std::time(nullptr);
    std::tm parts{};
    localtime_r(&t, &parts);
    parts.tm_hour = 12;
    parts.tm_min = 0;
    parts.tm_sec = 0;
    parts.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&parts));
}

// The date is always today's local noon and the fourth field is always 0; the cases differ only in
// actor, kind, name and detail.
Action entry(const char* actor, const char* kind, const char* name, const char* detail) {
    return Action{localNoon(), actor, kind, 0, name, detail};
}

} // namespace

// The expected sentences pin down how the detail is read. An "ai" actor gets an "AI …" sentence
// and an owner's stop names the process alone. A quit counts as forced when the detail is "forced"
// or starts with "force". The size comes from the detail's part before " · ", with a decimal comma
// and Russian units ("1.2 GB" gives "1,2 ГБ"), and empty brackets when the detail is empty.
// English cleanup titles are translated. An uninstall with "deleted, failed" counts reached
// permanent deletion. A kind that matches no known kind exactly, such as "Quit_App", falls back to
// "kind: name".
TEST(ActionText, SentencesByKind) {
    struct Case {
        Action action;
        std::string sentence;
    } cases[] = {
        {entry("ai", "stop_ai_process", "node", "runaway"), "AI остановил: node — runaway"},
        {entry("ai", "stop_ai_process", "node", ""), "AI остановил: node — "},
        {entry("owner", "stop_ai_process", "node", "runaway"), "Остановлено: node"},
        {entry("owner", "quit_app", "Preview", "force · menu"), "Закрыто принудительно: Preview"},
        {entry("owner", "quit_app", "Preview", "forced"), "Закрыто принудительно: Preview"},
        {entry("owner", "quit_app", "Preview", "menu"), "Закрыто: Preview"},
        {entry("owner", "quit_app", "Preview", ""), "Закрыто: Preview"},
        {entry("owner", "declined", "Xcode", ""), "Оставлено: Xcode"},
        {entry("ai", "suggested", "Xcode", ""), "AI предложил закрыть: Xcode"},
        {entry("owner", "cleanup", "Кэши", "1.2 GB · 3 items"), "Очищено: Кэши (1,2 ГБ)"},
        {entry("owner", "cleanup", "Кэши", ""), "Очищено: Кэши ()"},
        {entry("owner", "cleanup", "Кэши", "? GB · trash"), "Очищено: Кэши (? ГБ)"},
        {entry("owner", "cleanup", "Old installers (DMG, PKG, XIP) in Downloads and Desktop",
               "1.0 GB · 2 items"),
         "Очищено: Старые установщики (.deb, .rpm, .AppImage, .flatpakref, .snap, .run, .iso, .dmg, .pkg, "
         ".mpkg, .xip) в Загрузках и на Рабочем столе (1,0 ГБ)"},
        {entry("owner", "cleanup", "Temporary files older than 3 days", "20 MB · 9 items"),
         "Очищено: " + Cleanup::titleRuOf("Temporary files older than 3 days").value_or("?") + " (20 МБ)"},
        {entry("owner", "uninstall", "Zoom", "2.5 GB · 4 items · retry"), "Удалено в Корзину: Zoom (2,5 ГБ)"},
        {entry("ai", "cleanup_suggested", "Кэши", ""), "AI предложил очистить: Кэши"},
        {entry("owner", "uninstall", "Zoom", "300 MB · 4 deleted, 0 failed"),
         "Удалено навсегда: Zoom (300 МБ)"},
        {entry("owner", "uninstall", "Zoom", "300 MB · 4 items"), "Удалено в Корзину: Zoom (300 МБ)"},
        {entry("welmo", "quit_ignored", "Preview", ""), "Не закрылась: Preview"},
        {entry("welmo", "self_update", "", "2.1"), "Tovik Welmo обновлена: 2.1"},
        {entry("welmo", "term_host_restart", "", "crash"), "Сервер сессий перезапущен: crash"},
        {entry("ai", "uninstall_suggested", "Zoom", ""), "AI предложил удалить: Zoom"},
        {entry("owner", "simulators_shutdown", "Simulator", "3 devices · done"), "Симуляторы выключены"},
        {entry("owner", "simulators_shutdown", "Simulator", "failed"), "Симуляторы не выключились: failed"},
        {entry("welmo", "disk_low", "Macintosh HD", "9.0 GB free"),
         "Мало места: Macintosh HD, свободно 9,0 ГБ"},
        {entry("welmo", "disk_low", "Macintosh HD", ""), "Мало места: Macintosh HD"},
        {entry("owner", "trash_file", "film.mkv", "210 МБ · /home/o/film.mkv"),
         "В Корзину: film.mkv (210 МБ)"},
        {entry("owner", "connect", "Claude", "CLI: …"), "Подключено: Claude"},
        {entry("owner", "disconnect", "Claude", ""), "Отключено: Claude"},
        {entry("owner", "Quit_App", "Preview", ""), "Quit_App: Preview"},
    };
    // The failure message prints kind and detail, because several cases share the same name.
    for (const auto& c : cases) {
        EXPECT_EQ(actionSentence(c.action), c.sentence) << c.action.kind << " " << c.action.detail;
    }
}

// 95 minutes before noon stays on today, so the stamp is the time alone: 12:00 less 1:35 gives
// "10:25". A shift of 26 hours either way always lands on another day. Only a ", " and a length
// above eight characters are checked there, since the date's text depends on which day the test
// runs.
TEST(ActionText, TodayShowsTheTimeAloneOtherDaysTheDateToo) {
    Date now = localNoon();
    Action a = entry("owner", "quit_app", "Preview", "force · menu");
    a.date = now - std::chrono::minutes(95);
    EXPECT_EQ(actionText(a, now), "10:25 · Закрыто принудительно: Preview");
    for (auto shift : {std::chrono::hours(-26), std::chrono::hours(26)}) {
        a.date = now + shift;
        std::string stamp = actionStamp(a.date, now);
        EXPECT_NE(stamp.find(", "), std::string::npos) << stamp;
        EXPECT_GT(stamp.size(), 8u) << stamp;
    }
}

// The thirteen entries are named "0" to "12" in the order they are stored. The page drops the
// first and keeps "1" to "12" in stored order, so the oldest shown comes first. An empty log gives
// an empty page.
TEST(ActionText, LogPageKeepsTheNewestTwelveOldestFirst) {
    std::vector<Action> log;
    for (int i = 0; i < 13; ++i) {
        log.push_back(entry("owner", "declined", std::to_string(i).c_str(), ""));
    }
    auto shown = logPageEntries(log);
    ASSERT_EQ(shown.size(), 12u);
    EXPECT_EQ(shown.front().name, "1");
    EXPECT_EQ(shown.back().name, "12");
    EXPECT_TRUE(logPageEntries({}).empty());
    EXPECT_EQ(emptyLogText(), "Пока ничего не происходило");
}

// A connect's entry keeps its report lines; the journal says what they tell was done, never more.
TEST(ActionText, AConnectSaysWhatItConnected) {
    // The detail holds the connect's report lines joined by "; ". The expected sentences count a
    // part as done only when its line reports success. A failed "mcp add" or a missing claude
    // program moves MCP into the "Не подключено" or "Нет программы claude" part, and a failed link
    // and failed hooks make the whole sentence start with "Не подключено".
    const std::string link = "CLI: /home/o/.local/bin/tovwelmo \u2192 /opt/tovik-welmo/tovwelmo";
    const std::string hooks = "Claude Code: hooks added to /home/o/.claude/settings.json";
    const std::string noClaude = "Claude Code CLI not found: MCP server not registered (hooks still added)";
    const std::string mcp = "Claude Code: MCP server tovik-welmo added (user scope)";
    struct Case {
        std::string detail;
        std::string sentence;
    } cases[] = {
        {link + "; " + mcp + "; " + hooks, "Подключено: Claude"},
        {link + "; " + noClaude + "; " + hooks,
         "Подключено: команда tovwelmo и хуки. Нет программы claude: MCP не зарегистрирован"},
        {link + "; Claude Code: mcp add failed: error: unknown option; " + hooks +
             "; Claude Desktop: MCP server added (restart Claude to load it)",
         "Подключено: команда tovwelmo, хуки и Claude Desktop. Не подключено: MCP"},
        {"CLI link failed: Permission denied; Claude Code CLI not found: MCP server not registered; "
         "Claude Code: hooks not added: /home/o/.claude/settings.json is not JSON",
         "Не подключено: команда tovwelmo и хуки. Нет программы claude: MCP не зарегистрирован"},
    };
    // Every case has the same actor, kind and name, so only the detail can change the sentence.
    for (const auto& c : cases) {
        EXPECT_EQ(actionSentence(entry("owner", "connect", "Claude", c.detail.c_str())), c.sentence)
            << c.detail;
    }
}
