// The uninstall window's model without a display: the list in its two stages, the search, the
// leftovers and what is chosen of them, quitting a program and the waits before a removal, the
// result texts and the settings.

#include "UninstallModelTest.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::test;
using Kind = Uninstall::Failure::Kind;

namespace {

// Beta and Alpha tie at 10 MiB, Gamma has 5 MiB, Nil has 0 and Zed has no size at all.
TEST_F(UninstallModelTest, TheListShowsAtOnceAndThenSortedBySizeAndName) {
    machine.listed = {app("Zed"), app("Beta"), app("Nil"), app("Alpha"), app("Gamma")};
    machine.sizes = {{app("Beta").path, 10 * kMiB},
                     {app("Alpha").path, 10 * kMiB},
                     {app("Gamma").path, 5 * kMiB},
                     {app("Nil").path, 0}};
    make(true);
    model->prepare(std::nullopt, std::nullopt, false);
    // One background task gives the listing and one main-queue task delivers it. The model is
    // still loading afterwards because sizes are pending, and exactly one change has been
    // announced.
    EXPECT_TRUE(model->loading());
    ASSERT_TRUE(background.runOne());
    ASSERT_TRUE(main.runOne());
    // The listing as it came, without sizes, while the sizes are measured.
    EXPECT_EQ(names(model->apps()), (std::vector<std::string>{"Zed", "Beta", "Nil", "Alpha", "Gamma"}));
    EXPECT_TRUE(model->loading());
    EXPECT_EQ(changes, 1);
    // Draining the main queue delivers the sizes. Alpha and Beta tie at 10 MiB and sort by name,
    // then Gamma at 5. Nil at 0 and size-less Zed tie at 0, so Nil comes first.
    main.runAll();
    // Equal sizes by name; a size still missing counts as 0 and goes after every larger one.
    EXPECT_EQ(names(model->apps()), (std::vector<std::string>{"Alpha", "Beta", "Gamma", "Nil", "Zed"}));
    EXPECT_FALSE(model->loading());
}

TEST_F(UninstallModelTest, TheSearchLooksAtNamesOnlyIgnoringCaseAndBlanks) {
    Uninstall::App cyrillic = app("Текстовый редактор");
    showWith({app("Editor"), app("Mail"), cyrillic});
    // Blank or whitespace-only queries show everything. Surrounding spaces and tabs are trimmed,
    // and case is folded for Cyrillic as well. Path or bundle-like text matches nothing, and a
    // trailing newline is not trimmed, so "Editor\n" matches nothing.
    const struct {
        const char* query;
        std::vector<std::string> names;
    } cases[] = {
        {"", {"Editor", "Mail", "Текстовый редактор"}},
        {" \t ", {"Editor", "Mail", "Текстовый редактор"}},
        {"EDIT", {"Editor"}},
        {"  ail\t", {"Mail"}},
        {"ТЕКСТ", {"Текстовый редактор"}},
        {"/Applications", {}},
        {"com.example", {}},
        {"Editor\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        model->setQuery(c.query);
        EXPECT_EQ(names(model->filtered()), c.names);
    }
}

TEST_F(UninstallModelTest, LeftoversFoundByNameOnlyStartUnchosenAndOnlySizedChosenOnesCount) {
    auto editor = app("Editor");
    machine.sizes = {{editor.path, 1000}};
    // Each entry is path, folder, size and a flag. The flagged one is expected to start unchosen,
    // and the Containers entry has no size.
    machine.leftovers[editor.path] = {
        {"/home/owner/Library/Caches/com.example.Editor", "Caches", 100, false},
        {"/home/owner/Library/Application Support/Editor", "Application Support", 50, true},
        {"/home/owner/Library/Containers/com.example.Editor", "Containers", std::nullopt, false}};
    showWith({editor});
    model->select(listed("Editor"));
    EXPECT_TRUE(model->findingLeftovers());
    settle();
    EXPECT_FALSE(model->findingLeftovers());
    // Starting total: 1000 for the program, 100 for Caches and nothing for size-less Containers,
    // giving 1100. Choosing the 50-byte entry gives 1150, and dropping Caches gives 1050.
    EXPECT_EQ(model->chosen(), (std::set<std::string>{"/home/owner/Library/Caches/com.example.Editor",
                                                      "/home/owner/Library/Containers/com.example.Editor"}));
    EXPECT_EQ(model->chosenBytes(), 1100);
    model->setChosen("/home/owner/Library/Application Support/Editor", true);
    EXPECT_EQ(model->chosenBytes(), 1150);
    model->setChosen("/home/owner/Library/Caches/com.example.Editor", false);
    EXPECT_EQ(model->chosenBytes(), 1050);

    // Chosen again with its leftovers shown: nothing happens.
    model->select(listed("Editor"));
    settle();
    // Reselecting the same program keeps the one search and the owner's choices.
    EXPECT_EQ(machine.leftoverSearches, 1u);
    EXPECT_EQ(model->chosenBytes(), 1050);
}

TEST_F(UninstallModelTest, SelectingAgainSearchesWhenNothingWasFoundAndALateSearchIsDropped) {
    showWith({app("Editor"), app("Mail")});
    model->select(listed("Editor"));
    EXPECT_TRUE(model->leftovers().empty());
    // When the first search found nothing, selecting again searches once more, so the count
    // reaches 2.
    model->select(listed("Editor"));
    EXPECT_EQ(machine.leftoverSearches, 2u);

    machine.leftovers[app("Editor").path] = {{"/home/owner/Library/Caches/Editor", "Caches", 1, false}};
    // The model is rebuilt so the leftover just added is found by the next search.
    make(true);
    model->prepare(std::nullopt, std::nullopt, false);
    settle();
    // Editor's search is still queued when Mail is chosen. Its result arrives on settle and must
    // be dropped, not shown under Mail.
    model->select(listed("Editor"));
    model->select(listed("Mail"));
    settle();
    // Editor's search ended after Mail was chosen: its leftovers never show.
    EXPECT_EQ(model->selected()->name, "Mail");
    EXPECT_TRUE(model->leftovers().empty());
    EXPECT_FALSE(model->findingLeftovers());
}

TEST_F(UninstallModelTest, TheResultOfARemovalReadsAsTheOwnerExpects) {
    const std::string path = app("Editor").path;
    const std::string l1 = "/home/owner/Library/Caches/Editor", l2 = "/home/owner/Library/Logs/Editor";
    // In each case, trashed minus the program gives the count after "вместе с файлами": 3 trashed
    // gives 2. Deleted fewer than trashed reports the rest as left in the Trash. A permission
    // failure counts in "Не удалось удалить", while gone and refused failures do not. The three
    // failed cases are exactly those where nothing was trashed, and with no error at all the
    // refusal text ends empty.
    const struct {
        const char* what;
        bool deleteNow;
        std::vector<std::string> trashed, deleted, errors;
        std::vector<Uninstall::Failure> failures;
        std::string message;
        bool failed;
    } cases[] = {
        {"to the Trash with two leftovers",
         false,
         {path, l1, l2},
         {},
         {},
         {},
         "«Editor» в Корзине вместе с файлами: 2. Место (3 МБ) освободится, когда очистите Корзину.",
         false},
        {"everything deleted outright",
         true,
         {path, l1, l2},
         {path, l1, l2},
         {},
         {},
         "«Editor» удалена вместе с файлами: 2. Освобождено 3 МБ.",
         false},
        {"deleted but one leftover stayed in the Trash",
         true,
         {path, l1, l2},
         {path, l1},
         {},
         {},
         "«Editor» удалена вместе с файлами: 2. Освобождено 3 МБ. Не удалось удалить сразу, лежат в Корзине: "
         "1.",
         false},
        {"asked to delete but only trashed",
         true,
         {path},
         {},
         {},
         {},
         "«Editor» в Корзине: удалить её сразу нельзя, она принадлежит системе. Место (3 МБ) освободится, "
         "когда "
         "очистите Корзину.",
         false},
        {"a leftover the system owns and one already gone",
         false,
         {path},
         {},
         {"x"},
         {failure(l1, Kind::permission), failure(l2, Kind::gone)},
         "«Editor» в Корзине вместе с файлами: 0. Место (3 МБ) освободится, когда очистите Корзину. Не "
         "удалось "
         "удалить: 1 — ниже, что и почему.",
         false},
        {"only gone and refused failures",
         false,
         {path},
         {},
         {},
         {failure(l1, Kind::gone), failure(l2, Kind::refused)},
         "«Editor» в Корзине вместе с файлами: 0. Место (3 МБ) освободится, когда очистите Корзину.",
         false},
        {"the program still ran",
         false,
         {},
         {},
         {"Editor is running: quit it first"},
         {},
         "«Editor» не закрылась. Отметьте «Закрыть принудительно» и попробуйте снова.",
         true},
        {"another refusal",
         false,
         {},
         {},
         {path + ": not an installed app Tovik Welmo offers"},
         {},
         "Не удалено: " + path + ": not an installed app Tovik Welmo offers",
         true},
        {"no error at all", false, {}, {}, {}, {}, "Не удалено: ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh machine and model per case keep runs, answers and settings from leaking between
        // cases.
        machine = FakeMachine{};
        machine.listed = {app("Editor")};
        machine.nextResult = {c.trashed, c.deleted, 3 * kMiB, c.errors, c.failures};
        model.reset();
        make();
        model->setDeleteNow(c.deleteNow);
        // The program is preselected by its path, with no AI request, so the run's reason is
        // expected to be "menu".
        model->prepare(std::nullopt, path, false);
        settle();
        ASSERT_TRUE(model->selected());
        model->uninstall();
        settle();
        ASSERT_TRUE(model->message());
        EXPECT_EQ(*model->message(), c.message);
        EXPECT_EQ(model->failed(), c.failed);
        EXPECT_FALSE(model->running());
        // A removed program leaves the detail; one that stayed stays selected.
        EXPECT_EQ(model->selected().has_value(), c.failed);
        ASSERT_EQ(machine.runs.size(), 1u);
        EXPECT_EQ(machine.runs[0].reason, "menu");
    }
}

TEST_F(UninstallModelTest, TheRemovalWaitsForTheProgramAsTheOwnerChose) {
    const std::string path = app("Editor").path;
    // ranAt is read on the fake clock. Not running and not forced runs at 0, a polite quit that is
    // ignored waits 15.5 s without a kill, and a program that survives the kill adds
    // kUninstallKillWait to 3.5 s.
    const struct {
        const char* what;
        bool running, stubborn, unkillable, force;
        double ranAt;
        std::vector<std::string> signals;
        int slowToDie = 0; // pauses a kill takes to end the program
    } cases[] = {
        {"not running, not forced: at once", false, false, false, false, 0, {}},
        {"not running, forced: a sweep and half a second", false, false, false, true, 0.5, {}},
        {"quits when asked", true, false, false, false, 0.5, {"TERM 100"}},
        {"ignores the polite quit: 15 s, no kill", true, true, false, false, 15.5, {"TERM 100"}},
        {"forced: killed at once", true, true, false, true, 0.5, {"KILL 100"}},
        {"forced, slow to go once killed: removed when it is gone",
         true,
         true,
         false,
         true,
         3.5,
         {"KILL 100"},
         8},
        {"survives the kill: 3 s, killed again, waited for",
         true,
         true,
         true,
         true,
         3.5 + kUninstallKillWait,
         {"KILL 100", "KILL 100", "KILL 101"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        machine = FakeMachine{};
        machine.listed = {app("Editor")};
        if (c.running) {
            // Process 101 stands beside 100 as the program's helper.
            machine.processes[path] = {100, 101};
        }
        if (c.stubborn) {
            machine.stubborn.insert(path);
        }
        if (c.unkillable) {
            machine.unkillable.insert(path);
        }
        if (c.slowToDie) {
            machine.slowToDie[path] = c.slowToDie;
        }
        machine.nextResult = {{path}, {}, 0, {}, {}};
        model.reset();
        make();
        model->prepare(std::nullopt, path, false);
        settle();
        model->setForceQuit(c.force);
        model->uninstall();
        settle();
        ASSERT_EQ(machine.runs.size(), 1u);
        // A tolerance of 0.21 s allows one 0.2 s poll pause either way.
        EXPECT_NEAR(machine.runs[0].at, c.ranAt, 0.21);
        // A forced removal runs once the killed program is gone, however long the kill takes.
        if (c.force) {
            // When forced, the program is expected to still be running at removal time only if it
            // survived the kill.
            EXPECT_EQ(machine.runs[0].programRunning, c.unkillable);
        }
        // The helper 101 quits with its application and is swept only when it survives.
        std::vector<std::string> signals = machine.signals;
        if (!c.unkillable) {
            std::erase(signals, "KILL 101");
        }
        EXPECT_EQ(signals, c.signals);
        // Every pause the machine records must be one of the two lengths, 0.2 or 0.5 seconds.
        for (double p : machine.pauses) {
            EXPECT_TRUE(p == 0.2 || p == 0.5) << p;
        }
        // The quit before a removal is not logged on its own.
        EXPECT_TRUE(machine.actions.empty());
    }
}

TEST_F(UninstallModelTest, QuittingFromTheWindowWaitsReportsAndLogs) {
    const std::string path = app("Editor").path;
    const struct {
        const char* what;
        bool stubborn, unkillable, force;
        double waited;
        std::optional<std::string> message;
        const char* detail;
        // With a helper that ends two polls after the program, the wait is 2 × 0.2 = 0.4 s. A
        // polite quit that is ignored gives up after 10 s here, not the 15 s a removal waits.
        int helperPauses = 0; // a helper of the program that ends this many polls after it
    } cases[] = {
        {"quits", false, false, false, 0, std::nullopt, "uninstall window"},
        {"quits, its helper a moment later", false, false, false, 0.4, std::nullopt, "uninstall window", 2},
        {"ignores it", true, false, false, 10, "«Editor» не закрылась. Нажмите «Принудительно».",
         "uninstall window"},
        {"forced", true, false, true, 0.5, std::nullopt, "force · uninstall window"},
        {"survives even that", true, true, true, 3.5 + kUninstallKillWait,
         "«Editor» не закрылась даже принудительно.", "force · uninstall window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        machine = FakeMachine{};
        machine.listed = {app("Editor")};
        machine.processes[path] = {100};
        if (c.stubborn) {
            machine.stubborn.insert(path);
        }
        if (c.unkillable) {
            machine.unkillable.insert(path);
        }
        model.reset();
        make();
        model->prepare(std::nullopt, path, false);
        settle();
        ASSERT_TRUE(model->selected()->running);
        if (c.helperPauses) {
            // The helper is added after the list has loaded and ends after helperPauses polls of
            // the machine.
            machine.processes[path].push_back(101);
            machine.endsAfterPauses[101] = {path, c.helperPauses};
        }
        // The counter is reset so that exactly one change from the quit itself is counted.
        changes = 0;
        model->quit(*model->selected(), c.force);
        settle();
        EXPECT_NEAR(machine.clock, c.waited, 0.21);
        EXPECT_EQ(model->message(), c.message);
        // A message appears only when the program is still running afterwards, and then it marks a
        // failure. The selected row and the listed row must agree on this.
        EXPECT_EQ(model->failed(), c.message.has_value());
        EXPECT_EQ(model->selected()->running, c.message.has_value());
        EXPECT_EQ(listed("Editor").running, c.message.has_value());
        EXPECT_TRUE(model->quitting().empty());
        EXPECT_EQ(changes, 1);
        // A quit from the window is logged once, by the owner, against the main pid 100. The
        // detail is prefixed "force · " when forced.
        ASSERT_EQ(machine.actions.size(), 1u);
        EXPECT_EQ(machine.actions[0].kind, "quit_app");
        EXPECT_EQ(machine.actions[0].actor, "owner");
        EXPECT_EQ(machine.actions[0].pid, 100);
        EXPECT_EQ(machine.actions[0].name, "Editor");
        EXPECT_EQ(machine.actions[0].detail, c.detail);
    }
}

TEST_F(UninstallModelTest, ASecondQuitWhileTheFirstWaitsDoesNothing) {
    const std::string path = app("Editor").path;
    machine.listed = {app("Editor")};
    machine.processes[path] = {100};
    // The program is stubborn, so the first quit is still waiting when the second, forced one
    // arrives. The forced quit sends no KILL and logs nothing.
    machine.stubborn.insert(path);
    make(true);
    model->prepare(std::nullopt, path, false);
    settle();
    model->quit(*model->selected(), false);
    model->quit(*model->selected(), true);
    EXPECT_EQ(model->quitting(), std::set<std::string>{path});
    EXPECT_EQ(machine.signals, std::vector<std::string>{"TERM 100"});
    EXPECT_EQ(machine.actions.size(), 1u);
    settle();
    EXPECT_TRUE(model->quitting().empty());
}

TEST_F(UninstallModelTest, TheTwoSettingsReadTheirDefaultsAndAreWrittenWhenSet) {
    // "maybe" is no boolean, so offerRetry falls back to its default of true. The never-written
    // deleteNow reads false.
    store.values["offerRetry"] = "maybe";
    make();
    EXPECT_FALSE(model->deleteNow());
    EXPECT_TRUE(model->offerRetry());
    model->setDeleteNow(true);
    model->setOfferRetry(false);
    EXPECT_EQ(store.values["uninstallDeleteNow"], "true");
    EXPECT_EQ(store.values["offerRetry"], "false");
    // A fresh model reads back the strings the setters wrote.
    make();
    EXPECT_TRUE(model->deleteNow());
    EXPECT_FALSE(model->offerRetry());
}

} // namespace
