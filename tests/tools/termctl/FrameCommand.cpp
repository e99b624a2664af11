#include "Command.hpp"
#include "FrameLine.hpp"

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace termctl {
namespace {

int usage(const std::string& why) {
    std::cerr << "error: " << why << "\nusage: termctl " << kFrameUsage << "\n";
    return 2;
}

int encode(const Args& args) {
    welmo::TermFrame frame;
    if (args.size() == 2 && args[0] == "control") {
        auto message = welmo::decodeMessage(args[1]);
        if (!message) {
            return usage("not a control message: " + args[1]);
        }
        frame = welmo::TermFrame::control(*message);
    } else if (args.size() == 3 && (args[0] == "input" || args[0] == "output")) {
        auto data = unescaped(args[2]);
        if (!data) {
            return usage("bad escape in \"" + args[2] + "\"");
        }
        welmo::Bytes bytes(data->begin(), data->end());
        frame = args[0] == "input" ? welmo::TermFrame::input(args[1], bytes)
                                   : welmo::TermFrame::output(args[1], bytes);
    } else {
        return usage("encode takes control JSON, or input|output SESSION DATA");
    }
    welmo::Bytes wire;
    if (!frame.appendWireUnits(wire)) {
        std::cerr << "error: the message is larger than a frame may be\n";
        return 1;
    }
    std::fwrite(wire.data(), 1, wire.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int decode() {
    welmo::TermFrameReader reader;
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (const auto& frame : reader.feed(welmo::ByteView(buf, size_t(n)))) {
            std::printf("%s\n", frameLine(frame).c_str());
        }
        if (reader.failed) {
            std::fflush(stdout);
            std::cerr << "error: broken frame stream (a length of 0 or over 8 MiB)\n";
            return 1;
        }
    }
    std::fflush(stdout);
    if (!reader.buffer.empty()) {
        std::cerr << "error: " << reader.buffer.size() << " bytes of an unfinished frame\n";
        return 1;
    }
    return 0;
}

} // namespace

const char* const kFrameUsage =
    "frame encode control JSON | frame encode input|output SESSION DATA | frame decode";

int frameCommand(const Args& args) {
    if (!args.empty() && args[0] == "encode") {
        return encode(Args(args.begin() + 1, args.end()));
    }
    if (args.size() == 1 && args[0] == "decode") {
        return decode();
    }
    return usage("frame takes encode or decode");
}

} // namespace termctl
