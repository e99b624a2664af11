#include "Command.hpp"
#include "term/mirror/ScreenMirror.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <unistd.h>

using welmo::term::ScreenMirror;

namespace welmo::termctl {
namespace {

std::optional<long> number(const std::string& text) {
    long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < 0) {
        return std::nullopt;
    }
    return v;
}

int usage(const std::string& why) {
    std::cerr << "termctl mirror: " << why << "\nusage: termctl mirror COLSxROWS [--max N] [--chunk K]\n";
    return 2;
}

std::string readAll(int fd) {
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, size_t(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    return data;
}

} // namespace

int mirrorCommand(const Args& args) {
    if (args.empty()) {
        return usage("no size given");
    }
    size_t x = args[0].find('x');
    auto cols = x == std::string::npos ? std::nullopt : number(args[0].substr(0, x));
    auto rows = x == std::string::npos ? std::nullopt : number(args[0].substr(x + 1));
    if (!cols || !rows || *cols < 1 || *rows < 1) {
        return usage("bad size \"" + args[0] + "\"");
    }
    long max = 1000;
    long chunk = 0;
    for (size_t i = 1; i < args.size(); i += 2) {
        long value = -1;
        if (i + 1 < args.size()) {
            value = number(args[i + 1]).value_or(-1);
        }
        if (args[i] == "--max" && value >= 0) {
            max = value;
        } else if (args[i] == "--chunk" && value > 0) {
            chunk = value;
        } else {
            return usage("bad argument \"" + args[i] + "\"");
        }
    }
    ScreenMirror mirror(int(*cols), int(*rows), 2000);
    std::string input = readAll(STDIN_FILENO);
    size_t step = chunk > 0 ? size_t(chunk) : std::max<size_t>(input.size(), 1);
    for (size_t at = 0; at < input.size(); at += step) {
        mirror.terminal->feed(std::string_view(input).substr(at, step));
    }
    std::string out = mirror.snapshot(size_t(max));
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace welmo::termctl
