// Which token owns a Mac id: kept across restarts of the relay program (an orderly stop or a
// crash), forgotten after long silence, and limited so that one client cannot bind without end.
#include "RawClient.hpp"
#include "Relay.hpp"
#include "RunningRelay.hpp"
#include "core/common/ChildProcess.hpp"
#include "tools/welmo-relay/Bindings.hpp"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>

using namespace welmo;
using namespace welmo::testing;

namespace {

std::string contentsOf(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::string macToken = "Mh3-kq9TzB0pWc_1sV7dXy2LfNa8ReGu4Ji5Ko6PlQm";

struct RelayBindingsTest : RelayTest {
    // How far a test moves the relay's clock on. The relay's loop reads it until the fixture ends
    // the relay, after the test's own body: it lives as long as the fixture.
    std::atomic<int> hoursLater{0};

    // A disk that does not answer: the relay's saving thread waits while it is held. Kept by the
    // fixture and let go before the relay ends, whatever the test got to.
    std::mutex diskLock;
    std::condition_variable diskChanged;
    bool diskHeld = false;

    void holdDisk(bool held) {
        {
            std::lock_guard l(diskLock);
            diskHeld = held;
        }
        diskChanged.notify_all();
    }
    std::function<void()> slowDisk() {
        return [this] {
            std::unique_lock l(diskLock);
            diskChanged.wait(l, [&] { return !diskHeld; });
        };
    }
    void TearDown() override {
        holdDisk(false);
        RelayTest::TearDown();
    }

    std::string stateFile() const { return dir.path() + "/relay-bindings.json"; }

    void useRelayAt(uint16_t port) {
        WelmoRelayURL::setBase(
            *Url::parse("ws://127.0.0.1:" + std::to_string(port) + "/api/welmo-relay/v1/"));
    }

    // How a listen with this token fares: "listening", or the pipe's close reason.
    std::string listenAs(const std::string& macID, const std::string& token) {
        auto pipe = pipeTo(WelmoRelayURL::listen(macID, token));
        auto log = startLogged(*pipe, loop.queue());
        if (log->waitReady()) {
            loop.run([&] {
                pipe->close();
                return 0;
            });
            return "listening";
        }
        return log->waitClosed().value_or("(no reason)");
    }

    relay::RelayStats stats() {
        return relayLoop.run([&] { return server->stats(); });
    }

    // A device joined with its Mac's stream through the relay, all from `from`: the device's and the
    // stream's clients, kept by the test.
    std::pair<std::unique_ptr<RawClient>, std::unique_ptr<RawClient>> pairFor(const std::string& macID,
                                                                              RawClient& listener) {
        auto device = std::make_unique<RawClient>();
        EXPECT_EQ(device->open(server->port(), WelmoRelayURL::connect(macID)), 101);
        auto streamID = WelmoRelayURL::announcedStream(listener.read().value_or(""));
        auto stream = std::make_unique<RawClient>();
        EXPECT_EQ(stream->open(server->port(),
                               WelmoRelayURL::stream(macID, streamID.value_or("x"), "tok-" + macID)),
                  101);
        return {std::move(device), std::move(stream)};
    }
};

// A table of `count` ids written as the relay writes it.
void writeTable(const std::string& file, size_t count) {
    relay::Bindings table(file);
    auto now = std::chrono::system_clock::now();
    for (size_t i = 0; i < count; ++i) {
        table.bind("known-" + std::to_string(i), "tok-" + std::to_string(i), now,
                   "10." + std::to_string(i / 64 % 256) + "." + std::to_string(i / 16384) + ".1");
    }
    ASSERT_FALSE(relay::Bindings::write(file, *table.snapshot()));
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(RelayBindingsTest, ASquatterCannotTakeAMacsIdAfterTheRelayRestarts) {
    for (int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "stopped" : "killed");
        ::unlink(stateFile().c_str());
        std::string errors = dir.path() + "/relay.err";
        {
            RunningRelay relay({"--state", stateFile()}, errors);
            ASSERT_NE(relay.port, 0);
            useRelayAt(relay.port);
            ASSERT_EQ(listenAs("5e1f0c2a-9b3", macToken), "listening");
            relay.stop(signal);
        }
        RunningRelay again({"--state", stateFile()}, errors);
        ASSERT_NE(again.port, 0);
        useRelayAt(again.port);
        // Whoever comes first after the restart, the id stays the Mac's.
        EXPECT_EQ(listenAs("5e1f0c2a-9b3", "AnotherToken-of-the-same-length-00000000000"), "HTTP 401");
        EXPECT_EQ(listenAs("5e1f0c2a-9b3", macToken), "listening");
        again.stop();

        // The file is the relay's own and holds no token a reader could use.
        struct stat st {};
        ASSERT_EQ(::stat(stateFile().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        std::string saved = contentsOf(stateFile());
        EXPECT_NE(saved.find("5e1f0c2a-9b3"), std::string::npos) << saved;
        EXPECT_EQ(saved.find(macToken), std::string::npos) << saved;
        EXPECT_EQ(contentsOf(errors).find(macToken), std::string::npos);
    }
}

// A new id costs the relay a line of its own, however many ids the table holds: the table is not
// built nor written again for it.
TEST_F(RelayBindingsTest, ANewIdOnALargeTableIsKeptByALineNotByWritingTheTableAgain) {
    writeTable(stateFile(), 20'000);
    ino_t written = inodeOf(stateFile());
    std::string table = contentsOf(stateFile());
    relay::RelayOptions options;
    options.stateFile = stateFile();
    startRelay(options);

    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(listenAs("new-mac-" + std::to_string(i), macToken), "listening");
    }
    // Each was on disk before its Mac heard it listens.
    std::string journal = contentsOf(relay::Bindings::journalOf(stateFile()));
    EXPECT_NE(journal.find("new-mac-2"), std::string::npos) << journal;
    EXPECT_LT(journal.size(), 3 * 1024u);
    EXPECT_EQ(inodeOf(stateFile()), written);
    // Compared whole, never printed: a table of this size is no message.
    EXPECT_TRUE(contentsOf(stateFile()) == table);

    relay::Bindings again(stateFile());
    EXPECT_EQ(again.size(), 20'003u);
    EXPECT_EQ(again.check("new-mac-1", macToken), relay::Bindings::Match::fits);
    EXPECT_EQ(again.check("known-7", "tok-7"), relay::Bindings::Match::fits);
}

// Started again after a kill, on a table and the journal it left (its last line cut short), the relay
// goes on appending: its first new id costs a line, not a write of the whole table.
TEST_F(RelayBindingsTest, AfterAKillTheFirstNewIdIsAppendedToTheJournalLeft) {
    writeTable(stateFile(), 20'000);
    ino_t written = inodeOf(stateFile());
    std::string journal = relay::Bindings::journalOf(stateFile());
    auto now = std::chrono::system_clock::now();
    {
        std::ofstream out(journal);
        relay::Bindings scratch("");
        for (int i = 0; i < 2; ++i) {
            scratch.bind("journal-mac-" + std::to_string(i), "tok-j" + std::to_string(i), now, "10.9.9.9");
        }
        for (const auto& [id, entry] : scratch.takeChanges()) {
            out << relay::Bindings::journalLine(id, entry);
        }
        out << R"({"id":"torn-mac","token":"AAAA)";
    }
    ::chmod(journal.c_str(), 0600);
    relay::RelayOptions options;
    options.stateFile = stateFile();
    startRelay(options);

    ASSERT_EQ(listenAs("after-kill-mac", macToken), "listening");
    EXPECT_EQ(inodeOf(stateFile()), written);
    std::string lines = contentsOf(journal);
    EXPECT_EQ(lines.find("torn-mac"), std::string::npos) << lines;
    EXPECT_NE(lines.find("journal-mac-1"), std::string::npos) << lines;
    EXPECT_NE(lines.find("after-kill-mac"), std::string::npos) << lines;
    relay::Bindings again(stateFile());
    EXPECT_EQ(again.size(), 20'003u);
    EXPECT_EQ(again.check("journal-mac-0", "tok-j0"), relay::Bindings::Match::fits);
    EXPECT_EQ(again.check("after-kill-mac", macToken), relay::Bindings::Match::fits);
}

// A disk that does not answer holds up only the Macs whose new ids wait for it: pairs go on, and a
// known id listens again at once.
TEST_F(RelayBindingsTest, ASlowDiskHoldsUpOnlyTheNewIdsWaitingForIt) {
    relay::RelayOptions options;
    options.stateFile = stateFile();
    options.beforeSaving = slowDisk();
    startRelay(options);
    ASSERT_EQ(listenAs("known-mac", "tok-known"), "listening");
    RawClient listener;
    ASSERT_EQ(listener.open(server->port(), WelmoRelayURL::listen("paired-mac", "tok-paired-mac")), 101);
    auto [device, stream] = pairFor("paired-mac", listener);
    ASSERT_FALSE(HasFailure());

    holdDisk(true);
    auto newcomer = std::async(std::launch::async, [&] {
        RawClient mac;
        return mac.open(server->port(), WelmoRelayURL::listen("new-mac", "tok-new"), "127.0.0.9");
    });
    ASSERT_TRUE(waitUntil([&] { return stats().bindings == 3; }));
    for (int i = 0; i < 3; ++i) {
        std::string message = "round " + std::to_string(i);
        ASSERT_TRUE(device->write(message));
        EXPECT_EQ(stream->read(), message);
        ASSERT_TRUE(stream->write(message + " back"));
        EXPECT_EQ(device->read(), message + " back");
    }
    EXPECT_EQ(listenAs("known-mac", "tok-known"), "listening");
    EXPECT_EQ(newcomer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    holdDisk(false);
    EXPECT_EQ(newcomer.get(), 101);
    relay::Bindings again(stateFile());
    EXPECT_EQ(again.check("new-mac", "tok-new"), relay::Bindings::Match::fits);
}

// A disk that refuses the record of a new id: its Mac hears no 101 but a refusal, and the id stays
// free; the ids already bound go on listening, and once the disk takes writes again, so do new ones.
TEST_F(RelayBindingsTest, ANewIdWhoseRecordCannotBeWrittenIsRefusedAndNotBound) {
    std::string folder = dir.path() + "/state";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    relay::RelayOptions options;
    options.stateFile = folder + "/relay-bindings.json";
    options.log = notes.log();
    startRelay(options);
    ASSERT_EQ(listenAs("known-mac", "tok-known"), "listening");

    // A file where the folder was: nothing is written below it, whoever the relay runs as.
    ASSERT_EQ(::rename(folder.c_str(), (folder + ".away").c_str()), 0);
    { std::ofstream(folder) << "not a folder"; }
    EXPECT_EQ(listenAs("new-mac", "tok-new"), "Mac offline");
    EXPECT_EQ(stats().bindings, 1u);
    EXPECT_EQ(listenAs("known-mac", "tok-known"), "listening");
    std::string said = notes.said();
    EXPECT_NE(said.find("cannot save the bindings"), std::string::npos) << said;
    EXPECT_NE(said.find("listen refused for new-mac: its binding could not be saved"), std::string::npos)
        << said;

    ASSERT_EQ(::unlink(folder.c_str()), 0);
    ASSERT_EQ(::rename((folder + ".away").c_str(), folder.c_str()), 0);
    EXPECT_EQ(listenAs("new-mac", "tok-other"), "listening");
    relay::Bindings again(options.stateFile);
    EXPECT_EQ(again.check("new-mac", "tok-other"), relay::Bindings::Match::fits);
    EXPECT_EQ(again.check("known-mac", "tok-known"), relay::Bindings::Match::fits);
}

// Killed while Macs bind one after another, the relay leaves a table that reads, holding every id
// whose Mac heard it listens; a line cut short by the kill is left out, and nothing else.
TEST_F(RelayBindingsTest, AKillDuringBindsLeavesATableThatReads) {
    std::string errors = dir.path() + "/relay.err";
    std::atomic<int> answered{0};
    std::vector<std::string> heard;
    std::mutex heardLock;
    {
        RunningRelay relay({"--state", stateFile()}, errors);
        ASSERT_NE(relay.port, 0);
        auto binds = std::async(std::launch::async, [&, port = relay.port] {
            for (int i = 0; i < 200; ++i) {
                RawClient mac;
                std::string macID = "mac-" + std::to_string(i);
                // Ten new ids per address at once.
                if (mac.open(port, WelmoRelayURL::listen(macID, "tok-" + macID),
                             "127.0.4." + std::to_string(i / 10 + 1)) != 101) {
                    return;
                }
                std::lock_guard l(heardLock);
                heard.push_back(macID);
                ++answered;
            }
        });
        ASSERT_TRUE(waitUntil([&] { return answered >= 25; }));
        relay.stop(SIGKILL);
        binds.get();
    }
    // The kill as it may fall in the middle of a line.
    {
        std::ofstream out(relay::Bindings::journalOf(stateFile()), std::ios::app);
        out << R"({"id":"torn-mac","token":"AAAA)";
    }
    std::optional<relay::Bindings> table;
    ASSERT_NO_THROW(table.emplace(stateFile()));
    EXPECT_EQ(table->check("torn-mac", "x"), relay::Bindings::Match::unknown);
    for (const auto& macID : heard) {
        EXPECT_EQ(table->check(macID, "tok-" + macID), relay::Bindings::Match::fits) << macID;
    }

    // The relay takes the table up again and writes it whole.
    RunningRelay again({"--state", stateFile()}, errors);
    ASSERT_NE(again.port, 0);
    useRelayAt(again.port);
    EXPECT_EQ(listenAs(heard.front(), "AnotherToken"), "HTTP 401");
    EXPECT_EQ(listenAs("after-mac", "tok-after"), "listening");
    again.stop();
    relay::Bindings whole(stateFile());
    EXPECT_EQ(whole.check("after-mac", "tok-after"), relay::Bindings::Match::fits);
    EXPECT_GE(whole.size(), heard.size() + 1);
}

TEST_F(RelayBindingsTest, ADamagedBindingsFileStopsTheRelayAndIsKept) {
    const std::string rows[] = {
        "not json",
        R"({"version":2,"bindings":{}})",
        R"({"version":1,"bindings":{"mac1":{"token":"short","seen":"2026-01-01T00:00:00Z"}}})",
        R"({"version":1,"bindings":{"mac.1":{"token":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","seen":"2026-01-01T00:00:00Z"}}})",
        // Well formed, but nested past what the relay reads.
        R"({"version":1,"bindings":{},"extra":)" + std::string(600, '[') + std::string(600, ']') + "}",
    };
    for (const auto& damaged : rows) {
        {
            std::ofstream out(stateFile());
            out << damaged;
        }
        ::chmod(stateFile().c_str(), 0600);
        ChildSpec spec;
        spec.program = RELAY;
        spec.arguments = {"--listen", "127.0.0.1:0", "--state", stateFile()};
        spec.captureError = true;
        spec.timeout = std::chrono::seconds(10);
        auto result = runChild(spec);
        EXPECT_EQ(result.exitCode, 1) << damaged;
        EXPECT_NE(result.error.find("error: cannot use the bindings file " + stateFile()), std::string::npos)
            << result.error;
        EXPECT_EQ(contentsOf(stateFile()), damaged);
    }
}

TEST_F(RelayBindingsTest, AnIdNotListenedOnForLongIsForgottenAndStaysForgotten) {
    relay::RelayOptions options;
    options.stateFile = stateFile();
    options.forgetAfter = std::chrono::hours(24);
    options.sweepEvery = std::chrono::milliseconds(20);
    options.clock = [this] {
        return std::chrono::system_clock::now() + std::chrono::hours(hoursLater.load());
    };
    startRelay(options);

    ASSERT_EQ(listenAs("gone-mac", "tok-gone"), "listening");
    // This one keeps listening through the whole time.
    auto standing = pipeTo(WelmoRelayURL::listen("standing-mac", "tok-standing"));
    ASSERT_TRUE(startLogged(*standing, loop.queue())->waitReady());
    ASSERT_TRUE(waitUntil([&] { return contentsOf(stateFile()).find("gone-mac") != std::string::npos; }));

    hoursLater = 23;
    EXPECT_FALSE(waitUntil([&] { return stats().bindings < 2; }, std::chrono::seconds(1)));
    hoursLater = 25;
    ASSERT_TRUE(waitUntil([&] { return stats().bindings == 1; }));
    EXPECT_TRUE(waitUntil([&] { return contentsOf(stateFile()).find("gone-mac") == std::string::npos; }));
    EXPECT_NE(contentsOf(stateFile()).find("standing-mac"), std::string::npos);

    // A listening Mac is never forgotten, however long it has listened; a forgotten id is free.
    hoursLater = 24 * 30;
    EXPECT_EQ(listenAs("standing-mac", "tok-squatter"), "HTTP 401");
    EXPECT_EQ(listenAs("gone-mac", "tok-new-owner"), "listening");
}

TEST_F(RelayBindingsTest, TokensAreCheckedAndNewIdsAreLimitedPerClient) {
    relay::RelayOptions options;
    options.bindingBurst = 3;
    options.bindingEvery = std::chrono::hours(1);
    options.maxBindings = 5;
    startRelay(options);

    struct Row {
        std::string token, outcome;
    };
    const Row tokens[] = {
        {"", "HTTP 401"},    {std::string(129, 'a'), "HTTP 401"},  {"a.b", "HTTP 401"},
        {"a b", "HTTP 401"}, {std::string(128, 'a'), "listening"},
    };
    for (const auto& row : tokens) {
        EXPECT_EQ(listenAs("mac-t" + std::to_string(row.token.size()), row.token), row.outcome) << row.token;
    }
    ASSERT_EQ(stats().bindings, 1u);

    uint16_t port = server->port();
    auto listenFrom = [&](const std::string& from, const std::string& macID) {
        RawClient client;
        return client.open(port, WelmoRelayURL::listen(macID, "tok-" + macID), from);
    };
    // 127.0.0.1 has bound one id already: two more, then no more for now.
    EXPECT_EQ(listenFrom("127.0.0.1", "a1"), 101);
    EXPECT_EQ(listenFrom("127.0.0.1", "a2"), 101);
    EXPECT_EQ(listenFrom("127.0.0.1", "a3"), 429);
    // A bound id listens again whatever the count; another client binds its own.
    EXPECT_EQ(listenFrom("127.0.0.1", "a1"), 101);
    EXPECT_EQ(listenFrom("127.0.0.2", "b1"), 101);
    EXPECT_EQ(listenFrom("127.0.0.2", "b2"), 101);
    // The relay holds no more ids than it was told: full of ids never used, one of them gives way.
    EXPECT_EQ(listenFrom("127.0.0.3", "c1"), 101);
    EXPECT_EQ(stats().bindings, 5u);
}

} // namespace
