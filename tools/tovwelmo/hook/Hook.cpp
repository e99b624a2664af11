// `tovwelmo hook`: what the AI tool's hooks run. It tells the session the machine's load from the
// status file alone, and whatever happens it ends at once with status 0: a hook that fails or
// hangs would stand in the AI tool's way (for some events status 2 even blocks the tool use).

#include "tools/tovwelmo/hook/Hook.hpp"

#include "core/common/Json.hpp"
#include "core/compact/CompactStatus.hpp"
#include "core/store/StatusFile.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

namespace welmo::tovwelmo {

namespace {

constexpr double kFreshStatus = 20.0; // the application writes every 3 s
// The event holds the prompt too; more than this is no event of a hook.
constexpr size_t kEventLimit = size_t(16) << 20;

using Clock = std::chrono::steady_clock;

struct Event {
    std::string text;
    bool whole = false; // the input ended: nothing more was coming
};

// The event text, read until its end, the limit or the deadline: a hook run with its standard
// input left open must not wait for it.
Event readEvent(int in, Clock::time_point deadline) {
    Event event;
    std::string& text = event.text;
    char buffer[65536];
    while (text.size() < kEventLimit) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            break;
        }
        pollfd p{in, POLLIN, 0};
        int ready = ::poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n == 0) {
            event.whole = true;
        }
        if (n <= 0) {
            break;
        }
        text.append(buffer, size_t(n));
    }
    return event;
}

// All a signal handler may safely do here: nothing was printed, and nothing is left to clean up.
void endNow(int) {
    ::_exit(0);
}

// Ends the process with status 0 when it is still alive after `after`, unless destroyed first.
class EndAt {
  public:
    explicit EndAt(std::chrono::microseconds after) {
        struct sigaction action {};
        action.sa_handler = endNow;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGALRM, &action, &previous_);
        itimerval timer{};
        timer.it_value.tv_sec = time_t(after.count() / 1000000);
        timer.it_value.tv_usec = suseconds_t(after.count() % 1000000);
        ::setitimer(ITIMER_REAL, &timer, nullptr);
    }
    ~EndAt() {
        itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        ::sigaction(SIGALRM, &previous_, nullptr);
    }
    EndAt(const EndAt&) = delete;
    EndAt& operator=(const EndAt&) = delete;

  private:
    struct sigaction previous_ {};
};

// Nothing but space: with an input that ended there, the hook typed by hand, whose person asked for
// the load.
bool blank(std::string_view event) {
    return event.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

bool asksForTheLine(std::string_view event) {
    auto parsed = welmo::json::parse(event);
    if (!parsed || !parsed->is_object()) {
        return false;
    }
    auto name = parsed->find("hook_event_name");
    return name != parsed->end() && (*name == "SessionStart" || *name == "UserPromptSubmit");
}

std::optional<std::string> loadLine(const HookSources& sources) {
    auto snapshot = sources.readStatus();
    if (!snapshot) {
        return std::nullopt;
    }
    return Compact::terminalText(Compact::statusLine(*snapshot));
}

} // namespace

HookSources HookSources::machine() {
    return {[] { return WelmoStore::readStatus(kFreshStatus); }};
}

std::optional<std::string> hookAnswer(std::string_view event, const HookSources& sources) {
    if (!asksForTheLine(event)) {
        return std::nullopt;
    }
    return loadLine(sources);
}

int hook(int in, const HookSources& sources, const cli::Streams& io, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    // Half the time for the event, so that an input left open still leaves time for the answer. A
    // terminal brings no event: a person typed the command and waits for the line. An input still
    // open at the deadline with nothing on it is an AI tool's event that came late: that gets nothing.
    Event read = ::isatty(in) ? Event{{}, true} : readEvent(in, start + limit / 2);
    const bool noEvent = read.whole && blank(read.text);
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(start + limit - Clock::now());
    if (left.count() <= 0) {
        return 0;
    }
    std::optional<std::string> text;
    {
        // The status read may sit in a stuck file system: the process ends in it at the deadline.
        EndAt deadline(left);
        try {
            text = noEvent ? loadLine(sources) : hookAnswer(read.text, sources);
        } catch (...) {
        }
    }
    if (text) {
        std::string line = *text + "\n";
        std::fwrite(line.data(), 1, line.size(), io.out);
    } else if (noEvent) {
        // A person gets a word where an AI tool gets nothing.
        std::fprintf(io.err,
                     "tovwelmo: no load to show: Tovik Welmo has not written its status in the last %d s\n",
                     int(kFreshStatus));
    }
    return 0;
}

} // namespace welmo::tovwelmo
