/*
 * Feeds standard input into a ScreenMirror of the given size and prints its snapshot. --chunk
 * splits the input into pieces of that many bytes, so sequences can be cut across feeds; --max is
 * passed to snapshot as its limit, 1000 by default.
 */
#include "Commands.hpp"
#include "term/mirror/ScreenMirror.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <unistd.h>

using welmo::term::ScreenMirror;

namespace welmo::termctl {
namespace {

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

int mirrorCommand(const cli::Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {{"--max", cli::Option::value}, {"--chunk", cli::Option::value}});
    std::string size = a.positional(1, 1, "COLSxROWS")[0];
    // "80x24" gives 80 columns and 24 rows. A missing x, a value below 1 or one above INT_MAX is
    // refused.
    size_t x = size.find('x');
    auto cols = x == std::string::npos ? std::nullopt : cli::parseInteger(size.substr(0, x));
    auto rows = x == std::string::npos ? std::nullopt : cli::parseInteger(size.substr(x + 1));
    if (!cols || !rows || *cols < 1 || *rows < 1 || *cols > INT_MAX || *rows > INT_MAX) {
        throw cli::UsageError("bad size \"" + size + "\"");
    }
    int64_t max = a.integer("--max", 0).value_or(1000);
    int64_t chunk = a.integer("--chunk", 1).value_or(0);
    ScreenMirror mirror(int(*cols), int(*rows), 2000);
    std::string input = readAll(STDIN_FILENO);
    // Without --chunk the whole input is one piece; the floor of 1 keeps the step from being zero
    // on empty input. With 10 bytes and --chunk 4, the pieces are 4, 4 and 2 bytes.
    size_t step = chunk > 0 ? size_t(chunk) : std::max<size_t>(input.size(), 1);
    for (size_t at = 0; at < input.size(); at += step) {
        mirror.terminal->feed(std::string_view(input).substr(at, step));
    }
    std::string out = mirror.snapshot(size_t(max));
    std::fwrite(out.data(), 1, out.size(), io.out);
    return std::fflush(io.out) == 0 ? 0 : 1;
}

} // namespace welmo::termctl
