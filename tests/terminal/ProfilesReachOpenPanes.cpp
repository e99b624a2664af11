// A profile on its way to the open panes, without drawing: the triggers a pane keeps from a
// profile, a changed profile re-applied through the store to the panes that show it, and a switch
// between light and dark re-colouring every pane of every window.
#include "Tovik_Welmo/schemes/model/TerminalProfiles.hpp"
#include "Tovik_Welmo/terminal/model/TerminalApplication.hpp"
#include "Tovik_Welmo/terminal/model/TerminalPane.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "tests/terminal/TerminalFakes.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test_terminal;

namespace {

TerminalTrigger trigger(std::string id, std::string pattern, bool enabled = true) {
    return {std::move(id), std::move(pattern), TriggerAction::notify, "", enabled};
}

std::vector<std::string> ids(const std::vector<CompiledTrigger>& triggers) {
    std::vector<std::string> out;
    for (const auto& t : triggers) {
        out.push_back(t.trigger.id);
    }
    return out;
}

// A client whose profiles and schemes come from a real store, on fake windows and a fake host.
struct StoreAndClient {
    platform::fake::MemoryUserDefaults defaults;
    Settings settings{defaults};
    TerminalProfiles store{settings};
    bool dark = true;
    int watches = 0;
    std::function<void()> appearanceChanged;
    ClientFixture f{[this](TerminalsEnvironment& env) {
        env.profile = [this](const std::optional<std::string>& id) { return store.profile(id); };
        env.schemeInForce = [this](const TerminalProfile& p, const std::optional<std::string>& o) {
            return store.schemeInForce(p, o);
        };
        env.observeAppearance = [this](std::function<void()> changed) {
            ++watches;
            appearanceChanged = std::move(changed);
        };
    }};

    StoreAndClient() {
        store.isDarkAppearance = [this] { return dark; };
        store.openPanes = profiledPanes(f.terminals);
        EXPECT_TRUE(f.terminals->connect());
    }
    // A new window whose one pane shows a session with the profile.
    FakePane& open(const std::string& session, const std::optional<std::string>& profileID,
                   const std::optional<std::string>& schemeOverride = std::nullopt) {
        auto* window = static_cast<FakeWindow*>(f.terminals->openWindow(false));
        FakePane& pane = *window->owned.front();
        pane.schemeOverride = schemeOverride;
        f.terminals->attachSession(pane, session, profileID);
        return pane;
    }
    static TerminalProfile profile(const std::string& id, const std::string& scheme,
                                   std::optional<std::string> light = std::nullopt) {
        TerminalProfile p = TerminalProfile::standard();
        p.id = id;
        p.name = id;
        p.scheme = scheme;
        p.lightScheme = std::move(light);
        return p;
    }
};

} // namespace

TEST(ApplyingAProfile, OnlyEnabledTriggersWhosePatternCompilesAreKeptInOrder) {
    auto kept = TerminalPaneRules::compiledTriggers({
        trigger("a", "error|failed"),
        trigger("off", "warning", false),
        trigger("broken", "("),
        trigger("b", "\\bdone\\b"),
        trigger("long", std::string(OwnerPattern::kMaxPatternBytes + 1, 'x')),
        trigger("empty", ""),
        trigger("c", "^\\$ "),
    });
    EXPECT_EQ(ids(kept), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_TRUE(kept[0].pattern.matches("make: *** [all] Error 2 — build failed"));
    EXPECT_FALSE(kept[1].pattern.matches("undone"));
    EXPECT_TRUE(kept[2].pattern.matches("$ ls"));
    EXPECT_TRUE(TerminalPaneRules::compiledTriggers({}).empty());

    // A pane with triggers hands its output on to them; one without keeps no line for them.
    FakePane pane;
    EXPECT_FALSE(pane.hasTriggers());
    pane.triggers = TerminalPaneRules::compiledTriggers({trigger("a", "x")});
    EXPECT_TRUE(pane.hasTriggers());
}

TEST(ProfilesReachPanes, AnUpdatedProfileRecoloursOnlyThePanesThatShowIt) {
    StoreAndClient s;
    s.store.setProfiles(
        {StoreAndClient::profile("WORK", "Dracula"), StoreAndClient::profile("HOME", "Welmo Dark")});
    FakePane& work = s.open("s1", std::string("WORK"));
    FakePane& workOwn = s.open("s2", std::string("WORK"), std::string("Welmo Light"));
    FakePane& home = s.open("s3", std::string("HOME"));
    EXPECT_EQ(work.schemeShown, "Dracula");
    EXPECT_EQ(workOwn.schemeShown, "Welmo Light");
    EXPECT_EQ(home.schemeShown, "Welmo Dark");
    int homeLooks = home.looks;

    TerminalProfile changed = s.store.profile(std::string("WORK"));
    changed.scheme = "Solarized Dark";
    changed.badge = "\\(session)";
    s.store.update(changed);
    EXPECT_EQ(work.schemeShown, "Solarized Dark");
    EXPECT_EQ(work.badgeFormat, "\\(session)");
    EXPECT_EQ(workOwn.schemeShown, "Welmo Light") << "a window-only scheme outlives a profile change";
    EXPECT_EQ(workOwn.badgeFormat, "\\(session)");
    EXPECT_EQ(home.looks, homeLooks);

    // The same through a scheme chosen for the profile, as the menus choose it.
    s.store.setScheme("Welmo Light", std::string("HOME"), std::nullopt);
    EXPECT_EQ(home.schemeShown, "Welmo Light");
    EXPECT_EQ(s.store.recent().front(), "Welmo Light");
}

TEST(ProfilesReachPanes, AnotherDefaultProfileIsForNewPanesOnly) {
    StoreAndClient s;
    s.store.setProfiles(
        {StoreAndClient::profile("A", "Dracula"), StoreAndClient::profile("B", "Solarized Light")});
    FakePane& before = s.open("s1", std::nullopt);
    EXPECT_EQ(before.profileID, "A");
    s.store.setDefaultID("B");
    EXPECT_EQ(before.profileID, "A");
    EXPECT_EQ(before.schemeShown, "Dracula");
    FakePane& after = s.open("s2", std::nullopt);
    EXPECT_EQ(after.profileID, "B");
    EXPECT_EQ(after.schemeShown, "Solarized Light");

    // Editing the default profile itself reaches the panes that show it.
    TerminalProfile b = s.store.defaultProfile();
    b.scheme = "Welmo Dark";
    s.store.update(b);
    EXPECT_EQ(after.schemeShown, "Welmo Dark");
    EXPECT_EQ(before.schemeShown, "Dracula");
}

TEST(ProfilesReachPanes, TheFirstWindowWatchesTheAppearanceAndASwitchRecoloursEveryPane) {
    StoreAndClient s;
    s.store.setProfiles({StoreAndClient::profile("P", "Dracula", std::string("Solarized Light"))});
    EXPECT_EQ(s.watches, 0) << "nothing is watched before a window opens";
    FakePane& one = s.open("s1", std::string("P"));
    FakePane& two = s.open("s2", std::string("P"));
    FakePane& own = s.open("s3", std::string("P"), std::string("Welmo Dark"));
    EXPECT_EQ(s.watches, 1);
    ASSERT_TRUE(s.appearanceChanged);
    EXPECT_EQ(one.schemeShown, "Dracula");

    s.dark = false;
    s.appearanceChanged();
    EXPECT_EQ(one.schemeShown, "Dracula") << "the re-colouring waits for the main queue";
    s.f.queue.runReady();
    EXPECT_EQ(one.schemeShown, "Solarized Light");
    EXPECT_EQ(two.schemeShown, "Solarized Light");
    EXPECT_EQ(own.schemeShown, "Welmo Dark");

    s.dark = true;
    s.appearanceChanged();
    s.f.queue.runReady();
    EXPECT_EQ(one.schemeShown, "Dracula");
    EXPECT_EQ(own.schemeShown, "Welmo Dark");

    // A change that comes after the client is gone does nothing.
    auto changed = s.appearanceChanged;
    s.f.terminals.reset();
    changed();
    s.f.queue.runReady();
}
