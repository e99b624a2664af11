// The uninstall window's model without a display: an AI tool's request answered with its removal,
// declined on closing, and answered once whatever the window shows when the removal ends.

#include "UninstallModelTest.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test;

namespace {

TEST_F(UninstallModelTest, AnAIRequestIsAnsweredWithItsRemovalAndItsReasonGoesToTheLog) {
    const std::string path = app("Editor").path;
    machine.nextResult = {{path}, {path}, 5 * kMiB, {}, {}};
    auto r = request("Editor");
    showWith({app("Editor"), app("Mail")}, r);
    ASSERT_TRUE(model->selected());
    EXPECT_EQ(model->selected()->path, path);

    // Another program removed meanwhile leaves the request alone.
    model->select(listed("Mail"));
    model->uninstall();
    settle();
    EXPECT_TRUE(machine.answers.empty());
    EXPECT_EQ(machine.runs.back().reason, "по просьбе AI: frees 2 GB for the build");

    model->select(listed("Editor"));
    model->uninstall();
    settle();
    ASSERT_EQ(machine.answers.size(), 1u);
    const auto& a = machine.answers[0];
    EXPECT_EQ(a.id, r.id);
    EXPECT_EQ(a.status, "answered");
    EXPECT_TRUE(a.removed);
    EXPECT_EQ(a.deleted, true);
    EXPECT_EQ(a.bytes, 5 * kMiB);
    EXPECT_TRUE(a.answeredAt);
    EXPECT_EQ(model->suggestion()->status, "answered");
    // Closing afterwards answers nothing more.
    model->declinePending();
    EXPECT_EQ(machine.answers.size(), 1u);
}

TEST_F(UninstallModelTest, ClosingWithAPendingRequestDeclinesItOnce) {
    auto r = request("Editor");
    showWith({app("Editor")}, r);
    model->declinePending();
    ASSERT_EQ(machine.answers.size(), 1u);
    EXPECT_EQ(machine.answers[0].status, "answered");
    EXPECT_FALSE(machine.answers[0].removed);
    EXPECT_FALSE(machine.answers[0].deleted);
    EXPECT_EQ(machine.answers[0].bytes, 0);
    ASSERT_EQ(machine.actions.size(), 1u);
    EXPECT_EQ(machine.actions[0].kind, "declined");
    EXPECT_EQ(machine.actions[0].name, "Editor");
    EXPECT_EQ(machine.actions[0].detail, "frees 2 GB for the build");
    EXPECT_EQ(machine.actions[0].pid, 0);
    EXPECT_FALSE(model->suggestion());
    model->declinePending();
    EXPECT_EQ(machine.answers.size(), 1u);
    EXPECT_EQ(machine.actions.size(), 1u);
}

TEST_F(UninstallModelTest, ClosingWhileTheRequestedRemovalRunsAnswersWithItsResultOnly) {
    const std::string path = app("Editor").path;
    machine.listed = {app("Editor")};
    machine.nextResult = {{path}, {}, 2 * kMiB, {}, {}};
    make(true);
    model->prepare(request("Editor"), std::nullopt, false);
    settle();
    model->uninstall();
    ASSERT_TRUE(model->running());
    // The owner closes the window while the program goes: that is no refusal.
    model->declinePending();
    EXPECT_TRUE(machine.answers.empty());
    settle();
    ASSERT_EQ(machine.answers.size(), 1u);
    EXPECT_TRUE(machine.answers[0].removed);
    EXPECT_EQ(machine.answers[0].bytes, 2 * kMiB);
    EXPECT_TRUE(machine.actions.empty());
}

// The window is shown again while the requested removal runs (from the menu, or with the same
// request once more): the removal still answers the request it was started for, once, with its result,
// and a later close refuses nothing.
TEST_F(UninstallModelTest, ARemovalAnswersItsRequestWhateverTheWindowShowsWhenItEnds) {
    const std::string path = app("Editor").path;
    for (bool sameRequestAgain : {false, true}) {
        SCOPED_TRACE(sameRequestAgain ? "the same request shown again" : "shown from the menu");
        machine.answers.clear();
        machine.actions.clear();
        machine.listed = {app("Editor")};
        machine.nextResult = {{path}, {}, 2 * kMiB, {}, {}};
        make(true);
        auto r = request("Editor");
        model->prepare(r, std::nullopt, false);
        settle();
        model->uninstall();
        ASSERT_TRUE(model->running());
        model->prepare(sameRequestAgain ? std::optional(r) : std::nullopt, std::nullopt, false);
        settle();
        ASSERT_EQ(machine.answers.size(), 1u);
        EXPECT_EQ(machine.answers[0].id, r.id);
        EXPECT_TRUE(machine.answers[0].removed);
        EXPECT_EQ(machine.answers[0].bytes, 2 * kMiB);
        model->declinePending();
        EXPECT_EQ(machine.answers.size(), 1u);
        EXPECT_TRUE(machine.actions.empty());
    }
}

TEST_F(UninstallModelTest, AShowFromTheMenuReplacesTheRequestWithoutAnsweringIt) {
    showWith({app("Editor")}, request("Editor"));
    model->prepare(std::nullopt, std::nullopt, false);
    settle();
    EXPECT_FALSE(model->suggestion());
    EXPECT_TRUE(machine.answers.empty());
}

} // namespace
