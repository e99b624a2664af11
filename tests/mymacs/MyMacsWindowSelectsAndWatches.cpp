// The My Macs window's rules: the sidebar rows, the page each selection shows, and the peers
// connecting while a window is open and disconnecting when the last one closes.

#include "Tovik_Welmo/macs/model/MyMacsWindowModel.hpp"
#include "tests/mymacs/MacsFixture.hpp"

using namespace welmo;
using namespace welmo::MyMacsWindowModel;
using welmo::testing_mymacs::MacsFixture;

namespace {

// An empty subclass, so these tests run under this suite name with the fixture's in-memory
// settings, temporary remote folder and no reachable network.
class MyMacsWindow : public MacsFixture {};

TEST_F(MyMacsWindow, TheSidebarListsThisMacThenEveryPairedMacWithoutALevelUntilConnected) {
    auto macs = open();
    (void)macs->add(link("mac-a", "Studio"));
    (void)macs->add(link("mac-b", "Air", 10));
    RemoteStatus local;
    local.level = "busy";
    // macRows takes this Mac's name, its optional local status and the peers. Each row is name,
    // subtitle, level and selection id: this Mac comes first with the local level, then each peer
    // in the order it was added, with the subtitle "ищу…" and no level.
    auto rows = macRows("Workstation", local, macs->peers());
    EXPECT_EQ(rows, (std::vector<MacRow>{{"Workstation", "этот компьютер", "busy", "this"},
                                         {"Studio", "ищу…", std::nullopt, "mac-a"},
                                         {"Air", "ищу…", std::nullopt, "mac-b"}}));
    // Before the first sample this Mac's dot is gray too.
    EXPECT_EQ(macRows("Workstation", std::nullopt, {})[0].level, std::nullopt);
}

TEST_F(MyMacsWindow, EachSelectionShowsItsPageAndAForgottenMacAsksForAChoice) {
    auto macs = open();
    auto added = std::get<std::shared_ptr<MacPeer>>(macs->add(link("mac-a", "Studio")));
    // Each row pairs a selection with the page detailFor must choose for it.
    struct Row {
        std::optional<std::string> selection;
        Page page;
    };
    // No selection and "all" both lead to the overview, "this" to this Mac, a known id to its
    // peer, and an id no peer has to chooseMac.
    const Row rows[] = {{std::nullopt, Page::allMacs},
                        {"all", Page::allMacs},
                        {"this", Page::thisMac},
                        {"mac-a", Page::peer},
                        {"mac-z", Page::chooseMac}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.selection.value_or("<none>"));
        EXPECT_EQ(detailFor(row.selection, macs->peers()).page, row.page);
    }
    EXPECT_EQ(detailFor(std::string("mac-a"), macs->peers()).peer, added);
    // The same id that gave Page::peer above falls to chooseMac once its peer is removed.
    macs->remove(added);
    EXPECT_EQ(detailFor(std::string("mac-a"), macs->peers()).page, Page::chooseMac);
}

TEST_F(MyMacsWindow, PeersAreActiveOnlyWhileAWindowIsOpen) {
    auto macs = open();
    auto a = std::get<std::shared_ptr<MacPeer>>(macs->add(link("mac-a", "Studio")));
    EXPECT_FALSE(a->active());

    // Opening raises the watch count and activates every peer already listed.
    macs->windowOpened();
    EXPECT_EQ(macs->watching(), 1);
    EXPECT_TRUE(a->active());
    // Added while watched: it connects at once.
    auto b = std::get<std::shared_ptr<MacPeer>>(macs->add(link("mac-b", "Air", 10)));
    EXPECT_TRUE(b->active());

    macs->windowClosed();
    EXPECT_EQ(macs->watching(), 0);
    EXPECT_FALSE(a->active());
    EXPECT_FALSE(b->active());
    // A stray close never takes the count below zero.
    macs->windowClosed();
    EXPECT_EQ(macs->watching(), 0);

    // Reopening after the count reached zero reactivates both peers, so the stray close above left
    // nothing broken.
    macs->windowOpened();
    EXPECT_TRUE(a->active());
    EXPECT_TRUE(b->active());
    // Balances the open so the count ends at zero.
    macs->windowClosed();
}

TEST_F(MyMacsWindow, ThisMacsStatusComesFromTheLatestSample) {
    // With no sample there is no status, whatever the name.
    EXPECT_EQ(localStatus(std::nullopt, "Workstation"), std::nullopt);
    WelmoSnapshot s;
    // The level enum reaches the status as its string, "overloaded", and the CPU usage is carried
    // over unchanged.
    s.assessment.level = LoadLevel::overloaded;
    s.metrics.cpu.usage = 0.5;
    auto status = localStatus(s, "Workstation");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->macName, "Workstation");
    EXPECT_EQ(status->level, "overloaded");
    EXPECT_DOUBLE_EQ(status->cpu, 0.5);
}

} // namespace

namespace {

// "Остановить" on this Mac is the panel's owner stop: polite, the owner's reason, no agent, and the
// task's own descendants with it, so a build's compilers do not outlive the build.
TEST(StopOnThisMac, ItIsTheOwnersStopWithTheTasksDescendants) {
    // Records every argument the stop service receives except the config.
    struct Call {
        int32_t pid;
        bool force, descendants;
        std::string reason;
        std::optional<int32_t> agent;
    };
    std::vector<Call> calls;
    OwnerStopServices services;
    services.loadConfig = [] { return WelmoConfig::defaults(); };
    services.stop = [&](int32_t pid, bool force, bool descendants, const std::string& reason,
                        std::optional<int32_t> agent, const WelmoConfig&) {
        calls.push_back({pid, force, descendants, reason, agent});
        // Reports the stop as done for this one pid, so no beep follows.
        return StopResult{true, "", {pid}, {}};
    };
    int beeps = 0, samples = 0;
    // stopOnThisMac takes the task and three callbacks: a stop by pid that returns whether it
    // stopped (here ownerStop built on the services), a beep, and a request for a new sample.
    stopOnThisMac(RemoteTask{4242, "cargo build", 90, 300},
                  {ownerStop(services), [&] { ++beeps; }, [&] { ++samples; }});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pid, 4242);
    EXPECT_FALSE(calls[0].force);
    EXPECT_TRUE(calls[0].descendants);
    EXPECT_EQ(calls[0].reason, "остановлено владельцем из меню Tovik Welmo");
    EXPECT_FALSE(calls[0].agent);
    EXPECT_EQ(beeps, 0);
    EXPECT_EQ(samples, 1);
}

TEST(StopOnThisMac, ARefusedStopBeepsOnceAndEveryStopAsksForASample) {
    struct Row {
        bool stopped;
        int beeps;
    };
    // A refused stop (false) expects one beep and an accepted one none; both expect exactly one
    // sample.
    for (const auto& row : {Row{false, 1}, Row{true, 0}}) {
        std::vector<int32_t> asked;
        int beeps = 0, samples = 0;
        // This stop callback stands in for ownerStop, answering with the row's result for whatever
        // pid it is asked about.
        stopOnThisMac(RemoteTask{4242, "cargo build", 90, 300}, {[&](int32_t pid) {
                                                                     asked.push_back(pid);
                                                                     return row.stopped;
                                                                 },
                                                                 [&] { ++beeps; }, [&] { ++samples; }});
        EXPECT_EQ(asked, std::vector<int32_t>{4242});
        EXPECT_EQ(beeps, row.beeps);
        EXPECT_EQ(samples, 1);
    }
}

} // namespace
