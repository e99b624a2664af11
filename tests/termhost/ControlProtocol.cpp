// What a client may ask of the session host and what it hears back, with programs that never run.

#include "HostTestSupport.hpp"
#include "term/engine/Terminal.hpp"

#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <poll.h>
#include <set>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count; g++ ships no header that declares it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace welmo;
using namespace welmo::hosttest;
using welmo::TermFrame;
using welmo::TermMessage;

namespace {

struct Protocol : ::testing::Test, HostFixture {
    void SetUp() override {
        // killGrace is set before start(), so the host runs with 300 ms between the hangup a kill
        // sends and the SIGKILL that follows for a program still running, as
        // KillHangsUpThenKillsWhatStayed shows.
        host->killGrace = 300ms;
        host->start();
    }
    // Builds a message for op addressed to session; leaving session as nullopt sends a request
    // that names no session, which the attach, detach and kill tests rely on.
    TermMessage request(const std::string& op, std::optional<std::string> session = std::nullopt) {
        TermMessage m{op};
        m.session = std::move(session);
        return m;
    }
    // Like request, but each size may be left out separately, so a test can send columns without
    // rows.
    TermMessage sized(const std::string& op, const std::string& session, std::optional<int64_t> cols,
                      std::optional<int64_t> rows) {
        TermMessage m = request(op, session);
        m.cols = cols;
        m.rows = rows;
        return m;
    }
    // Sends list and waits for the sessions reply; a missing reply and a reply without a sessions
    // field both come back as an empty vector, so callers cannot tell a timeout from an empty
    // host.
    std::vector<welmo::TermSessionInfo> list(TestClient& c) {
        c.send(TermMessage{"list"});
        auto reply = c.expect("sessions");
        return reply && reply->sessions ? *reply->sessions : std::vector<welmo::TermSessionInfo>{};
    }
    // The attached-client count the host lists for id, or -1 when id is not in the list.
    int64_t clientsOf(TestClient& c, const std::string& id) {
        for (const auto& s : list(c)) {
            if (s.id == id) {
                return s.clients;
            }
        }
        return -1;
    }
    // Signals to a group; the redraw request of every attach left out unless asked for.
    std::vector<int> signalsTo(pid_t group, bool withRedraws = false) {
        std::vector<int> out;
        for (auto [g, s] : pty->signals()) {
            // The filter keeps the order the signals were sent in, so tests can compare exact
            // sequences such as SIGHUP then SIGKILL.
            if (g == group && (withRedraws || s != SIGWINCH)) {
                out.push_back(s);
            }
        }
        return out;
    }
};

} // namespace

// The version and the client string are compared exactly, so changing either in the host breaks
// this test.
TEST_F(Protocol, HelloIsAnsweredWithTheVersion) {
    auto c = std::make_unique<TestClient>(socketPath());
    c->send(TermMessage{"hello"});
    auto welcome = c->expect("welcome");
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->version, 1);
    EXPECT_EQ(welcome->client, "2.0 (49)");
}

TEST_F(Protocol, AnEmptyHostListsNoSessions) {
    auto c = client();
    c->send(TermMessage{"list"});
    auto reply = c->expect("sessions");
    // Unlike list(), this asserts the sessions field is present, so an empty list is told apart
    // from a missing one.
    ASSERT_TRUE(reply && reply->sessions);
    EXPECT_TRUE(reply->sessions->empty());
}

// next() rather than expect() is used, so the order itself is checked: created with the new id,
// then attached with size and one session entry, then the output snapshot.
TEST_F(Protocol, CreateRepliesThenAttachesThenRepaints) {
    auto c = client();
    c->send(TermMessage{"create"});
    auto created = c->next();
    ASSERT_TRUE(created && created->message.op == "created" && created->message.session);
    std::string id = *created->message.session;
    // An id is eight lowercase hexadecimal characters.
    EXPECT_EQ(id.size(), 8u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    auto attached = c->next();
    ASSERT_TRUE(attached && attached->message.op == "attached");
    EXPECT_EQ(attached->message.session, id);
    // No size was given, so the default of 80 by 24 appears both in the reply and in the spawned
    // program.
    EXPECT_EQ(attached->message.cols, 80);
    EXPECT_EQ(attached->message.rows, 24);
    ASSERT_TRUE(attached->message.sessions && attached->message.sessions->size() == 1);
    const auto& info = attached->message.sessions->front();
    EXPECT_EQ(info.clients, 1);
    EXPECT_EQ(info.cwd, home());
    EXPECT_EQ(info.title, attached->message.title);
    auto snapshot = c->next();
    ASSERT_TRUE(snapshot && snapshot->kind == TermFrame::Kind::output);
    EXPECT_EQ(snapshot->session, id);
    // The snapshot of a blank screen resets attributes, homes the cursor, clears the screen and
    // the scrollback, then places the cursor at row 1, column 1.
    EXPECT_EQ(text(snapshot->bytes), "\x1b[0m\x1b[H\x1b[2J\x1b[3J\x1b[1;1H");

    // Exactly one program was spawned, in the home directory and at the same size the reply
    // announced.
    auto programs = pty->programs();
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].directory, home());
    EXPECT_EQ(programs[0].cols, 80);
    EXPECT_EQ(programs[0].rows, 24);
}

// Case by case: columns below 2 become 2 and rows below 1 become 1, negatives included ({1, 0}
// gives 2 by 1); given sizes are kept; missing columns default to 80 while given rows stay;
// oversized requests stop at 4096 by 2048.
TEST_F(Protocol, CreateRaisesTinySizesAndKeepsGivenOnes) {
    struct Case {
        std::optional<int64_t> cols, rows;
        int64_t wantCols, wantRows;
    } cases[] = {
        {1, 0, 2, 1},
        {-5, -5, 2, 1},
        {132, 43, 132, 43},
        {std::nullopt, 10, 80, 10},
        {100000, 100000, 4096, 2048}, // what the screen can hold
    };
    auto c = client();
    // Every create spawns a new program, so programs().back() is always the one just made for this
    // case.
    for (const auto& k : cases) {
        TermMessage m{"create"};
        m.cols = k.cols;
        m.rows = k.rows;
        c->send(m);
        auto attached = c->expect("attached");
        ASSERT_TRUE(attached);
        EXPECT_EQ(attached->cols, k.wantCols);
        EXPECT_EQ(attached->rows, k.wantRows);
        EXPECT_EQ(pty->programs().back().cols, k.wantCols);
    }
}

// The same client attaching twice to one session gets a fresh snapshot each time, while the
// session counts it only once.
TEST_F(Protocol, AttachingTwiceCountsOnceButRepaintsTwice) {
    auto a = client();
    std::string id = create(*a);
    auto b = client();
    for (int round = 0; round < 2; ++round) {
        b->send(request("attach", id));
        auto attached = b->expect("attached");
        ASSERT_TRUE(attached);
        auto snapshot = b->next();
        ASSERT_TRUE(snapshot && snapshot->kind == TermFrame::Kind::output) << round;
    }
    // Two means a, attached by its create, plus b once, despite b's two attaches.
    EXPECT_EQ(clientsOf(*b, id), 2);
}

TEST_F(Protocol, AClientThatAttachesLaterDrawsWhatTheStreamDraws) {
    // The repaint of an attach, then the program's next output, leave the later client with the
    // screen and cursor of the client that saw everything: as xterm draws the stream.
    const std::string wide = "\xe4\xb8\xad";
    struct Case {
        const char* name;
        std::string before, after;
        std::vector<std::string> rows;
        int col, row;
    } cases[] = {
        {"REP right after REP", "+\x1b[b\x1b[3b", "|", {"++|"}, 3, 0},
        {"1049 reset on the main screen",
         "ab\x1b[?1049hX\x1b[?1049l\x1b[5;5H\x1b[?1049l",
         "Z",
         {"abZ"},
         3,
         0},
        {"a wide character at the edge without autowrap",
         std::string(79, '.') + "\x1b[?7l" + wide,
         "\x1b[?7h|",
         {std::string(79, '.') + "|"},
         79,
         0},
        {"output that ended at the right edge", std::string(80, 'a'), "B", {std::string(80, 'a'), "B"}, 1, 1},
        // The program's last output ended inside a sequence or a character.
        {"inside a colour", "ab\x1b[3", "1mRED\x1b[0m", {"abRED"}, 5, 0},
        {"inside a character", "ab\xe4\xb8", "\xad", {"ab" + wide}, 4, 0},
        {"inside a title", "\x1b]2;a ti", "tle\x07$ ", {"$"}, 2, 0},
        {"inside a device control string", "\x1bP1;2|da", "ta\x1b\\ok", {"ok"}, 2, 0},
        {"inside a character set designation", "\x1b(", "0q", {"\xe2\x94\x80"}, 1, 0},
    };
    // Replays bytes into an 80-column, 24-row term::Terminal and returns each visible row with
    // trailing spaces trimmed, plus the zero-based cursor column and row.
    auto screen = [](const std::string& bytes) {
        term::Terminal t(80, 24, 100);
        t.feed(bytes);
        std::vector<std::string> rows;
        for (int r = 0; r < t.rows(); ++r) {
            std::string s = t.line(t.screenTop() + size_t(r))->text(0, t.cols(), false);
            // For an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the
            // whole row is erased to an empty string.
            s.erase(s.find_last_not_of(' ') + 1);
            rows.push_back(s);
        }
        return std::tuple(rows, t.cursorColumn(), t.cursorRow());
    };
    // Each case uses a fresh session: a sees before and after as one stream, while b attaches in
    // between and sees only its snapshot followed by after.
    for (const auto& c : cases) {
        auto a = client();
        std::string id = create(*a);
        ASSERT_FALSE(id.empty()) << c.name;
        pid_t pid = pidOf(id);
        programWrites(pid, c.before);
        // Waiting until a has seen before means the host has read it when b's snapshot is made.
        ASSERT_TRUE(a->waitForOutput(id, c.before)) << c.name;
        auto b = client();
        b->send(request("attach", id));
        ASSERT_TRUE(b->expect("attached")) << c.name;
        auto snapshot = b->next();
        ASSERT_TRUE(snapshot && snapshot->kind == TermFrame::Kind::output) << c.name;
        programWrites(pid, c.after);
        // a's whole output must be before plus after; b's output after the snapshot must be after
        // alone.
        ASSERT_TRUE(a->waitForOutput(id, c.before + c.after)) << c.name;
        ASSERT_TRUE(b->waitForOutput(id, c.after)) << c.name;

        // Expected rows are padded to 24 with empty strings, matching the trimmed blank rows
        // screen() returns.
        std::vector<std::string> rows = c.rows;
        rows.resize(24);
        EXPECT_EQ(screen(a->output(id)), std::tuple(rows, c.col, c.row)) << c.name << ": the whole stream";
        // b's output holds the snapshot and then after, and must draw the same screen and cursor
        // as a's whole stream.
        EXPECT_EQ(screen(b->output(id)), std::tuple(rows, c.col, c.row)) << c.name << ": attached later";
    }
}

// An unknown id and an absent id give the same error, and the reply echoes the session field as
// sent, so an absent one stays absent.
TEST_F(Protocol, AttachingToNothingIsAnError) {
    auto c = client();
    for (std::optional<std::string> id :
         {std::optional<std::string>("deadbeef"), std::optional<std::string>()}) {
        c->send(request("attach", id));
        auto error = c->expect("error");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->error, "no such session");
        EXPECT_EQ(error->session, id);
    }
}

// Columns without rows leave the size at 80 by 24; only both sizes together resize, and the
// program's window size follows.
TEST_F(Protocol, AttachResizesOnlyWithBothSizes) {
    auto c = client();
    std::string id = create(*c);
    pid_t pid = pidOf(id);
    c->send(sized("attach", id, 100, std::nullopt));
    EXPECT_EQ(c->expect("attached")->cols, 80);
    c->send(sized("attach", id, 100, 30));
    auto attached = c->expect("attached");
    EXPECT_EQ(attached->cols, 100);
    EXPECT_EQ(attached->rows, 30);
    // windowSizes(pid) is the history of sizes set on the program's terminal; back() is the
    // latest.
    EXPECT_EQ(pty->windowSizes(pid).back(), std::make_pair(uint16_t(100), uint16_t(30)));
}

// Cases run in order against one session, so each expected size is the state after all earlier
// cases: every refused request leaves 80 by 24, "attached" makes 90 by 30, and a single column is
// then accepted as is, unlike create, which raises it to 2.
TEST_F(Protocol, ResizeRules) {
    auto owner = client();
    std::string id = create(*owner);
    pid_t pid = pidOf(id);
    auto stranger = client();
    struct Case {
        const char* what;
        TestClient* from;
        TermMessage message;
        std::pair<uint16_t, uint16_t> after;
    } cases[] = {
        {"not attached", stranger.get(), sized("resize", id, 90, 30), {80, 24}},
        {"no rows", owner.get(), sized("resize", id, 90, std::nullopt), {80, 24}},
        {"zero columns", owner.get(), sized("resize", id, 0, 30), {80, 24}},
        {"unknown session", owner.get(), sized("resize", "00000000", 90, 30), {80, 24}},
        {"attached", owner.get(), sized("resize", id, 90, 30), {90, 30}},
        {"one column", owner.get(), sized("resize", id, 1, 30), {1, 30}},
    };
    // The number of window sizes recorded before any resize request is sent.
    size_t seen = pty->windowSizes(pid).size();
    for (const auto& c : cases) {
        c.from->send(c.message);
        // The sessions reply is taken as proof that the resize sent before it has been handled.
        c.from->send(TermMessage{"list"});
        c.from->expect("sessions");
        EXPECT_EQ(pty->windowSizes(pid).back(), c.after) << c.what;
    }
    // The unchanged size of the refused requests never reached the terminal.
    EXPECT_EQ(pty->windowSizes(pid).size(), seen + 2);
    // Repeating the current size of 1 by 30 adds no new entry.
    owner->send(sized("resize", id, 1, 30));
    owner->send(TermMessage{"list"});
    owner->expect("sessions");
    EXPECT_EQ(pty->windowSizes(pid).size(), seen + 2);
}

// Input from a client not attached, and input to an unknown session, are both dropped without a
// reply.
TEST_F(Protocol, InputOnlyFromAttachedClients) {
    auto owner = client();
    std::string id = create(*owner);
    pid_t pid = pidOf(id);
    auto stranger = client();
    stranger->sendInput(id, "stranger");
    stranger->sendInput("00000000", "nobody");
    owner->sendInput(id, "owner");
    // programReads(pid, 5) takes exactly five bytes, so any stranger byte reaching the program
    // first would show up here.
    EXPECT_EQ(programReads(pid, 5), "owner");
}

TEST_F(Protocol, OutputReachesEveryAttachedClientUntilItDetaches) {
    auto a = client();
    std::string id = create(*a);
    auto b = client();
    b->send(request("attach", id));
    b->expect("attached");
    pid_t pid = pidOf(id);
    programWrites(pid, "one\r\n");
    EXPECT_TRUE(a->waitForOutput(id, "one"));
    EXPECT_TRUE(b->waitForOutput(id, "one"));
    // The detach naming no session is dropped, and the list round trip ensures both detaches were
    // handled before "two" is written.
    b->send(request("detach", id));
    b->send(request("detach")); // names nothing: ignored
    b->send(TermMessage{"list"});
    b->expect("sessions");
    programWrites(pid, "two\r\n");
    EXPECT_TRUE(a->waitForOutput(id, "two"));
    // b hears nothing afterwards, not even an error for the detach that named nothing.
    EXPECT_TRUE(b->nothingWithin(200ms));
    EXPECT_EQ(clientsOf(*a, id), 1);
}

// A closed connection releases every session it was attached to; eventually() is needed because
// the host notices the close asynchronously.
TEST_F(Protocol, AClientLeavingLowersEveryCountItHeld) {
    auto keeper = client();
    std::string first = create(*keeper);
    std::string second = create(*keeper);
    auto leaving = client();
    for (const auto& id : {first, second}) {
        leaving->send(request("attach", id));
        leaving->expect("attached");
    }
    EXPECT_EQ(clientsOf(*keeper, first), 2);
    leaving.reset();
    EXPECT_TRUE(
        eventually([&] { return clientsOf(*keeper, first) == 1 && clientsOf(*keeper, second) == 1; }));
}

TEST_F(Protocol, KillHangsUpThenKillsWhatStayed) {
    auto c = client();
    // Kills a new session whose program dies only of `fatal`: its pid and the notice of its end,
    // waited for generously since on a loaded machine the grace and the end take their time.
    auto killNew = [&](std::set<int> fatal) {
        pty->setFatalSignals(std::move(fatal));
        std::string id = create(*c);
        pid_t pid = pidOf(id);
        c->send(request("kill", id));
        auto exited = c->expect("exited", 60s);
        EXPECT_TRUE(exited && exited->session == id);
        return std::make_pair(pid, exited);
    };

    // A program that dies only of SIGKILL gets the hangup first, then SIGKILL once the grace runs
    // out; its exit code is 128 + 9 = 137.
    auto [stubborn, stubbornEnd] = killNew({SIGKILL});
    ASSERT_TRUE(stubbornEnd);
    EXPECT_EQ(stubbornEnd->exitCode, 128 + SIGKILL);
    EXPECT_EQ(signalsTo(stubborn), (std::vector<int>{SIGHUP, SIGKILL}));
    // An ended session no longer appears in the list.
    EXPECT_TRUE(list(*c).empty());

    // This program dies of the hangup itself, so its exit never waits for the grace.
    auto [willing, willingEnd] = killNew({SIGHUP});
    ASSERT_TRUE(willingEnd);
    // A session killed later is killed after its own grace, and the host's timers run in the order
    // of their deadlines: once that one is gone, the grace of the willing one has run out too.
    auto [later, laterEnd] = killNew({SIGKILL});
    ASSERT_TRUE(laterEnd);
    EXPECT_EQ(signalsTo(later), (std::vector<int>{SIGHUP, SIGKILL}));
    // The willing program received only SIGHUP, although its grace had run out by now: no SIGKILL
    // follows a program that already ended.
    EXPECT_EQ(signalsTo(willing), std::vector<int>{SIGHUP});
}

TEST_F(Protocol, AProgramThatEndedIsNotKilledWhileItsLastOutputIsRead) {
    // The grace runs out while the host still reads what the ended program left (a fake terminal
    // never reports its end): its process id is free for another program by then.
    host->onQueue([&] { host->killGrace = 20ms; });
    pty->setFatalSignals({SIGHUP});
    auto c = client();
    std::string id = create(*c);
    pid_t pid = pidOf(id);
    c->send(request("kill", id));
    ASSERT_TRUE(c->expect("exited"));
    // Only the hangup reached that pid; no SIGKILL went to a process id that another program may
    // hold.
    EXPECT_EQ(signalsTo(pid), std::vector<int>{SIGHUP});
}

// Kill needs no attachment; unknown and absent ids get no reply at all, unlike attach.
TEST_F(Protocol, AnyClientMayKillAnySession) {
    auto owner = client();
    std::string id = create(*owner);
    auto stranger = client();
    stranger->send(request("kill", id));
    stranger->send(request("kill", "00000000"));
    stranger->send(request("kill"));
    // The exited notice goes to the attached owner, and the stranger, not attached, hears nothing.
    EXPECT_TRUE(owner->expect("exited"));
    EXPECT_TRUE(stranger->nothingWithin(200ms));
}

TEST_F(Protocol, RenameSetsAndClearsTheFixedTitle) {
    auto c = client();
    std::string id = create(*c);
    pid_t pid = pidOf(id);
    TermMessage rename = request("rename", id);
    rename.title = "build";
    c->send(rename);
    EXPECT_EQ(c->expect("title")->title, "build");

    programWrites(pid, "\x1b]2;vim\x07");
    // The program's own title change still produces a title message, but it carries the fixed
    // title.
    EXPECT_EQ(c->expect("title")->title, "build"); // the fixed title wins

    // A rename without a title gets no reply, so the next title message comes from the empty
    // rename, which clears the fixed title and brings back the program's last one.
    c->send(request("rename", id)); // no title: nothing
    rename.title = "";
    c->send(rename);
    EXPECT_EQ(c->expect("title")->title, "vim");
    EXPECT_EQ(list(*c).front().title, "vim");
}

// Operation names are case sensitive ("Hello" is not "hello"), and an empty op is unknown too; the
// error text is "unknown op " plus the op, with no session.
TEST_F(Protocol, UnknownOperationsAreErrors) {
    auto c = client();
    for (const char* op : {"Hello", "welmo.status", ""}) {
        c->send(TermMessage{op});
        auto error = c->expect("error");
        ASSERT_TRUE(error) << op;
        EXPECT_EQ(error->error, std::string("unknown op ") + op);
        EXPECT_FALSE(error->session);
    }
}

// The fake terminal reports another process as foreground, named vim; attach lists that name and
// sends SIGWINCH to its group, so withRedraws is true to count it.
TEST_F(Protocol, AttachAsksAForegroundProgramToRedraw) {
    auto c = client();
    std::string id = create(*c);
    pid_t pid = pidOf(id);
    pty->setForeground(pid, pid + 7);
    pty->setName(pid + 7, "vim");
    c->send(request("attach", id));
    auto attached = c->expect("attached");
    EXPECT_EQ(attached->sessions->front().foreground, "vim");
    EXPECT_TRUE(eventually([&] { return signalsTo(pid + 7, true) == std::vector<int>{SIGWINCH}; }));
}

TEST_F(Protocol, AClientThatStopsReadingIsDroppedAndTheSessionGoesOn) {
    // Longer than a loaded machine may hold the live reader's thread back, so only the client that
    // reads nothing at all is taken for stalled.
    host->onQueue([&] { host->clientStall = 20s; });
    auto reader = client("reader");
    std::string id = create(*reader);
    pid_t pid = pidOf(id);

    // A client that attaches and then never reads again.
    int stalled = ::socket(AF_UNIX, SOCK_STREAM, 0);
    auto address = welmo::makeUnixSocketAddress(socketPath());
    ASSERT_EQ(::connect(stalled, reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0);
    int small = 4096;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    TermMessage attach = request("attach", id);
    auto bytes = TermFrame::control(attach).encoded();
    ASSERT_EQ(::send(stalled, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    // A count of two confirms the raw client's attach was handled.
    ASSERT_TRUE(eventually([&] { return clientsOf(*reader, id) == 2; }));

    // 48 MiB in 1 MiB blocks, with a newline every 100 bytes.
    const size_t total = 48u << 20;
    std::string block(1 << 20, 'x');
    for (size_t i = 0; i < block.size(); i += 100) {
        block[i] = '\n';
    }
    for (size_t sent = 0; sent < total; sent += block.size()) {
        programWrites(pid, block);
    }
    // The reading client still gets every byte, so the stalled one does not hold the session back.
    EXPECT_TRUE(eventually([&] { return reader->outputSize(id) >= total; }, 4 * kPatience));
    // The host dropped the stalled connection, leaving only the reader, both as a host client and
    // in the session's count.
    EXPECT_TRUE(eventually([&] { return host->onQueue([&] { return host->clientCount(); }) == 1; }));
    EXPECT_EQ(clientsOf(*reader, id), 1);
    ::close(stalled);
}

TEST_F(Protocol, AReaderSlowerThanTheProgramIsKeptAndTheProgramSlowed) {
    // Neither reader may be taken for stalled while a loaded machine holds its thread back.
    host->onQueue([&] { host->clientStall = 10 * kPatience; });
    auto fast = client("fast");
    std::string id = create(*fast);
    pid_t pid = pidOf(id);

    int slow = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = welmo::makeUnixSocketAddress(socketPath());
    ASSERT_EQ(::connect(slow, reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0);
    auto attach = TermFrame::control(request("attach", id)).encoded();
    ASSERT_EQ(::send(slow, attach.data(), attach.size(), MSG_NOSIGNAL), ssize_t(attach.size()));
    ASSERT_TRUE(eventually([&] { return clientsOf(*fast, id) == 2; }));

    // More than the queue a connection may hold, read far more slowly than it is written, yet
    // read all the time.
    const size_t total = TermConnection::kMaxQueuedBytes + (8u << 20);
    std::atomic<size_t> received{0};
    std::atomic<bool> ended{false};
    // Every 5 ms a non-blocking recv of up to 64 KiB; frames are decoded and this session's output
    // bytes counted; the loop stops at total, at the deadline, or on end of stream, which marks
    // the host closing the connection.
    std::thread reader([&] {
        welmo::TermFrameReader frames;
        auto until = Steady::now() + 5 * kPatience;
        while (received < total && Steady::now() < until) {
            std::this_thread::sleep_for(5ms);
            uint8_t buf[65536];
            ssize_t n = ::recv(slow, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0) {
                ended = true;
                return;
            }
            if (n > 0) {
                for (const auto& frame : frames.feed(welmo::ByteView(buf, size_t(n)))) {
                    if (frame.kind == TermFrame::Kind::output && frame.session == id) {
                        received += frame.bytes.size();
                    }
                }
            }
        }
    });
    std::string block(1 << 20, 'x');
    for (size_t sent = 0; sent < total; sent += block.size()) {
        programWrites(pid, block);
    }
    reader.join();
    // The host never closed the slow connection.
    EXPECT_FALSE(ended);
    // The snapshot of the attach came first, then every byte the program wrote.
    EXPECT_GE(received, total);
    // Both clients are still attached, and the fast one got everything too.
    EXPECT_EQ(clientsOf(*fast, id), 2);
    EXPECT_TRUE(eventually([&] { return fast->outputSize(id) >= total; }));
    ::close(slow);
}

namespace {

// What the process holds. AddressSanitizer keeps freed memory back from reuse for a while, so
// there the resident size grows with every free: the allocator's own count of live bytes says it.
size_t residentBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    // statm's first two fields are the total and resident page counts; a missing file or a failed
    // parse gives 0.
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    // Resident pages times the page size.
    return size_t(resident) * size_t(::sysconf(_SC_PAGESIZE));
#endif
}

} // namespace

TEST_F(Protocol, ClientsThatCameAndWentLeaveLittleMemoryBehind) {
    // 300 clients at once, with a budget of 16 KiB each: 300 × 16384 = 4,915,200 bytes of growth
    // allowed.
    constexpr size_t kClients = 300;
    auto address = welmo::makeUnixSocketAddress(socketPath());
    auto hello = TermFrame::control(TermMessage{"hello"}).encoded();
    // Many at once, each greeted, so the host reads from every one of them.
    auto round = [&](size_t clients) {
        std::vector<int> peers;
        for (size_t i = 0; i < clients; ++i) {
            int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address), 0);
            ASSERT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), ssize_t(hello.size()));
            peers.push_back(fd);
        }
        for (int fd : peers) {
            char reply[256];
            pollfd p{fd, POLLIN, 0};
            // Waits up to kPatience milliseconds for a reply; any reply of at least one byte will
            // do.
            ASSERT_EQ(::poll(&p, 1, int(kPatience.count())), 1);
            ASSERT_GT(::read(fd, reply, sizeof reply), 0);
        }
        for (int fd : peers) {
            ::close(fd);
        }
        // The host has let go of every client before memory is measured.
        ASSERT_TRUE(eventually([&] { return host->onQueue([&] { return host->clientCount(); }) == 0; }));
    };
    // One first, so that what every client shares is in place.
    round(1);
    // Measured after the warm-up round, so only the 300 clients' share counts.
    size_t before = residentBytes();
    round(kClients);
    size_t after = residentBytes();
    // A whole read buffer per client would be 64 KiB each.
    EXPECT_LT(after, before + kClients * 16 * 1024) << (after - before) / kClients << " bytes per client";
}
