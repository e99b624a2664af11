// welmo-peer: a device that reaches a machine's gateway as a phone would. It presents the pairing
// link's code (or, with --key, a key paired before), sends one request and prints the answer, or
// the reason the channel closed. The options may stand before or after the command.
#include "PeerSession.hpp"
#include "RemoteCore/RemoteOp.hpp"
#include "tools/common/CommandTable.hpp"

#include <cmath>
#include <cstdio>

using namespace welmo;
using namespace welmo::peer;

namespace {

// Takes no positionals. The cpu fraction is printed as a percentage, so 0.25 shows as "25%".
// Memory and disk are rounded to whole GiB, so 7.6 shows as 8.
int statusCommand(const cli::Args& args, const cli::Streams& io) {
    auto settings = Settings::read(args, 0, 0);
    auto answer = exchange(settings, RemoteOp::bare(RemoteOp::status), std::string(RemoteOp::status), io);
    if (!answer) {
        return 1;
    }
    // An answer that does not decode as a status ends with status 1.
    auto status = RemoteOp::decode<RemoteStatus>(*answer);
    if (!status) {
        std::fprintf(io.err, "error: the answer holds no status\n");
        return 1;
    }
    std::fprintf(io.out, "mac: %s\nlevel: %s\n", status->macName.c_str(), status->level.c_str());
    std::fprintf(io.out, "cpu: %.0f%% of %lld cores\n", status->cpu * 100,
                 static_cast<long long>(status->cores));
    std::fprintf(io.out, "memory: %lld of %lld GiB\n", std::llround(status->memoryUsed),
                 std::llround(status->memoryTotal));
    std::fprintf(io.out, "disk: %lld of %lld GiB free\n", std::llround(status->diskFree),
                 std::llround(status->diskTotal));
    std::fprintf(io.out, "apps: %zu\n", status->apps.size());
    for (const auto& app : status->apps) {
        std::fprintf(io.out, "  %s pid %d %.1f%% %lld MiB\n", app.name.c_str(), app.pid, app.cpu,
                     static_cast<long long>(app.memoryMB));
    }
    std::fprintf(io.out, "ai tasks: %zu\n", status->aiTasks.size());
    return 0;
}

// DATA, when given, is set as the request's data text as it stands.
int opCommand(const cli::Args& args, const cli::Streams& io) {
    auto settings = Settings::read(args, 1, 2, "OP");
    TermMessage request = RemoteOp::bare(settings.positional[0]);
    if (settings.positional.size() > 1) {
        request.data = settings.positional[1];
    }
    // Answers come under the request's name, or as "error".
    auto answer = exchange(settings, request, request.op, io);
    if (!answer) {
        return 1;
    }
    // An answer that does not encode prints an empty line and still exits 0.
    std::fprintf(io.out, "%s\n", encodeMessage(*answer).value_or("").c_str());
    return 0;
}

// Sends a message carrying only the op named OP and waits for one named ANSWER, or for "error".
int controlCommand(const cli::Args& args, const cli::Streams& io) {
    auto settings = Settings::read(args, 2, 2, "OP");
    auto answer = exchange(settings, TermMessage{settings.positional[0]}, settings.positional[1], io);
    if (!answer) {
        return 1;
    }
    std::fprintf(io.out, "%s\n", encodeMessage(*answer).value_or("").c_str());
    return 0;
}

int echoCommand(const cli::Args& args, const cli::Streams& io) {
    auto settings = Settings::read(args, 1, 1, "TEXT");
    return echoThroughSession(settings, settings.positional[0], io) ? 0 : 1;
}

} // namespace

// The shared option syntax is reused in every usage line except watch's, which takes no --tcp.
int main(int argc, char** argv) {
    const std::string options = "--link LINK (--tcp HOST:PORT | --relay BASE) [--key FILE] [--timeout S]";
    const cli::Tool tool{
        "welmo-peer",
        "",
        {
            {"status", options, "pair or connect, ask for the status and print it", statusCommand},
            {"op", options + " OP [DATA]", "send one operation (DATA: its JSON payload) and print the answer",
             opCommand},
            {"control", options + " OP ANSWER", "send a control message to the host and print its ANSWER",
             controlCommand},
            {"watch", "--link LINK [--relay BASE] [--key FILE] [--timeout S]",
             "follow the machine as the application does (TOVIK_PEER_RELAY=1: through the relay only) and "
             "print each change of state and every status",
             watchCommand},
            {"echo", options + " TEXT",
             "start a session running cat, type TEXT and wait until the session shows it", echoCommand},
        },
    };
    // The reordered vector is a temporary that lives until runMain returns, so its data() stays
    // valid for the whole run.
    return cli::runMain(tool, argc, commandFirst(argc, argv).data());
}
