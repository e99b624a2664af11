/*
 * Tests how each pass of the requests fixture takes up WelmoStore's mailboxes: quit, scan, cleanup
 * and uninstall suggestions, and leftover uninstall failures. A request that is too old is marked
 * expired, or for a scan answered with an error, without opening a window. A live one is shown
 * with a sound and stays pending until the owner answers it. Scans for the AI run one at a time as
 * held background work and are answered only when the main queue runs their result. A set of
 * leftovers is offered once per run, keyed by its failureSignature.
 */
#include "tests/requests/RequestsFixture.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing_requests;

namespace {

class Mailboxes : public ::testing::Test, public RequestsFixture {
  protected:
    // Backdates the request by ageSeconds on the fixture clock; the fractional seconds are cast to
    // the clock's tick. The result of submitting is not checked.
    WelmoStore::ScanRequest scan(double ageSeconds) {
        auto r = WelmoStore::ScanRequest::make(std::nullopt, std::nullopt);
        r.created = now - std::chrono::duration_cast<welmo::Clock::duration>(
                              std::chrono::duration<double>(ageSeconds));
        WelmoStore::submitScanRequest(r);
        return r;
    }
};

TEST_F(Mailboxes, OfTwoQuitRequestsTheOneOlderThan900SecondsExpiresAndTheNewerShows) {
    auto old = QuitSuggestion::make("ai", "old", {});
    old.created = now - std::chrono::seconds(1000);
    auto fresh = QuitSuggestion::make("ai", "fresh", {});
    fresh.created = now - std::chrono::seconds(10);
    WelmoStore::submitQuitSuggestion(old);
    WelmoStore::submitQuitSuggestion(fresh);

    // One pass both expires the 1000-second request, which is past 900, and shows the 10-second
    // one.
    pass(machine(LoadLevel::ok));
    EXPECT_EQ(WelmoStore::quitSuggestion(old.id)->status, "expired");
    ASSERT_TRUE(monitor.suggestion());
    EXPECT_EQ(monitor.suggestion()->id, fresh.id);
    EXPECT_EQ(sound->played(), std::vector<std::string>{"Tink"});

    // Later passes neither show it again nor sound again.
    pass(machine(LoadLevel::ok));
    EXPECT_EQ(panel.shows, 1);
    EXPECT_EQ(sound->played().size(), 1u);
}

TEST_F(Mailboxes, ThreeExpiredScanRequestsTakeThreePasses) {
    std::vector<WelmoStore::ScanRequest> scans;
    for (int i = 0; i < 3; ++i) {
        // The ages are 700, 699 and 698 seconds, all past the scan age limit. Each pass answers
        // the first one submitted that is still pending, one per pass, and starts no scan.
        scans.push_back(scan(700 - i));
    }
    for (int passNo = 1; passNo <= 3; ++passNo) {
        pass(machine(LoadLevel::ok));
        EXPECT_EQ(WelmoStore::pendingScanRequests().size(), size_t(3 - passNo)) << "pass " << passNo;
        auto answer = WelmoStore::scanAnswer(scans[size_t(passNo - 1)].id);
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, R"({"error":"expired before Tovik Welmo got to it"})");
    }
    EXPECT_TRUE(background.work.empty());
}

TEST_F(Mailboxes, ALiveScanRequestIsScannedOnceAndAnswered) {
    // Both requests are live. The first pass starts a scan for the first one submitted, and the
    // second waits until that scan is done.
    auto r = scan(10);
    scan(5);
    pass(machine(LoadLevel::ok));
    EXPECT_TRUE(requests->scanningForAI());
    pass(machine(LoadLevel::ok)); // one scan at a time
    ASSERT_EQ(background.work.size(), 1u);
    background.runAll();
    mainQueue.runReady();
    EXPECT_FALSE(requests->scanningForAI());
    EXPECT_EQ(WelmoStore::scanAnswer(r.id), "{\"scanned\":\"" + r.id + "\"}");
    EXPECT_EQ(WelmoStore::pendingScanRequests().size(), 1u);
}

TEST_F(Mailboxes, ACleanupRequestIsShownAndNothingIsRemovedOnItsOwn) {
    auto first = CleanupSuggestion::make("disk full", {"user-caches"});
    first.created = now - std::chrono::seconds(20);
    auto second = CleanupSuggestion::make("again", {"trash"});
    second.created = now - std::chrono::seconds(10);
    WelmoStore::submitCleanupSuggestion(first);
    WelmoStore::submitCleanupSuggestion(second);

    pass(machine(LoadLevel::ok));
    ASSERT_EQ(windows.cleanupsShown.size(), 1u);
    EXPECT_EQ(windows.cleanupsShown[0].id, first.id);
    EXPECT_EQ(sound->played(), std::vector<std::string>{"Tink"});
    // Still pending: only the owner's answer in the window settles it.
    EXPECT_EQ(WelmoStore::pendingCleanupSuggestions().size(), 2u);
    EXPECT_EQ(WelmoStore::cleanupSuggestion(first.id)->status, "pending");

    // The owner is still deciding: the second waits, and the first is not shown again.
    pass(machine(LoadLevel::ok));
    EXPECT_EQ(windows.cleanupsShown.size(), 1u);

    // Once the shown one is answered, the next pass shows the next.
    windows.cleanupHeld->status = "answered";
    WelmoStore::answerCleanupSuggestion(*windows.cleanupHeld);
    pass(machine(LoadLevel::ok));
    ASSERT_EQ(windows.cleanupsShown.size(), 2u);
    EXPECT_EQ(windows.cleanupsShown[1].id, second.id);
}

TEST_F(Mailboxes, OldCleanupAndUninstallRequestsExpireWithoutAWindow) {
    auto cleanup = CleanupSuggestion::make("old", {"trash"});
    // 901 seconds is past the 900-second age, so the request expires silently: no window opens and
    // no sound plays.
    cleanup.created = now - std::chrono::seconds(901);
    WelmoStore::submitCleanupSuggestion(cleanup);
    Uninstall::App app;
    app.name = "Old";
    app.path = "/Applications/Old.app";
    auto uninstall = UninstallSuggestion::make("old", app);
    uninstall.created = now - std::chrono::seconds(901);
    WelmoStore::submitUninstallSuggestion(uninstall);

    pass(machine(LoadLevel::ok));
    EXPECT_EQ(WelmoStore::cleanupSuggestion(cleanup.id)->status, "expired");
    EXPECT_EQ(WelmoStore::uninstallSuggestion(uninstall.id)->status, "expired");
    EXPECT_TRUE(windows.cleanupsShown.empty());
    EXPECT_TRUE(windows.uninstallsShown.empty());
    EXPECT_TRUE(sound->played().empty());
}

TEST_F(Mailboxes, TheSameLeftoversAreOfferedOncePerRun) {
    auto s = services();
    std::vector<Uninstall::Failure> failures{{tmp.path(), "in use", Uninstall::Failure::Kind::other, "Old"}};
    // The lambda captures the vector by reference, so the path pushed later is seen by the next
    // load.
    s.loadFailures = [&] { return failures; };
    makeRequests(s);

    windows.retry = false;
    // While windows.retry is false, this pass shows nothing.
    pass(machine(LoadLevel::ok));
    EXPECT_TRUE(windows.uninstallsShown.empty());

    windows.retry = true;
    advance(61);
    pass(machine(LoadLevel::ok));
    ASSERT_EQ(windows.uninstallsShown.size(), 1u);
    // The offer carries no suggestion, only the leftover set with its retry offer.
    EXPECT_FALSE(windows.uninstallsShown[0]);
    EXPECT_TRUE(windows.retryOffers[0]);
    windows.uninstallOpen = false;
    // After the window is closed, three more passes 61 seconds apart do not offer the same set
    // again.
    for (int i = 0; i < 3; ++i) {
        advance(61);
        pass(machine(LoadLevel::ok));
    }
    EXPECT_EQ(windows.uninstallsShown.size(), 1u);

    // A new failure makes a new set.
    failures.push_back({tmp / "other", "in use", Uninstall::Failure::Kind::other, "Old"});
    advance(61);
    pass(machine(LoadLevel::ok));
    EXPECT_EQ(windows.uninstallsShown.size(), 2u);
}

TEST(FailureSignature, SortsPathsWithTheirRetryMark) {
    std::vector<Uninstall::Failure> failures{{"/b", "", Uninstall::Failure::Kind::other, "X"},
                                             {"/a", "", Uninstall::Failure::Kind::gone, "X"}};
    // Paths are sorted, each with its mark, and joined by |; here both kinds get the same mark. An
    // empty list gives an empty string.
    EXPECT_EQ(failureSignature(failures), "/a+|/b+");
    EXPECT_EQ(failureSignature({}), "");
}

} // namespace
