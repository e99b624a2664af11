#include "tools/tovwelmo/hook/FreshStatus.hpp"

#include "core/common/Numbers.hpp"
#include "core/compact/CompactDiskUsage.hpp"
#include "core/compact/CompactStatus.hpp"
#include "core/monitor/CommandLineText.hpp"
#include "core/monitor/Sampler.hpp"
#include "core/monitor/Session.hpp"
#include "core/store/StatusFile.hpp"
#include "core/store/WelmoStore.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/time.h>
#include <unistd.h>

namespace welmo::tovwelmo {

namespace {

constexpr double kFreshStatus = 20.0; // as the full tool's
constexpr int kMostTop = 1000;
// The full tool's limit beyond the interval: one table read and the rest of a sample.
constexpr double kSampleOverhead = Sampler::kTableDeadline + 0.5;

struct Request {
    bool line = false;
    bool pretty = false;
    int top = 10;
    double interval = 1.0;
};

bool digits(std::string_view s) {
    return !s.empty() && s.size() <= 6 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only the plain forms; whatever else the full tool reads (or refuses) is left to it.
std::optional<Request> parse(int argc, char** argv) {
    Request r;
    bool seen[4] = {};
    for (int i = 0; i < argc; ++i) {
        std::string_view word = argv[i];
        const bool hasValue = i + 1 < argc;
        if (word == "--line" && !seen[0]) {
            seen[0] = r.line = true;
        } else if (word == "--pretty" && !seen[1]) {
            seen[1] = r.pretty = true;
        } else if (word == "--top" && !seen[2] && hasValue && digits(argv[i + 1])) {
            r.top = std::atoi(argv[++i]);
            seen[2] = true;
            if (r.top > kMostTop) {
                return std::nullopt;
            }
        } else if (word == "--interval" && !seen[3] && hasValue) {
            std::string_view value = argv[++i];
            auto dot = value.find('.');
            if (!digits(value.substr(0, dot)) ||
                (dot != std::string_view::npos && !digits(value.substr(dot + 1)))) {
                return std::nullopt;
            }
            r.interval = std::strtod(argv[i], nullptr);
            seen[3] = true;
            if (r.interval > 60) {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    return r;
}

// A command cut where no Unicode rules are needed; every entry shown is checked for it beforehand.
std::string cutWithoutBreaks(const std::string& text, size_t characters) {
    size_t end = welmo::charactersEndWithoutBreaks(text, characters).value_or(text.size());
    return end >= text.size() ? text : text.substr(0, end) + "\xE2\x80\xA6";
}

bool cutsWithoutBreaks(const WelmoSnapshot& s, int top) {
    for (const auto* list : {&s.processes, &s.aiTasks}) {
        for (size_t i = 0; i < list->size() && i < size_t(std::max(top, 0)); ++i) {
            const std::string& command = (*list)[i].arguments;
            if (!command.empty() &&
                !welmo::charactersEndWithoutBreaks(command, Compact::kCommandCharacters)) {
                return false;
            }
        }
    }
    return true;
}

// What the process waits for when the limit comes: the message is written as it stands then.
const std::string* volatile gWaiting = nullptr;

void tooLate(int) {
    if (const std::string* message = gWaiting) {
        (void)!::write(STDERR_FILENO, message->data(), message->size());
    }
    ::_exit(1);
}

// The answer in one write where the stream has a file: the standard library's buffer would be
// set up for it alone.
void writeWhole(std::string_view text, FILE* out) {
    const int fd = ::fileno(out);
    if (fd < 0 || std::fflush(out) != 0) {
        std::fwrite(text.data(), 1, text.size(), out);
        return;
    }
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return; // as fwrite's failure was: the exit status is the answer's, not the pipe's
        }
        text.remove_prefix(size_t(n));
    }
}

} // namespace

std::optional<int> freshStatus(int argc, char** argv, FILE* out) {
    auto request = parse(argc, argv);
    if (!request || WelmoStore::folderProblem()) {
        return std::nullopt;
    }
    const double limit = std::max(request->interval, 0.1) + kSampleOverhead;
    auto message = [&](const std::string& what, bool processes) {
        return "tovwelmo: no answer within " + welmo::formatFixed(limit, 1) +
               " s: " + Compact::terminalText(what) + " did not answer" +
               (processes ? " (processes stuck in the kernel?)" : "") + "\n";
    };
    const std::string statusFile = message("the status file " + WelmoStore::path("status.json"), false);
    const std::string agent = message("the search for the calling agent", true);
    gWaiting = &statusFile;
    struct sigaction action {};
    action.sa_handler = tooLate;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    itimerval timer{};
    timer.it_value.tv_sec = time_t(limit);
    timer.it_value.tv_usec = suseconds_t((limit - double(time_t(limit))) * 1e6);
    ::setitimer(ITIMER_REAL, &timer, nullptr);

    auto snapshot = WelmoStore::readStatus(kFreshStatus);
    std::optional<std::string> text;
    if (snapshot && request->line) {
        text = Compact::terminalText(Compact::statusLine(*snapshot));
    } else if (snapshot && cutsWithoutBreaks(*snapshot, request->top)) {
        // The caller's agent from its ancestors. A command whose cut takes the Unicode rules (which
        // this program does not carry), here or in an ancestor's, leaves the answer to the full tool.
        gWaiting = &agent;
        auto walk = Session::walkAncestors(WelmoConfig::load(), int32_t(::getpid()), *platform::processInfo(),
                                           welmo::joinArgumentsWithoutBreaks);
        if (!walk.undecided) {
            const auto now = welmo::Clock::now();
            text =
                request->pretty
                    ? Compact::jsonText(Compact::status(*snapshot, request->top, walk.agent,
                                                        Compact::freeSpaceHistory(), now, cutWithoutBreaks),
                                        true)
                    : Compact::statusText(*snapshot, request->top, walk.agent, Compact::freeSpaceHistory(),
                                          now, cutWithoutBreaks);
        }
    }
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    gWaiting = nullptr;
    if (!text) {
        return std::nullopt;
    }
    text->push_back('\n');
    writeWhole(*text, out);
    return 0;
}

} // namespace welmo::tovwelmo
