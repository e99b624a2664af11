// The request, stop and wait commands of the companion tool, run through a command table on
// stand-in sources: what they print, where, and with which exit status.

#include "core/store/Mailboxes.hpp"
#include "core/store/StoreJson.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/commands/Captured.hpp"
#include "tests/tovwelmo/StandInSources.hpp"
#include "tools/tovwelmo/Commands.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using platform::fake::TempDir;
using testing_commands::runCaptured;

namespace {

class RequestCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // The store is set first, so anything the commands file or record lands under this test's
        // own temporary folder.
        WelmoStore::setDirectory(tmp / "store");
        // The load lambda captures this and reads level on each call, so a test that sets level
        // between runs changes what the next command sees without rebuilding sources.
        sources = testing_tovwelmo::standInSources(tmp.path(), [this] { return level; });
    }
    testing_commands::Ran run(const cli::Args& args) {
        // Each row captures this rather than a copy of sources, so the command gets whatever
        // sources holds at the moment the row runs.
        auto row = [this](const char* name, auto command) {
            return cli::Command{name, "ARGS", "test",
                                [this, command](const cli::Args& a, const cli::Streams& io) {
                                    return command(a, sources, io);
                                }};
        };
        const cli::Tool tool{
            "tovwelmo",
            "",
            {row("suggest-quit", tovwelmo::suggestQuit), row("suggest-cleanup", tovwelmo::suggestCleanup),
             row("suggest-uninstall", tovwelmo::suggestUninstall), row("scan", tovwelmo::scan),
             row("answer", tovwelmo::answer), row("stop", tovwelmo::stop),
             row("wait-for-capacity", tovwelmo::waitForCapacity)}};
        return runCaptured(tool, args);
    }
    TempDir tmp;
    AIOperations::Sources sources;
    LoadLevel level = LoadLevel::busy;
};

} // namespace

TEST_F(RequestCommands, RequestPrintsItsIdAndTheAnswerFindsIt) {
    auto filed = run({"suggest-cleanup", "--reason", "test", "xcode-derived-data"});
    ASSERT_EQ(filed.code, 0) << filed.err;
    EXPECT_EQ(filed.err, "");
    auto printed = welmo::json::parse(filed.out);
    ASSERT_TRUE(printed);
    // The id printed by the filing command is the one answer takes; isRequestId checks its form.
    std::string id = (*printed)["id"];
    EXPECT_TRUE(WelmoStore::isRequestId(id));
    EXPECT_EQ(filed.out.back(), '\n');

    // A freshly filed request is still pending when answer finds it, and keeps the item ids it was
    // filed with.
    auto answer = run({"answer", id});
    ASSERT_EQ(answer.code, 0) << answer.err;
    auto record = welmo::json::parse(answer.out);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["status"], "pending");
    EXPECT_EQ((*record)["itemIDs"], std::vector<std::string>{"xcode-derived-data"});
}

TEST_F(RequestCommands, EachFaultIsOneErrorLineAndAStatus) {
    struct Case {
        cli::Args args;
        int code;
        std::string err; // the first line of the error output
    };
    // A plain file, so scanning it reaches the "is not a folder" case with exit 2 rather than the
    // missing-path case with 1.
    ASSERT_TRUE(platform::writeFileAtomically(tmp / "file", "x"));
    const std::vector<Case> cases = {
        {{"suggest-cleanup", "npm-cache"}, 2, "error: --reason TEXT is required: the owner reads it"},
        {{"suggest-cleanup", "--reason", "r"}, 2, "error: missing ITEM-ID"},
        {{"suggest-quit", "--reason", "r", "Xcode"},
         2,
         "error: no running program matches \"Xcode\"; no program of the owner is running that could be "
         "quit"},
        {{"suggest-uninstall", "--reason", "r", "A", "B"}, 2, "error: unexpected argument \"B\""},
        {{"suggest-uninstall", "--reason", "r", "Pages"},
         2,
         "error: no installed program matches \"Pages\" (give "
         "its name or its bundle path; protected programs are "
         "never offered)"},
        {{"scan", "a", "b"}, 2, "error: unexpected argument \"b\""},
        // Nothing there fails the work (1, as disk-usage); something that is no folder is bad input.
        {{"scan", "--volume", "/nonexistent-volume"},
         1,
         "error: the volume /nonexistent-volume does not exist"},
        {{"scan", "/nonexistent"}, 1, "error: the folder /nonexistent does not exist"},
        {{"scan", tmp / "file"}, 2, "error: the folder " + tmp / "file" + " is not a folder"},
        {{"suggest-cleanup", "--reason", "r", "npm-cache", "no-such-item"},
         2,
         "error: no cleanup item has the id \"no-such-item\" (cleanup-preview lists the items)"},
        {{"answer", "not-an-id"},
         2,
         "error: \"not-an-id\" is not a request id (36 characters of upper-case "
         "hexadecimal digits and hyphens, as a request printed it)"},
        {{"answer", "00000000-0000-4000-8000-000000000009"},
         1,
         "error: no request with id 00000000-0000-4000-8000-000000000009 in any mailbox"},
        {{"stop", "12x"}, 2, "error: PID must be a whole number, not \"12x\""},
        {{"stop"}, 2, "error: missing PID"},
        {{"stop", "0"}, 1, "tovwelmo: No process with pid 0."},
        {{"wait-for-capacity", "--timeout", "-1"}, 2, "error: --timeout must be from 0 to 3600, not \"-1\""},
        {{"wait-for-capacity", "now"}, 2, "error: unexpected argument \"now\""},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        // The arguments are joined only to name the failing case in the test's message.
        std::string call;
        for (const auto& a : c.args) {
            call += a + " ";
        }
        EXPECT_EQ(r.code, c.code) << call;
        // Only the first line of the error output is compared; anything after the first newline is
        // ignored.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.err) << call;
    }
    // None of the refused or failed calls above may leave a cleanups or scans record in the store.
    EXPECT_FALSE(platform::pathExists(WelmoStore::path("cleanups")));
    EXPECT_FALSE(platform::pathExists(WelmoStore::path("scans")));
}

TEST_F(RequestCommands, StopAndWaitPrintTheirJsonAlsoWhenTheyFail) {
    // Stopping pid 0 fails, exiting 1 as in the cases above, yet still prints its whole JSON
    // record on standard output.
    auto none = run({"stop", "0"});
    EXPECT_EQ(none.out, R"({"message":"No process with pid 0.","ok":false,"stillRunning":[],"stopped":[]})"
                        "\n");

    // Overloaded with a zero timeout, the wait gives up at once: exit 1, a message on the error
    // stream, and ready false in its JSON.
    level = LoadLevel::overloaded;
    auto late = run({"wait-for-capacity", "--timeout", "0"});
    EXPECT_EQ(late.code, 1);
    EXPECT_EQ(late.err, "tovwelmo: still overloaded after 0 s\n");
    EXPECT_EQ(welmo::json::parse(late.out).value()["ready"], false);

    // Back at busy, the same wait without --timeout ends with 0 and ready true.
    level = LoadLevel::busy;
    auto ready = run({"wait-for-capacity"});
    EXPECT_EQ(ready.code, 0);
    EXPECT_EQ(welmo::json::parse(ready.out).value()["ready"], true);
}
