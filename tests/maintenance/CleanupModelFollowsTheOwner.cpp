// The cleanup window's model and controller: what is ticked after each measurement, what a cleanup
// answers, what closing the window answers, and the user-folders consent.

#include "Tovik_Welmo/maintenance/model/CleanupWindow.hpp"
#include "tests/maintenance/MaintenanceFixture.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing_maintenance;

namespace {

// Stands in for the cleanup window. It counts fit calls into the rig's counter, tracks visibility,
// and on close calls the handler the rig installs, so the controller learns of the close as it
// would from a real window.
class FakeFrame final : public CleanupWindowFrame {
  public:
    explicit FakeFrame(int& fits) : fits_(fits) {}
    void fit(bool) override { ++fits_; }
    void bringToFront() override { shown = true; }
    // Visibility is cleared before onClose runs, so anything the handler checks already sees the
    // window as gone.
    void close() override {
        shown = false;
        if (onClose) {
            onClose();
        }
    }
    bool visible() const override { return shown; }
    bool shown = false;
    std::function<void()> onClose;

  private:
    int& fits_;
};

// Wires a controller to recording services: every listing, run and answer is kept for assertions,
// and background work waits in held until the test runs it.
struct CleanupRig {
    FakeScheduler queue;
    HeldWork held;
    std::vector<Cleanup::Item> listed;
    std::vector<bool> listedWithConsent;
    bool consent = false;
    std::vector<std::pair<std::vector<std::string>, std::string>> runs;
    Cleanup::Result result;
    std::vector<CleanupSuggestion> answers;
    int fits = 0;
    FakeFrame* frame = nullptr;
    std::unique_ptr<CleanupWindowController> controller;

    CleanupRig() {
        CleanupServices s;
        // Records the consent each listing was asked with. It returns whatever listed holds when
        // the held work runs, not when it was queued, which lets a test change the list between
        // two measurements.
        s.list = [this](bool userFolders) {
            listedWithConsent.push_back(userFolders);
            return listed;
        };
        s.run = [this](const std::vector<std::string>& ids, const std::string& note) {
            runs.emplace_back(ids, note);
            return result;
        };
        s.userFoldersAllowed = [this] { return consent; };
        s.setUserFoldersAllowed = [this](bool on) { consent = on; };
        s.answer = [this](const CleanupSuggestion& r) { answers.push_back(r); };
        // A fixed clock, so answeredAt always has a value to check.
        s.now = [] { return welmo::Date(std::chrono::seconds(1800000000)); };
        s.background = held.runner();
        // The controller calls this factory when it needs a frame and owns what it returns. The
        // rig keeps only a raw pointer to look at the frame. onClose routes the frame's own close
        // back into windowWillClose.
        controller = std::make_unique<CleanupWindowController>(s, queue, [this](CleanupWindowController& c) {
            auto f = std::make_unique<FakeFrame>(fits);
            f->onClose = [&c] { c.windowWillClose(); };
            frame = f.get();
            return f;
        });
    }
    CleanupModel& model() { return controller->model(); }
    // Runs the held work and what it posted back.
    void settle() {
        // Loops because held work posts results to the queue, and those results can start more
        // held work, such as a cleanup followed by a fresh measurement. The last runReady catches
        // posts that remain after held is empty.
        while (!held.work.empty()) {
            held.runAll();
            queue.runReady();
        }
        queue.runReady();
    }
};

// Builds a pending request; the reason defaults to "low disk" when a test does not care about it.
CleanupSuggestion request(std::string id, std::vector<std::string> items, std::string reason = "low disk") {
    CleanupSuggestion s;
    s.id = std::move(id);
    s.reason = std::move(reason);
    s.itemIDs = std::move(items);
    return s;
}

std::set<std::string> ids(std::initializer_list<const char*> list) {
    return {list.begin(), list.end()};
}

TEST(CleanupModel, MeasurementTicksTheRecommendedOrTheRequestedItemsThatCanBeCleaned) {
    struct Case {
        const char* name;
        std::optional<CleanupSuggestion> shown;
        std::set<std::string> ticked;
    };
    // The fixture items are: a, recommended and measured; b, not recommended; c, recommended but
    // unmeasured; and d, carrying a skip reason. With no request, only the recommended items that
    // can be cleaned, a and c, are ticked.
    const Case cases[] = {
        {"recommended and available", std::nullopt, ids({"a", "c"})},
        // Skipped items are never ticked, even when asked for; unknown ids are ignored.
        {"a request's available items", request("R", {"b", "d", "nope", "c"}), ids({"b", "c"})},
        {"a request of skipped items only", request("R", {"d"}), ids({})},
    };
    for (const auto& c : cases) {
        CleanupRig rig;
        // With request R, b is ticked although it is not recommended. d is left out because it is
        // skipped, and "nope" matches no item.
        rig.listed = {item("a", GiB), item("b", GiB, false), item("c", std::nullopt),
                      item("d", GiB, true, "busy")};
        // Showing starts a measurement on held work, so measuring stays true until settle.
        rig.controller->show(c.shown);
        EXPECT_TRUE(rig.model().measuring()) << c.name;
        rig.settle();
        EXPECT_FALSE(rig.model().measuring()) << c.name;
        EXPECT_EQ(rig.model().selected(), c.ticked) << c.name;
        EXPECT_TRUE(rig.frame->visible()) << c.name;
        // Fitted and centred on the show, fitted again when the list came in.
        EXPECT_EQ(rig.fits, 2) << c.name;
    }
}

TEST(CleanupModel, TheSelectedTotalCountsOnlyMeasuredTickedItems) {
    CleanupRig rig;
    // 3 GiB at first, since only a is both ticked and measured; b has no size. Ticking c adds 1
    // GiB, giving 4 GiB. Unticking a leaves c's 1 GiB.
    rig.listed = {item("a", 3 * GiB), item("b", std::nullopt), item("c", GiB, false)};
    rig.controller->show(std::nullopt);
    rig.settle();
    EXPECT_EQ(rig.model().selectedBytes(), 3 * GiB);
    rig.model().setSelected("c", true);
    EXPECT_EQ(rig.model().selectedBytes(), 4 * GiB);
    rig.model().setSelected("a", false);
    EXPECT_EQ(rig.model().selectedBytes(), GiB);
}

TEST(CleanupModel, ACleanupAnswersItsRequestOnceAndLeavesNothingTicked) {
    CleanupRig rig;
    rig.listed = {item("a", GiB), item("b", GiB)};
    // The run reports a as cleaned and 900 bytes freed; this result becomes the request's answer.
    rig.result.cleaned = {"a"};
    rig.result.freedBytes = 900;
    rig.controller->show(request("R", {"a"}, "build failed"));
    rig.settle();
    // The run itself is held, so running stays true until settle.
    rig.model().clean();
    EXPECT_TRUE(rig.model().running());
    rig.settle();
    ASSERT_EQ(rig.runs.size(), 1u);
    EXPECT_EQ(rig.runs[0].first, std::vector<std::string>{"a"});
    // The note sent with the run carries the request's reason after a fixed prefix.
    EXPECT_EQ(rig.runs[0].second, "по просьбе AI: build failed");
    ASSERT_EQ(rig.answers.size(), 1u);
    EXPECT_EQ(rig.answers[0].status, "answered");
    EXPECT_EQ(rig.answers[0].cleaned, std::vector<std::string>{"a"});
    EXPECT_EQ(rig.answers[0].freedBytes, 900);
    EXPECT_TRUE(rig.answers[0].answeredAt);
    // Still shown, as answered; the new measurement ticks nothing.
    ASSERT_TRUE(rig.model().suggestion());
    // Once answered, the request stays on the model, and the measurement that follows the run
    // ticks nothing because an answered request no longer asks for anything.
    EXPECT_EQ(rig.model().suggestion()->status, "answered");
    EXPECT_TRUE(rig.model().selected().empty());
    ASSERT_TRUE(rig.model().result());

    // A second cleanup keeps the note of the request but answers nothing more, nor does closing.
    rig.model().setSelected("b", true);
    // b is ticked by hand, since nothing was preselected.
    rig.model().clean();
    rig.settle();
    EXPECT_EQ(rig.runs.back().second, "по просьбе AI: build failed");
    // Closing after the request is answered sends no second answer.
    rig.controller->closeWindow();
    EXPECT_EQ(rig.answers.size(), 1u);
}

TEST(CleanupModel, ACleanupFromTheMenuIsNotedAsSuch) {
    CleanupRig rig;
    rig.listed = {item("a", GiB)};
    rig.controller->show(std::nullopt);
    rig.settle();
    rig.model().clean();
    rig.settle();
    // A run with no request behind it is noted as "menu" and answers nothing.
    EXPECT_EQ(rig.runs.at(0).second, "menu");
    EXPECT_TRUE(rig.answers.empty());
}

TEST(CleanupModel, ClosingAnswersAPendingRequestWithNothingCleanedUnlessTheApplicationEnds) {
    // The same close is tried with the application ending and without it.
    for (bool terminating : {false, true}) {
        CleanupRig rig;
        rig.listed = {item("a", GiB)};
        auto r = request("R", {"a"});
        r.freedBytes = 0;
        rig.controller->show(r);
        rig.settle();
        // While the application ends, closing leaves the request pending and unanswered; otherwise
        // it is answered with nothing cleaned and then dropped from the model.
        rig.controller->terminating = terminating;
        rig.controller->closeWindow();
        if (terminating) {
            EXPECT_TRUE(rig.answers.empty());
            EXPECT_TRUE(rig.model().suggestion());
        } else {
            ASSERT_EQ(rig.answers.size(), 1u);
            EXPECT_EQ(rig.answers[0].status, "answered");
            EXPECT_TRUE(rig.answers[0].cleaned.empty());
            EXPECT_EQ(rig.answers[0].freedBytes, 0);
            EXPECT_FALSE(rig.model().suggestion());
        }
        EXPECT_TRUE(rig.runs.empty());
    }
}

TEST(CleanupModel, AShowReplacesTheRequestWithoutAnsweringIt) {
    CleanupRig rig;
    rig.listed = {item("a", GiB)};
    rig.controller->show(request("R", {"a"}));
    rig.settle();
    // A second show without a request drops R without answering it, and the ticks go back to the
    // recommended items.
    rig.controller->show(std::nullopt);
    rig.settle();
    EXPECT_FALSE(rig.model().suggestion());
    EXPECT_TRUE(rig.answers.empty());
    EXPECT_EQ(rig.model().selected(), ids({"a"})); // recommended again
}

// Closing the window while the owner's cleanup of a request runs must not tell the tool that
// nothing was cleaned: the run's result is the answer, and it goes to that request only, even
// when another request is shown by the time the run ends.
TEST(CleanupModel, ARunningCleanupAnswersTheRequestItWasStartedFor) {
    CleanupRig rig;
    rig.listed = {item("a", GiB)};
    rig.result.cleaned = {"a"};
    rig.result.freedBytes = 77;
    rig.controller->show(request("R1", {"a"}));
    rig.settle();
    rig.model().clean();
    // The cleanup is queued but has not run yet; closing at this point must not send the empty
    // decline.
    ASSERT_EQ(rig.held.work.size(), 1u);
    rig.controller->closeWindow();
    EXPECT_TRUE(rig.answers.empty()) << "declined while its cleanup runs";

    // R2 is shown before the run ends. The answer still goes to R1, the request that was current
    // when clean was called, and R2 stays pending.
    rig.controller->show(request("R2", {"a"}));
    rig.held.runOne(); // the cleanup ends
    rig.settle();
    ASSERT_EQ(rig.answers.size(), 1u);
    EXPECT_EQ(rig.answers[0].id, "R1");
    EXPECT_EQ(rig.answers[0].cleaned, std::vector<std::string>{"a"});
    EXPECT_EQ(rig.answers[0].freedBytes, 77);
    ASSERT_TRUE(rig.model().suggestion());
    EXPECT_EQ(rig.model().suggestion()->id, "R2");
    EXPECT_EQ(rig.model().suggestion()->status, "pending");
}

TEST(CleanupModel, ACleanupThatOutlivesItsWindowStillAnswersTheRequest) {
    FakeScheduler queue;
    HeldWork held;
    std::vector<CleanupSuggestion> answers;
    CleanupServices s;
    s.list = [](bool) { return std::vector<Cleanup::Item>{item("a", GiB)}; };
    s.run = [](const std::vector<std::string>& ids, const std::string&) {
        Cleanup::Result r;
        r.cleaned = ids;
        return r;
    };
    s.answer = [&](const CleanupSuggestion& r) { answers.push_back(r); };
    s.now = [] { return welmo::Clock::now(); };
    s.background = held.runner();
    {
        // The model is destroyed while its cleanup is still held. The answer service is only
        // called after the model is gone.
        CleanupModel model(s, queue);
        model.prepare(request("R", {"a"}));
        held.runAll();
        queue.runReady();
        model.clean();
    }
    // Runs the cleanup, and the work it posted, after the model's scope has ended.
    held.runAll();
    queue.runReady();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, "answered");
    EXPECT_EQ(answers[0].cleaned, std::vector<std::string>{"a"});
}

TEST(CleanupModel, TheConsentIsStoredOnceAndTheNextMeasurementsLookIntoTheUserFolders) {
    CleanupRig rig;
    rig.controller->show(std::nullopt);
    rig.settle();
    EXPECT_FALSE(rig.model().userFolders());
    // Allowing stores the consent and starts a new listing, so the two listings are asked with
    // false and then true.
    rig.model().allowUserFolders();
    EXPECT_TRUE(rig.consent);
    EXPECT_TRUE(rig.model().userFolders());
    rig.settle();
    EXPECT_EQ(rig.listedWithConsent, (std::vector<bool>{false, true}));
    // The store's consent as it stands when the measurement starts, not the field read at creation.
    rig.consent = false;
    // The store now says false again, and this measurement reads the store rather than the field
    // set by allowUserFolders.
    rig.model().measure();
    rig.settle();
    EXPECT_FALSE(rig.listedWithConsent.back());
}

TEST(CleanupModel, OfTwoQuickMeasurementsTheLastToEndWins) {
    CleanupRig rig;
    // Both measurements are queued before either runs, so they can be run out of order.
    rig.model().measure();
    rig.model().measure();
    ASSERT_EQ(rig.held.work.size(), 2u);
    // The second ends first, then the first, each with the list it found.
    auto first = std::move(rig.held.work.front());
    // The first measurement is set aside so that the second one ends first.
    rig.held.work.pop_front();
    rig.listed = {item("second", GiB)};
    rig.held.runOne();
    rig.queue.runReady();
    EXPECT_EQ(rig.model().items().at(0).id, "second");
    rig.listed = {item("first", GiB)};
    // The first measurement's result arrives last and replaces the second's list; the ticks are
    // worked out again from that list.
    first();
    rig.queue.runReady();
    ASSERT_EQ(rig.model().items().size(), 1u);
    EXPECT_EQ(rig.model().items()[0].id, "first");
    EXPECT_EQ(rig.model().selected(), ids({"first"}));
}

TEST(CleanupModel, APresetTicksTheRequestedOrRecommendedItemsWithoutAvailability) {
    CleanupRig rig;
    // b carries a skip reason, yet a preset ticks it because it is requested: presets do not check
    // availability, and no measurement starts.
    rig.model().preset({item("a", GiB), item("b", GiB, false, "busy")}, request("R", {"b"}));
    EXPECT_EQ(rig.model().selected(), ids({"b"}));
    // With no request, both recommended items are ticked, b included, despite its skip reason.
    rig.model().preset({item("a", GiB), item("b", GiB, true, "busy")}, std::nullopt);
    EXPECT_EQ(rig.model().selected(), ids({"a", "b"}));
    EXPECT_FALSE(rig.model().measuring());
}

} // namespace
