// What the uninstall and updates windows say and when, and the updates model's hand-over of the
// application's own release to the self-updater, all without a display.

#include "ModelDoubles.hpp"
#include "Tovik_Welmo/maintenance/model/UninstallWindowTexts.hpp"
#include "Tovik_Welmo/maintenance/model/UpdatesModel.hpp"
#include "Tovik_Welmo/maintenance/model/UpdatesWindowTexts.hpp"
#include "core/apps/AppUpdates.hpp"
#include "platform/fake/FakeMachineInfo.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test;
using namespace std::chrono_literals;
using Kind = Uninstall::Failure::Kind;

namespace {

namespace UT = UninstallWindowTexts;
namespace PT = UpdatesWindowTexts;

// Each failure kind has its own text, and only the catch-all kind keeps the system's reason, in
// parentheses.
TEST(UninstallWindowTexts, FailureKindsAdviceAndListHeights) {
    const struct {
        Kind kind;
        std::string text;
    } kinds[] = {
        {Kind::protected_, "система защищает данные другой программы"},
        {Kind::permission, "нет прав: принадлежит системе"},
        {Kind::gone, "уже нет"},
        {Kind::refused, "вне папок программ или по ссылке: Welmo это не трогает"},
        // The system's own text stays as the detail of what it means.
        {Kind::other, "Нет прав на это действие (" + std::string(std::strerror(EPERM)) + ")"},
    };
    for (const auto& k : kinds) {
        // Every failure gets the same system reason, but only Kind::other shows it; the detail
        // line puts the program name and " · " before the kind text.
        auto f = failure("/home/o/Library/Caches/x", k.kind, "Editor", std::strerror(EPERM));
        EXPECT_EQ(UT::kindText(f), k.text);
        EXPECT_EQ(UT::failureDetail(f), "Editor · " + k.text);
    }
    // The tooltip is the path, a newline, then the reason.
    EXPECT_EQ(UT::failureTooltip(failure("/p", Kind::other, "E", "why")), "/p\nwhy");

    auto guarded = failure("/c", Kind::protected_);
    auto owned = failure("/p", Kind::permission);
    auto gone = failure("/g", Kind::gone);
    // No protected entry: no advice and no settings button.
    EXPECT_FALSE(UT::protectedAdvice({owned, gone}, {true, true}));
    // Here the first flag is true: a protected entry gives green advice with no settings button,
    // saying that Retry should now delete the files.
    auto open = UT::protectedAdvice({guarded, owned}, {true, true});
    ASSERT_TRUE(open);
    EXPECT_EQ(open->tint, Tint::green);
    EXPECT_FALSE(open->settingsButton);
    EXPECT_EQ(open->text, "Доступ к этим файлам теперь есть: «Повторить» должен их удалить.");
    // With the first flag false the advice keeps ordinary ink and still has no button.
    auto closed = UT::protectedAdvice({guarded, owned}, {false, true});
    ASSERT_TRUE(closed);
    EXPECT_FALSE(closed->settingsButton) << "this desktop has no setting that grants access to them";
    EXPECT_TRUE(closed->ordinaryInk);
    // rfind with position 0 only tests that the text starts with this sentence.
    EXPECT_EQ(closed->text.rfind("Система не даёт удалить данные других программ", 0), 0u);
    // Permission advice is expected only when a permission entry is among the failures.
    EXPECT_TRUE(UT::permissionAdvice({gone, owned}));
    EXPECT_FALSE(UT::permissionAdvice({gone, guarded}));

    const struct {
        size_t count;
        int leftovers, failures;
    } heights[] = {{1, 34, 34}, {4, 136, 136}, {5, 170, 150}, {6, 170, 150}, {40, 170, 150}};
    for (const auto& h : heights) {
        EXPECT_EQ(UT::leftoverListHeight(h.count), h.leftovers) << h.count;
        EXPECT_EQ(UT::failureListHeight(h.count), h.failures) << h.count;
    }
    // The program list is 320 high when the flag is false and 200 when it is true.
    EXPECT_EQ(UT::programListHeight(false), 320);
    EXPECT_EQ(UT::programListHeight(true), 200);
}

TEST(UninstallWindowTexts, RowsLeftoversAndButtons) {
    // A fixed now makes every relative date below come out the same on each run.
    const welmo::Date now = *parseISO8601("2026-12-12T13:05:00Z");
    auto a = app("Editor", std::nullopt);
    EXPECT_EQ(UT::detailsLine(a, now), "");
    EXPECT_EQ(UT::programSize(a.bytes), "…");
    a.version = "";
    a.running = true;
    // An empty version adds no part, so an open program alone reads just "открыта".
    EXPECT_EQ(UT::detailsLine(a, now), "открыта");
    a.version = "2.4";
    a.lastUsed = now - 26h;
    // Parts are joined with " · " as version, open state, then last use; 26 hours ago reads as
    // yesterday.
    EXPECT_EQ(UT::detailsLine(a, now), "2.4 · открыта · открывали вчера");

    // The ladder runs from "сейчас" under a minute through minutes, hours, days, weeks, months and
    // years, with Russian plural forms (1 and 21 минуту, 2 минуты, 5 минут), and 49h reads as the
    // day before yesterday.
    const struct {
        std::chrono::seconds ago;
        const char* text;
    } dates[] = {
        {30s, "сейчас"},
        {60s, "1 минуту назад"},
        {120s, "2 минуты назад"},
        {300s, "5 минут назад"},
        {21 * 60s, "21 минуту назад"},
        {3600s, "1 час назад"},
        {3 * 3600s, "3 часа назад"},
        {11 * 3600s, "11 часов назад"},
        {49h, "позавчера"},
        {5 * 24h, "5 дней назад"},
        {9 * 24h, "на прошлой неделе"},
        {22 * 24h, "3 недели назад"},
        {45 * 24h, "в прошлом месяце"},
        {150 * 24h, "5 месяцев назад"},
        {400 * 24h, "в прошлом году"},
        {800 * 24h, "2 года назад"},
        {2000 * 24h, "5 лет назад"},
    };
    for (const auto& d : dates) {
        EXPECT_EQ(UT::relativeDate(now - d.ago, now), d.text) << d.ago.count();
    }

    // The trailing slash on byId's path is dropped by lastComponent; byId has no size and a false
    // flag, byName has 3 << 20 bytes and a true flag.
    Uninstall::Leftover byId{"/home/o/Library/Caches/com.example.Editor/", "Caches", std::nullopt, false};
    Uninstall::Leftover byName{"/home/o/Library/Logs/Editor", "Logs", int64_t(3) << 20, true};
    EXPECT_EQ(UT::lastComponent(byId.path), "com.example.Editor");
    EXPECT_EQ(UT::leftoverFolderLine(byId), "Caches");
    EXPECT_EQ(UT::leftoverFolderTint(byId), Tint::secondary);
    EXPECT_EQ(UT::leftoverSize(byId), "данные песочницы");
    // The name-found leftover asks to be checked and is tinted orange, and its 3 << 20 bytes read
    // as "3 МБ".
    EXPECT_EQ(UT::leftoverFolderLine(byName), "Logs · найдено по имени, проверьте");
    EXPECT_EQ(UT::leftoverFolderTint(byName), Tint::orange);
    EXPECT_EQ(UT::leftoverSize(byName), "3 МБ");

    EXPECT_EQ(UT::mainButtonTitle(false), "Переместить в Корзину");
    EXPECT_EQ(UT::mainButtonTitle(true), "Удалить навсегда");
    EXPECT_EQ(UT::removalNoteTint(true), Tint::orange);
    EXPECT_EQ(UT::removalNoteTint(false), Tint::secondary);
    // The message is green only when both flags are false; either one turns it orange.
    EXPECT_EQ(UT::messageTint(false, false), Tint::green);
    EXPECT_EQ(UT::messageTint(false, true), Tint::orange);
    EXPECT_EQ(UT::messageTint(true, false), Tint::orange);
    EXPECT_EQ(UT::confirmTitle(a), "Удалить «Editor» навсегда?");
    // With no app the quotes stay empty.
    EXPECT_EQ(UT::confirmTitle(std::nullopt), "Удалить «» навсегда?");
    // 1 << 30 bytes shows as "1,0 ГБ", with a comma as the decimal mark.
    EXPECT_EQ(UT::chosenTotal(int64_t(1) << 30), "Выбрано: 1,0 ГБ");

    // A fresh suggestion shows its banner; once its status is "answered" the banner is gone.
    auto r = UninstallSuggestion::make("", a);
    EXPECT_TRUE(UT::showsBanner(r));
    EXPECT_EQ(UT::bannerTitle(r), "AI предлагает удалить «Editor»");
    r.status = "answered";
    EXPECT_FALSE(UT::showsBanner(r));
    EXPECT_FALSE(UT::showsForceQuitCheckbox(app("Mail"), false));
    EXPECT_TRUE(UT::showsForceQuitCheckbox(app("Mail"), true));
}

TEST(UpdatesWindowTexts, SummaryRowsAndAddresses) {
    // A system os-release does not name.
    platform::ScopedOverride<platform::MachineInfo> unnamed(
        platform::machineInfoSlot(), std::make_shared<platform::fake::FakeMachineInfo>());
    AppUpdates::Report r;
    // An empty report still gives the counts line with zeros; the lines for too-new and unanswered
    // programs appear only when those lists have names, joined by ", ".
    EXPECT_EQ(PT::summary(r), std::vector<std::string>{"Проверено программ: 0. Обновляются по-своему и не "
                                                       "проверялись: 0."});
    r.checked = 3;
    r.notChecked = 12;
    r.tooNew = {"Arc", "Zed"};
    r.failed = {"Mail", "Tovik Welmo"};
    EXPECT_EQ(PT::summary(r),
              (std::vector<std::string>{"Проверено программ: 3. Обновляются по-своему и не проверялись: 12.",
                                        "Новая версия требует более новой версии системы: Arc, Zed",
                                        "Не ответили: Mail, Tovik Welmo"}));

    const struct {
        std::optional<std::string> link;
        std::optional<std::string> store;
        std::optional<std::string> notes;
    } links[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"https://apps.apple.com/us/app/x/id1?mt=12", "macappstore://apps.apple.com/us/app/x/id1?mt=12",
         "https://apps.apple.com/us/app/x/id1?mt=12"},
        {"not a link", std::nullopt, std::nullopt},
        {"https://a.example/go?to=https://b.example", "macappstore://a.example/go?to=macappstore://b.example",
         "https://a.example/go?to=https://b.example"},
    };
    for (const auto& l : links) {
        EXPECT_EQ(PT::appStoreAddress(l.link), l.store);
        EXPECT_EQ(PT::releaseNotesAddress(l.link), l.notes);
    }

    // The source picks the label after the versions, and the application's own source shows the
    // given host.
    AppUpdates::Update u{"Editor", "/Applications/Editor.app", "1.0", "2.0", AppUpdates::Source::sparkle};
    EXPECT_EQ(PT::versionsLine(u, "ravek.com"), "1.0 → 2.0 · сайт разработчика");
    u.source = AppUpdates::Source::appStore;
    EXPECT_EQ(PT::versionsLine(u, "ravek.com"), "1.0 → 2.0 · магазин программ");
    u.source = AppUpdates::Source::tovik;
    EXPECT_EQ(PT::versionsLine(u, "ravek.com"), "1.0 → 2.0 · ravek.com");
    EXPECT_NE(PT::explanation("ravek.com").find("и на ravek.com — только когда открыто это окно."),
              std::string::npos);
    // With no release there is no banner text; with one it names that release's version.
    EXPECT_FALSE(PT::bannerText(std::nullopt));
    EXPECT_EQ(PT::bannerText(SelfUpdate::Release{"2.1", "210", "https://x/y", ""}),
              "Доступна Tovik Welmo 2.1");
}

// Two manual queues let each test choose when posted work runs; the check counts its calls and
// returns whatever report is in next.
struct UpdatesModelTest : ::testing::Test {
    platform::fake::MemoryUserDefaults store;
    Settings settings{store};
    ManualQueue main;
    ManualQueue background;
    int checks = 0;
    AppUpdates::Report next;
    std::unique_ptr<SelfUpdater> updater;
    std::unique_ptr<UpdatesModel> model;
    int changes = 0;

    void SetUp() override {
        SelfUpdaterServices s;
        // The fixed now is the time the model is expected to store as updatesCheckedAt.
        s.now = [] { return *parseISO8601("2026-12-12T13:05:00Z"); };
        s.background = [this](std::function<void()> work) { background.post(std::move(work)); };
        s.version = [] { return AppVersion{"1.0", "100"}; };
        updater = std::make_unique<SelfUpdater>(s, settings, main);
        UpdatesServices u;
        u.background = [this](std::function<void()> work) { background.post(std::move(work)); };
        // The check must be handed the running version that the self-updater's services report.
        u.check = [this](const AppVersion& running) {
            EXPECT_EQ(running.version, "1.0");
            ++checks;
            return next;
        };
        model = std::make_unique<UpdatesModel>(*updater, u, main);
        model->onChange = [this] { ++changes; };
    }
    // The loop runs both queues until a full pass finds nothing, since work run on one queue may
    // post more to the other.
    void settle() {
        while (background.runAll() + main.runAll() > 0) {
        }
    }
    // The update for the application itself carries a self-update release of the given version,
    // which is what the model hands to the self-updater.
    static AppUpdates::Update own(const std::string& version) {
        return {"Tovik Welmo",
                "/Applications/Tovik Welmo.app",
                "1.0",
                version,
                AppUpdates::Source::tovik,
                AppUpdates::productPage,
                SelfUpdate::Release{version, "2", "https://ravek.com/a.tar", ""}};
    }
};

TEST_F(UpdatesModelTest, OneCheckAtATimeAndTheOwnReleaseGoesToTheSelfUpdater) {
    next.updates = {{"Editor", "/Applications/Editor.app", "1.0", "2.0", AppUpdates::Source::sparkle},
                    own("2.1")};
    model->startCheck();
    // A second start while the first check is pending is ignored, so the check runs once.
    model->startCheck();
    EXPECT_TRUE(model->checking());
    // Until both queues have run, the check is marked as running and there is no report yet.
    EXPECT_FALSE(model->report());
    settle();
    EXPECT_EQ(checks, 1);
    EXPECT_FALSE(model->checking());
    ASSERT_TRUE(model->report());
    EXPECT_EQ(model->report()->updates.size(), 2u);
    // The own release reached the self-updater, the check time was stored, and the change callback
    // fired once.
    EXPECT_EQ(updater->available()->version, "2.1");
    EXPECT_EQ(store.values["updatesCheckedAt"], "2026-12-12T13:05:00Z");
    EXPECT_EQ(changes, 1);

    // The old report stays while the next check runs.
    next.updates.pop_back();
    // Until the new check finishes, the previous report with two updates stays readable.
    model->startCheck();
    EXPECT_EQ(model->report()->updates.size(), 2u);
    settle();
    // Reached and nothing newer: the banner's release is withdrawn.
    EXPECT_FALSE(updater->available());
    EXPECT_EQ(changes, 2);
}

TEST_F(UpdatesModelTest, AnUnansweredOwnFeedLeavesTheSelfUpdaterAsItWas) {
    // A release is already known before a check in which the application's own source does not
    // answer.
    updater->setAvailable(SelfUpdate::Release{"2.1", "2", "https://ravek.com/a.tar", ""});
    next.failed = {"Tovik Welmo"};
    model->startCheck();
    settle();
    // The unanswered own source keeps the known release and stores no check time, yet the model
    // still reports one change.
    EXPECT_EQ(updater->available()->version, "2.1");
    EXPECT_FALSE(store.values.count("updatesCheckedAt"));
    EXPECT_EQ(changes, 1);
}

} // namespace
