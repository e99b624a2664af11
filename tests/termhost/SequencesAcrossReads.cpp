// A title or a command mark that a program writes in two parts reaches the host in two reads; the
// host reads it whole, wherever the cut falls. A real shell writes each part when the test types
// a line, and the test types the second only once the host has passed the first on.

#include "RealHost.hpp"

#include <cstdio>
#include <mutex>

using namespace welmo;
using namespace welmo::hosttest;
using welmo::TermHost;
using welmo::TermMessage;

namespace {

// A session command that prints each line typed into it as a printf format (octal escapes), with
// the terminal's echo off so that nothing comes between the parts.
const char* const kPrintsTypedLines =
    "stty -echo; printf 'ready\\n'; while IFS= read -r line; do printf \"$line\"; done";

// Bytes as octal escapes of printf, so that no control reaches the terminal's line discipline.
std::string typed(std::string_view bytes) {
    std::string line;
    for (unsigned char c : bytes) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\%03o", unsigned(c));
        line += escape;
    }
    return line + "\r";
}

// Has the shell print `first`, waits until the client has it (so the host has read it), then has
// it print `second`.
bool printInTwoReads(TestClient& c, const std::string& session, const std::string& first,
                     const std::string& second) {
    c.sendInput(session, typed(first));
    if (!c.waitForOutput(session, first)) {
        return false;
    }
    c.sendInput(session, typed(second));
    return true;
}

std::string titleOfSession(TestClient& c, const std::string& id) {
    c.send(TermMessage{"list"});
    auto reply = c.expect("sessions");
    for (const auto& s : reply && reply->sessions ? *reply->sessions : std::vector<TermSessionInfo>{}) {
        if (s.id == id) {
            return s.title;
        }
    }
    return "(no such session)";
}

} // namespace

// The title a program sets in two reads is the session's title in the list, and the attached
// clients hear of it, for every cut of the sequence, with either ending.
TEST_F(RealHost, ATitleSplitAcrossReadsIsTheSessionsTitle) {
    SKIP_WITHOUT_A_LOGIN_SHELL();
    auto host = startHost();
    ASSERT_TRUE(waitForSocket()) << file("host.log");
    auto c = client();
    std::string id = createRunning(*c, kPrintsTypedLines);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(c->waitForOutput(id, "ready"));

    int n = 0;
    for (std::string end : {"\x07", "\x1b\\"}) {
        for (std::string kind : {"0", "2"}) {
            const std::string probe = "\x1b]" + kind + ";split 00" + end;
            for (size_t cut = 1; cut < probe.size(); ++cut) {
                char title[32];
                std::snprintf(title, sizeof title, "split %02d", ++n % 100);
                std::string sequence = "\x1b]" + kind + ";" + title + end;
                // A marker before the first part tells this case's first part from the last one's.
                std::string marker = "<" + std::to_string(n) + ">";
                SCOPED_TRACE(testing::Message() << "OSC " << kind << " cut at " << cut);
                ASSERT_TRUE(printInTwoReads(*c, id, marker + sequence.substr(0, cut), sequence.substr(cut)));
                auto notice = c->expect("title");
                ASSERT_TRUE(notice) << "no title notice";
                EXPECT_EQ(notice->session, id);
                EXPECT_EQ(notice->title, title);
                EXPECT_EQ(titleOfSession(*c, id), title);
            }
        }
    }
}

namespace {

// A host in this process running real programs, with the finished commands it reports.
struct MarksAcrossReads : HostFixture {
    std::mutex mutex;
    std::vector<TermHost::CommandFinished> finished;

    MarksAcrossReads() : HostFixture(false) {
        // The shell reads its startup files from this home, never the tester's.
        environment.set("HOME", home());
        host->shell = "/bin/sh";
        host->onCommandFinished = [this](const TermHost::CommandFinished& f) {
            std::lock_guard lock(mutex);
            finished.push_back(f);
        };
        host->start();
    }
    size_t reported() {
        std::lock_guard lock(mutex);
        return finished.size();
    }
    TermHost::CommandFinished report(size_t i) {
        std::lock_guard lock(mutex);
        return finished.at(i);
    }
};

} // namespace

// A command's start and end marks, each cut at every byte between two reads, still make one
// finished command with its text and exit code.
TEST(MarksAcrossReads, ACommandMarkCutAnywhereIsRead) {
    MarksAcrossReads f;
    auto c = f.client();
    TermMessage create{"create"};
    create.command = kPrintsTypedLines;
    std::string id = f.create(*c, create);
    ASSERT_TRUE(c->waitForOutput(id, "ready"));

    const std::string probe = "\x1b]133;C;cmdline_url=make%20t00\x07out\x1b]133;D;00\x07";
    for (size_t cut = 1; cut < probe.size(); ++cut) {
        char number[8];
        std::snprintf(number, sizeof number, "%02zu", cut % 100);
        std::string marks =
            "\x1b]133;C;cmdline_url=make%20t" + std::string(number) + "\x07out\x1b]133;D;" + number + "\x07";
        std::string marker = "<" + std::to_string(cut) + ">";
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        size_t before = f.reported();
        ASSERT_TRUE(printInTwoReads(*c, id, marker + marks.substr(0, cut), marks.substr(cut)));
        ASSERT_TRUE(eventually([&] { return f.reported() > before; })) << "no finished command";
        auto report = f.report(before);
        EXPECT_EQ(report.command, "make t" + std::string(number));
        EXPECT_EQ(report.exitCode, int(cut % 100));
        EXPECT_EQ(report.session, id);
    }
}
