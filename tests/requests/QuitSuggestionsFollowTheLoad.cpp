/*
 * Checks when the request steps file their own quit suggestions and how they end: after 30 seconds
 * of overload, none for a disk-bound machine, none while one waits or within 600 seconds of the
 * last, and programs put off by "Не сейчас" or kept stay out for an hour. It also covers answering
 * by keeping the last item, which shows the next suggestion at once, and expiry after 30 calm
 * seconds for welmo's own suggestion or 900 seconds for an AI one. Time moves only through
 * advance, and each step is called directly.
 */
#include "Tovik_Welmo/common/model/Localized.hpp"
#include "tests/requests/RequestsFixture.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing_requests;

namespace {

class QuitSuggestions : public ::testing::Test, public RequestsFixture {};

// The prefix is always Russian; the two reasons follow the UI language, e.g. "Компьютер перегружен
// уже 30 с: CPU 95%, давление памяти.".
std::string expectedReason(const WelmoSnapshot& s, int seconds) {
    const auto& reasons = uiIsRussian() ? s.assessment.reasonsRu : s.assessment.reasons;
    return "Компьютер перегружен уже " + std::to_string(seconds) + " с: " + reasons[0] + ", " + reasons[1] +
           ".";
}

TEST_F(QuitSuggestions, OverloadOf29SecondsFilesNothingAnd30SecondsFilesOne) {
    auto s = machine(LoadLevel::overloaded);
    // The first overloaded sample starts the overload timer.
    requests->autoSuggest(s);
    advance(29);
    requests->autoSuggest(s);
    EXPECT_TRUE(WelmoStore::pendingQuitSuggestions().empty());

    advance(1);
    requests->autoSuggest(s);
    auto pending = WelmoStore::pendingQuitSuggestions();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].source, "welmo");
    EXPECT_EQ(pending[0].status, "pending");
    // Items follow the candidates' order, App0 first, since machine gives them falling processor
    // use.
    ASSERT_EQ(pending[0].items.size(), kSuggestionItems);
    EXPECT_EQ(pending[0].items[0].name, "App0");
    EXPECT_EQ(pending[0].items[3].name, "App3");
    EXPECT_EQ(pending[0].reason, expectedReason(s, 30));

    // The same pass shows it, with one sound.
    requests->quit();
    ASSERT_TRUE(monitor.suggestion());
    EXPECT_EQ(monitor.suggestion()->id, pending[0].id);
    EXPECT_EQ(panel.shows, 1);
    EXPECT_EQ(sound->played(), std::vector<std::string>{"Tink"});
}

TEST_F(QuitSuggestions, ADiskBoundMachineGetsNoneAndItsTimerRestarts) {
    // Below the default 15 GiB, the processor under 85 % and normal memory pressure.
    auto s = machine(LoadLevel::overloaded, 6, 10 * kGiB);
    s.metrics.cpu.usage = 0.5;
    // 40 samples, 3 s apart, make 120 s of overload, yet nothing is filed and no timer runs.
    for (int i = 0; i < 40; ++i) {
        requests->autoSuggest(s);
        advance(3);
    }
    EXPECT_TRUE(WelmoStore::pendingQuitSuggestions().empty());
    EXPECT_FALSE(requests->overloadedSince());

    // Any of the three conditions failing makes it an overload like any other.
    s.metrics.memory.pressure = "warning";
    requests->autoSuggest(s);
    EXPECT_TRUE(requests->overloadedSince());
}

TEST_F(QuitSuggestions, NoneWhileOneIsShownOrWaitsOrWithin600Seconds) {
    auto s = machine(LoadLevel::overloaded);
    requests->autoSuggest(s);
    advance(30);
    requests->autoSuggest(s);
    ASSERT_EQ(WelmoStore::pendingQuitSuggestions().size(), 1u);
    // Waiting in the mailbox.
    advance(600);
    requests->autoSuggest(s);
    EXPECT_EQ(WelmoStore::pendingQuitSuggestions().size(), 1u);
    // Shown, then put off: the next one comes only after 600 s from the last, and leaves out the
    // programs put off for an hour.
    requests->quit();
    // More than 600 s have passed since the first was filed, so the very next sample files
    // another.
    requests->notNow();
    EXPECT_TRUE(WelmoStore::pendingQuitSuggestions().empty());
    requests->autoSuggest(s);
    auto next = WelmoStore::pendingQuitSuggestions();
    ASSERT_EQ(next.size(), 1u);
    // App0–App3 were in the first suggestion and are put off, leaving App4 and App5 of the six
    // candidates.
    ASSERT_EQ(next[0].items.size(), 2u);
    EXPECT_EQ(next[0].items[0].name, "App4");
    EXPECT_EQ(next[0].items[1].name, "App5");
}

TEST_F(QuitSuggestions, NotNowKeepsTheRestWithoutDeclinedEntries) {
    auto s = machine(LoadLevel::overloaded, 3);
    requests->autoSuggest(s);
    advance(30);
    requests->autoSuggest(s);
    requests->quit();
    ASSERT_TRUE(monitor.suggestion());
    auto items = monitor.suggestion()->items;
    requests->quitApp(items[0]);
    requests->notNow();

    EXPECT_FALSE(monitor.suggestion());
    EXPECT_EQ(panel.hides, 1);
    auto kinds = this->kinds();
    // Putting off the rest logs no declined entry; the one quit program is not put off.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "declined"), 0);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "quit_app"), 1);
    EXPECT_EQ(requests->dismissedUntil().count(items[1].bundlePath), 1u);
    EXPECT_EQ(requests->dismissedUntil().count(items[2].bundlePath), 1u);
    EXPECT_EQ(requests->dismissedUntil().count(items[0].bundlePath), 0u);
}

// Two copies of one program, in two bundles: "Не сейчас" puts off both bundles for the hour, so
// the other copy does not come back in the next suggestion of its own.
TEST_F(QuitSuggestions, NotNowPutsOffEveryBundleOfAProgramNamedTwice) {
    auto s = QuitSuggestion::make("ai", "",
                                  {{"Editor", "/Applications/Editor.app", std::nullopt, 0, 1, 1},
                                   {"Editor", "/Applications/Old/Editor.app", std::nullopt, 0, 1, 1}});
    s.created = now;
    WelmoStore::submitQuitSuggestion(s);
    requests->quit();
    ASSERT_TRUE(monitor.suggestion());
    requests->notNow();

    EXPECT_EQ(requests->dismissedUntil().count("/Applications/Editor.app"), 1u);
    EXPECT_EQ(requests->dismissedUntil().count("/Applications/Old/Editor.app"), 1u);
    auto answered = WelmoStore::quitSuggestion(s.id);
    ASSERT_TRUE(answered);
    // The answer lists the name once per item, so twice.
    EXPECT_EQ(answered->kept, (std::vector<std::string>{"Editor", "Editor"}));
}

TEST_F(QuitSuggestions, KeepingTheLastItemAnswersAndShowsTheNextAtOnce) {
    auto first =
        QuitSuggestion::make("ai", "first", {{"Mail", "/Applications/Mail.app", std::nullopt, 0, 1, 1}});
    first.created = now;
    auto second =
        QuitSuggestion::make("ai", "second", {{"Notes", "/Applications/Notes.app", std::nullopt, 0, 1, 1}});
    // One second later, so first is shown before second.
    second.created = now + std::chrono::seconds(1);
    WelmoStore::submitQuitSuggestion(first);
    WelmoStore::submitQuitSuggestion(second);
    requests->quit();
    ASSERT_EQ(monitor.suggestion()->id, first.id);

    requests->keepItem(first.items[0]);
    auto answered = WelmoStore::quitSuggestion(first.id);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, "answered");
    EXPECT_TRUE(answered->answeredAt);
    EXPECT_EQ(answered->kept, std::vector<std::string>{"Mail"});
    ASSERT_TRUE(monitor.suggestion());
    EXPECT_EQ(monitor.suggestion()->id, second.id);
    // Keeping an item logs a declined action and puts its bundle off.
    EXPECT_EQ(kinds(), std::vector<std::string>{"declined"});
    EXPECT_EQ(requests->dismissedUntil().count("/Applications/Mail.app"), 1u);
}

TEST_F(QuitSuggestions, OwnSuggestionExpiresAfter30CalmSecondsAnAIOneAfter900) {
    auto s = machine(LoadLevel::overloaded);
    requests->autoSuggest(s);
    advance(30);
    requests->autoSuggest(s);
    requests->quit();
    ASSERT_TRUE(monitor.suggestion());
    auto id = monitor.suggestion()->id;
    // A busy sample counts as calm for trackCalm.
    auto calm = machine(LoadLevel::busy);
    requests->trackCalm(calm);
    advance(29);
    requests->trackCalm(calm);
    EXPECT_TRUE(monitor.suggestion());
    advance(1);
    requests->trackCalm(calm);
    EXPECT_FALSE(monitor.suggestion());
    EXPECT_EQ(WelmoStore::quitSuggestion(id)->status, "expired");
    // Expiry logs no action.
    EXPECT_TRUE(kinds().empty());

    auto ai =
        QuitSuggestion::make("ai", "build", {{"Mail", "/Applications/Mail.app", std::nullopt, 0, 1, 1}});
    ai.created = now;
    WelmoStore::submitQuitSuggestion(ai);
    requests->quit();
    // 600 + 301 = 901 s of calm: still shown at 600, expired just past 900.
    advance(600);
    requests->trackCalm(calm);
    EXPECT_TRUE(monitor.suggestion());
    advance(301);
    requests->trackCalm(calm);
    EXPECT_FALSE(monitor.suggestion());
    EXPECT_EQ(WelmoStore::quitSuggestion(ai.id)->status, "expired");
}

} // namespace
