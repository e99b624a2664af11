#include "Tovik_Welmo/model/ProcessEntry.hpp"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace welmo;

namespace {

// What a function wrote to a FILE*.
struct Captured {
    std::string text;
    int code = 0;
};

Captured capture(const std::function<int(FILE*)>& run) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    Captured c;
    c.code = run(out);
    std::fclose(out);
    c.text.assign(buf, size);
    std::free(buf);
    return c;
}

class StubFans final : public FanController {
  public:
    HelperState state{HelperState::Kind::ready, {}};
    std::optional<std::string> failure;
    std::optional<std::string> afterRegister;
    int registered = 0;
    HelperState helper() const override { return state; }
    std::optional<std::string> message() const override { return failure; }
    void registerHelper() override {
        ++registered;
        failure = afterRegister;
    }
    void reinstall(std::function<void()> completion) override {
        // The completion comes from another thread, as a service's reply would.
        std::thread([completion] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            completion();
        }).detach();
    }
    void setLastFans(std::vector<FanInfo>) override {}
    void restoreAutoOnQuit() override {}
};

class StubPing final : public FanHelperPing {
  public:
    explicit StubPing(Answer a, bool hang = false) : answer(std::move(a)), hang(hang) {}
    Answer status() override {
        if (hang) {
            for (;;) {
                ::pause();
            }
        }
        return answer;
    }
    Answer answer;
    bool hang;
};

} // namespace

TEST(FanHelperLine, StateNameThenMessage) {
    using Kind = FanController::HelperState::Kind;
    struct Case {
        FanController::HelperState state;
        std::optional<std::string> message;
        const char* line;
    } cases[] = {
        {{Kind::ready, ""}, std::nullopt, "helper: ready "},
        {{Kind::notInstalled, ""}, "Operation not permitted", "helper: notInstalled Operation not permitted"},
        {{Kind::needsApproval, ""}, std::nullopt, "helper: needsApproval "},
        {{Kind::unavailable, "no \"helper\"\n\\here"},
         std::nullopt,
         "helper: unavailable(\"no \\\"helper\\\"\\n\\\\here\") "},
        {{Kind::unavailable, std::string("bell\x07", 5)}, "m", "helper: unavailable(\"bell\\u0007\") m"},
    };
    for (const auto& c : cases) {
        StubFans fans;
        fans.state = c.state;
        fans.failure = c.message;
        EXPECT_EQ(helperLine(fans), c.line);
    }
}

TEST(ProcessEntry, RegisterPrintsTheLineAfterRegistering) {
    auto fans = std::make_shared<StubFans>();
    fans->afterRegister = "The operation couldn’t be completed.";
    auto services = EntryServices::unavailable({});
    services.makeFanController = [fans] { return fans; };
    StartSwitches s;
    s.ending = StartSwitches::Ending::fanHelperRegister;
    auto out = capture([&](FILE* f) { return runEnding(s, {}, services, f); });
    EXPECT_EQ(fans->registered, 1);
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.text, "helper: ready The operation couldn’t be completed.\n");
}

TEST(ProcessEntry, ReinstallWaitsForItsCompletion) {
    auto fans = std::make_shared<StubFans>();
    fans->state = {FanController::HelperState::Kind::notInstalled, {}};
    auto services = EntryServices::unavailable({});
    services.makeFanController = [fans] { return fans; };
    StartSwitches s;
    s.ending = StartSwitches::Ending::fanHelperReinstall;
    auto out = capture([&](FILE* f) { return runEnding(s, {}, services, f); });
    EXPECT_EQ(out.code, 0);
    EXPECT_EQ(out.text, "helper: notInstalled \n");
}

TEST(ProcessEntry, UnbuiltPiecesSayTheyAreUnavailable) {
    auto services = EntryServices::unavailable({});
    StartSwitches s;
    s.ending = StartSwitches::Ending::fanHelperRegister;
    auto reg = capture([&](FILE* f) { return runEnding(s, {}, services, f); });
    EXPECT_EQ(reg.code, 0);
    EXPECT_EQ(reg.text, "helper: unavailable(\"fan control is not part of this build\") \n");

    s.ending = StartSwitches::Ending::fanHelperPing;
    auto ping = capture([&](FILE* f) { return runEnding(s, {}, services, f); });
    EXPECT_EQ(ping.code, 1);
    EXPECT_EQ(ping.text, "error: the fan helper is not part of this build\n");

    s.ending = StartSwitches::Ending::render;
    s.renderFolder = "/tmp/pictures";
    auto render = capture([&](FILE* f) { return runEnding(s, {}, services, f); });
    EXPECT_EQ(render.code, 1);
    EXPECT_EQ(render.text, "error: the guide pictures cannot be drawn by this build\n");
}

TEST(FanHelperPing, AnswersAndTheirCodes) {
    using Kind = FanHelperPing::Answer::Kind;
    struct Case {
        FanHelperPing::Answer answer;
        int code;
        const char* text;
    } cases[] = {
        {{Kind::reply, "fan helper 1.2 ok"}, 0, "fan helper 1.2 ok\n"},
        {{Kind::error, "Couldn’t communicate with a helper application."},
         1,
         "error: Couldn’t communicate with a helper application.\n"},
        {{Kind::noInterface, ""}, 0, ""},
    };
    for (const auto& c : cases) {
        StubPing ping(c.answer);
        auto out = capture([&](FILE* f) { return pingFanHelper(ping, 30, f); });
        EXPECT_EQ(out.code, c.code);
        EXPECT_EQ(out.text, c.text);
    }
}

TEST(FanHelperPing, AHelperThatNeverAnswersEndsTheProcessWithTwo) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        FILE* out = ::fdopen(pipeFds[1], "w");
        StubPing ping({}, true);
        pingFanHelper(ping, 0.2, out);
        ::_exit(99); // never reached: the watchdog ends the process
    }
    ::close(pipeFds[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) {
        text.append(buf, size_t(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    // Flushed before the process ended, though stdio buffers a pipe.
    EXPECT_EQ(text, "error: no answer in 5 s\n");
}

TEST(DeferredSwitches, MyMacsNeedsARunningMonitor) {
    struct Recorder final : DeferredWork {
        std::vector<std::string> calls;
        void openNewTerminal() override { calls.push_back("terminal"); }
        void addMac(const std::string& link) override { calls.push_back("add " + link); }
        void showMyMacs() override { calls.push_back("my macs"); }
        void attachTerminal(const std::string& id) override { calls.push_back("attach " + id); }
    } work;
    using Kind = StartSwitches::Deferred::Kind;
    using namespace std::chrono_literals;
    runDeferred({Kind::myMacs, "", 1500ms}, work, false);
    runDeferred({Kind::myMacs, "", 1500ms}, work, true);
    runDeferred({Kind::addMac, "welmo://pair?x", 1000ms}, work, false);
    runDeferred({Kind::attachTerminal, "s-1", 1000ms}, work, false);
    runDeferred({Kind::newTerminal, "", 1000ms}, work, false);
    EXPECT_EQ(work.calls,
              (std::vector<std::string>{"my macs", "add welmo://pair?x", "attach s-1", "terminal"}));
}

TEST(DeferredSwitches, UnbuiltOnesOnlyLogALine) {
    std::vector<std::string> lines;
    auto services = EntryServices::unavailable([&](const std::string& line) { lines.push_back(line); });
    using Kind = StartSwitches::Deferred::Kind;
    using namespace std::chrono_literals;
    for (Kind k : {Kind::newTerminal, Kind::addMac, Kind::myMacs, Kind::attachTerminal}) {
        runDeferred({k, "v", 1000ms}, *services.deferred, true);
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("--new-terminal"), std::string::npos);
    EXPECT_NE(lines[3].find("--attach-terminal"), std::string::npos);
}
