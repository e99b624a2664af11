#include "Tovik_Welmo/model/ProcessEntry.hpp"

#include <cstdio>
#include <gtest/gtest.h>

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

} // namespace

TEST(ProcessEntry, FanHelperSwitchesGoToTheirOwnRunner) {
    auto services = EntryServices::unavailable({});
    std::vector<std::vector<std::string>> seen;
    services.fanHelperSwitches = [&](const std::vector<std::string>& args, FILE* out) -> std::optional<int> {
        seen.push_back(args);
        std::fputs("helper: ready \n", out);
        return 1;
    };
    for (auto ending : {StartSwitches::Ending::fanHelperRegister, StartSwitches::Ending::fanHelperReinstall,
                        StartSwitches::Ending::fanHelperPing}) {
        StartSwitches s;
        s.ending = ending;
        auto out = capture([&](FILE* f) { return runEnding(s, {"app", "--fan-helper-ping"}, services, f); });
        EXPECT_EQ(out.code, 1);
        EXPECT_EQ(out.text, "helper: ready \n");
    }
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (std::vector<std::string>{"app", "--fan-helper-ping"}));
}

TEST(ProcessEntry, WhatThisBuildCannotDoIsAnError) {
    auto services = EntryServices::unavailable({});
    StartSwitches s;
    s.ending = StartSwitches::Ending::render;
    s.renderFolder = "/tmp/pictures";
    auto render = capture([&](FILE* f) { return runEnding(s, {}, services, f); });
    EXPECT_EQ(render.code, 1);
    EXPECT_EQ(render.text, "error: the guide pictures cannot be drawn by this build\n");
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
