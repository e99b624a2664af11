/*
 * Converts between frames and their wire bytes. encode builds one control, input or output frame
 * from its arguments and writes its wire form to standard output. decode feeds standard input
 * through a TermFrameReader and prints one frameLine per frame. frameCommand picks the direction
 * from the first word.
 */
#include "Commands.hpp"
#include "FrameLine.hpp"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace welmo::termctl {
namespace {

int encode(const std::vector<std::string>& args, const cli::Streams& io) {
    TermFrame frame;
    // With no arguments the kind stays empty and falls through to the usage error below.
    std::string kind =
        args.empty() ? "" : cli::choiceArgument(args[0], "KIND", {"control", "input", "output"});
    // control takes exactly one JSON argument; input and output take a session and escaped data,
    // as in: input s1 "ls\n".
    if (kind == "control" && args.size() == 2) {
        auto message = decodeMessage(args[1]);
        if (!message) {
            throw cli::UsageError("not a control message: " + args[1]);
        }
        frame = TermFrame::control(*message);
    } else if ((kind == "input" || kind == "output") && args.size() == 3) {
        auto data = unescaped(args[2]);
        if (!data) {
            throw cli::UsageError("bad escape in \"" + args[2] + "\"");
        }
        Bytes bytes(data->begin(), data->end());
        frame = kind == "input" ? TermFrame::input(args[1], bytes) : TermFrame::output(args[1], bytes);
    } else {
        throw cli::UsageError("encode takes control JSON, or input|output SESSION DATA");
    }
    Bytes wire;
    // A frame too large for the wire is refused and nothing is written.
    if (!frame.appendWireUnits(wire)) {
        std::fprintf(io.err, "error: the message is larger than a frame may be\n");
        return 1;
    }
    std::fwrite(wire.data(), 1, wire.size(), io.out);
    return std::fflush(io.out) == 0 ? 0 : 1;
}

int decode(const cli::Streams& io) {
    TermFrameReader reader;
    uint8_t buf[65536];
    for (;;) {
        // Interrupted reads are retried; end of input or any other error ends the loop.
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (const auto& frame : reader.feed(ByteView(buf, size_t(n)))) {
            std::fprintf(io.out, "%s\n", frameLine(frame).c_str());
        }
        // Frames decoded before the bad length have already been printed and are flushed before
        // the error, so the output keeps them.
        if (reader.failed) {
            std::fflush(io.out);
            std::fprintf(io.err, "error: broken frame stream (a length of 0 or over 8 MiB)\n");
            return 1;
        }
    }
    std::fflush(io.out);
    // A partial frame left at end of input is reported with its byte count.
    if (reader.unfinished() != 0) {
        std::fprintf(io.err, "error: %zu bytes of an unfinished frame\n", reader.unfinished());
        return 1;
    }
    return 0;
}

} // namespace

int frameCommand(const cli::Args& args, const cli::Streams& io) {
    auto words = cli::Arguments(args, {}).positional(1, cli::Arguments::many, "encode|decode");
    std::string what = cli::choiceArgument(words[0], "the first argument", {"encode", "decode"});
    if (what == "decode") {
        if (words.size() != 1) {
            throw cli::UsageError("decode takes no more arguments");
        }
        return decode(io);
    }
    // Everything after "encode" is handed to encode.
    return encode(std::vector<std::string>(words.begin() + 1, words.end()), io);
}

} // namespace welmo::termctl
