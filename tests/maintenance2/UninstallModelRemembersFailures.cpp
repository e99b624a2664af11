// The uninstall window's model without a display: the failures of a removal remembered beside the
// earlier ones, offered again in words, retried and forgotten.

#include "UninstallModelTest.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test;
using Kind = Uninstall::Failure::Kind;

namespace {

// The store starts with /x and /y, and the removal reports /y again (now protected_, for
// "Editor"), /z as gone and /w as permission. The expected list keeps /x, takes the new /y entry
// in /y's place, drops /z and appends /w. The store must end up equal to that same list.
TEST_F(UninstallModelTest, FailuresAreRememberedBesideTheEarlierOnesButNeverGoneOrRefusedOnes) {
    const std::string path = app("Editor").path;
    machine.stored = {failure("/x", Kind::permission, "Old"), failure("/y", Kind::other, "Old")};
    // The first field holds the removed paths and the third the bytes freed, as the retry test's
    // messages show; the last field carries the removal's failures.
    machine.nextResult = {{path},
                          {},
                          0,
                          {},
                          {failure("/y", Kind::protected_, "Editor", "again"), failure("/z", Kind::gone),
                           failure("/w", Kind::permission)}};
    machine.listed = {app("Editor")};
    make();
    // The app's path as the second argument picks it in the listing; settle runs the queued
    // listing before the removal starts.
    model->prepare(std::nullopt, path, false);
    settle();
    model->uninstall();
    settle();
    std::vector<Uninstall::Failure> expected{failure("/x", Kind::permission, "Old"),
                                             failure("/y", Kind::protected_, "Editor", "again"),
                                             failure("/w", Kind::permission)};
    EXPECT_EQ(model->remaining(), expected);
    EXPECT_EQ(machine.stored, expected);

    // A removal whose only failures are gone changes nothing remembered.
    machine.nextResult = {{path}, {}, 0, {}, {failure("/v", Kind::gone)}};
    // The entry is taken from the model's own list, so the second removal runs on what the model
    // shows.
    model->select(listed("Editor"));
    model->uninstall();
    settle();
    EXPECT_EQ(model->remaining(), expected);
}

TEST_F(UninstallModelTest, TheRetryReplacesWhatIsRemembered) {
    machine.stored = {failure("/a", Kind::permission), failure("/b", Kind::other)};
    make();
    model->prepare(std::nullopt, std::nullopt, true);
    settle();

    machine.nextRetry = {{"/a"}, {}, 0, {}, {failure("/b", Kind::other)}};
    model->retry();
    settle();
    // The retry is handed the whole remembered list, /b of kind other included, not only the paths
    // now marked retryable.
    EXPECT_EQ(machine.retries.back(),
              (std::vector<Uninstall::Failure>{failure("/a", Kind::permission), failure("/b", Kind::other)}));
    // One path went and one failed again, so the message counts both and `failed` stays true.
    EXPECT_EQ(*model->message(), "Удалено: 1. Всё ещё не удаётся: 1.");
    EXPECT_TRUE(model->failed());
    EXPECT_EQ(model->remaining(), std::vector<Uninstall::Failure>{failure("/b", Kind::other)});

    // /b now comes back as gone, which counts as done: nothing is left to remember, so the store
    // empties. The 3 * kMiB = 3145728 bytes appear as "3 МБ".
    machine.nextRetry = {{"/b"}, {}, 3 * kMiB, {}, {failure("/b", Kind::gone)}};
    model->retry();
    settle();
    EXPECT_EQ(*model->message(), "Остатки удалены: 1, 3 МБ.");
    EXPECT_FALSE(model->failed());
    EXPECT_TRUE(model->remaining().empty());
    EXPECT_TRUE(machine.stored.empty());
    EXPECT_FALSE(model->retrying());
}

// "Zoom" owns two failures and "Arc" one; the message names each owner once, in the order "Arc,
// Zoom".
TEST_F(UninstallModelTest, AShowOffersTheRememberedFailuresInWords) {
    machine.stored = {failure("/a", Kind::permission, "Zoom"), failure("/b", Kind::protected_, "Arc"),
                      failure("/c", Kind::other, "Zoom")};
    make();
    model->prepare(std::nullopt, std::nullopt, true);
    EXPECT_TRUE(model->failed());
    EXPECT_EQ(*model->message(),
              "Удаление «Arc, Zoom» не завершилось: файлы ниже остались. Их можно удалить снова.");

    // Marking one remembered path retryable is enough to switch to the wording that asks for
    // «Повторить».
    machine.retryablePaths.insert("/b");
    model->prepare(std::nullopt, std::nullopt, true);
    EXPECT_EQ(*model->message(),
              "Удаление «Arc, Zoom» не завершилось, а доступ к оставшимся файлам теперь есть. "
              "Нажмите «Повторить».");

    // Without the offer, or with nothing remembered, no message; `failed` stays as it was.
    model->prepare(std::nullopt, std::nullopt, false);
    EXPECT_FALSE(model->message());
    machine.stored.clear();
    model->prepare(std::nullopt, std::nullopt, true);
    EXPECT_FALSE(model->message());
    EXPECT_TRUE(model->failed());
    EXPECT_TRUE(model->remaining().empty());
}

TEST_F(UninstallModelTest, TheForgetActionDropsTheRememberedFailures) {
    machine.stored = {failure("/a", Kind::permission)};
    make();
    model->prepare(std::nullopt, std::nullopt, true);
    // The counter is reset so that it measures only what forgetting causes, which must be a single
    // change notification.
    changes = 0;
    model->forgetRemaining();
    EXPECT_TRUE(model->remaining().empty());
    EXPECT_FALSE(model->message());
    EXPECT_TRUE(machine.stored.empty());
    EXPECT_EQ(changes, 1);
    // With the store emptied, a fresh prepare has nothing to read back.
    model->prepare(std::nullopt, std::nullopt, true);
    EXPECT_TRUE(model->remaining().empty());
}

} // namespace
