/*
 * Checks how the process entry hands each start ending to its service. The fan-helper endings go
 * to fanHelperSwitches, which gets the full arguments and the output stream, and whose exit code
 * comes back unchanged. The render ending gives renderGuidePictures the folder and every argument.
 * runDeferred runs a My Macs request only when a monitor is running. capture runs a function
 * against an in-memory FILE*, so its output can be compared as text.
 */
#include "Tovik_Welmo/shell/model/ProcessEntry.hpp"

#include <cstdio>
#include <gtest/gtest.h>

using namespace welmo;

namespace {

// What a function wrote to a FILE*.
struct Captured {
    std::string text;
    int code = 0;
};

// open_memstream allocates buf and updates buf and size as the stream flushes, so they are read
// only after fclose, and buf is released with free; output that writes nothing gives an empty
// string.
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
    EntryServices services;
    std::vector<std::vector<std::string>> seen;
    services.fanHelperSwitches = [&](const std::vector<std::string>& args, FILE* out) -> std::optional<int> {
        seen.push_back(args);
        std::fputs("helper: ready \n", out);
        return 1;
    };
    // All three endings reach the same runner with the arguments unchanged; the ending, not the
    // argument list, chooses the runner.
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

TEST(ProcessEntry, RenderHandsTheFolderAndEveryArgumentToTheRenderer) {
    EntryServices services;
    std::string folder;
    std::vector<std::string> args;
    services.renderGuidePictures = [&](const std::string& f, const std::vector<std::string>& a, FILE*) {
        folder = f;
        args = a;
        return 0;
    };
    StartSwitches s;
    s.ending = StartSwitches::Ending::render;
    s.renderFolder = "/tmp/pictures";
    auto render = capture([&](FILE* f) {
        return runEnding(s, {"app", "--dark", "--render", "/tmp/pictures"}, services, f);
    });
    EXPECT_EQ(render.code, 0);
    EXPECT_EQ(render.text, "");
    EXPECT_EQ(folder, "/tmp/pictures");
    // The renderer looks for "--dark" itself, wherever it stands.
    EXPECT_EQ(args, (std::vector<std::string>{"app", "--dark", "--render", "/tmp/pictures"}));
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
    // The first My Macs request, with false for the running monitor, records nothing; the same
    // request with true does. The other kinds run even with false.
    runDeferred({Kind::myMacs, "", 1500ms}, work, false);
    runDeferred({Kind::myMacs, "", 1500ms}, work, true);
    runDeferred({Kind::addMac, "welmo://pair?x", 1000ms}, work, false);
    runDeferred({Kind::attachTerminal, "s-1", 1000ms}, work, false);
    runDeferred({Kind::newTerminal, "", 1000ms}, work, false);
    EXPECT_EQ(work.calls,
              (std::vector<std::string>{"my macs", "add welmo://pair?x", "attach s-1", "terminal"}));
}
