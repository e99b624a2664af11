// remotectl: a test program that works the remote-access folder from a process of its own. With
// --wait it reads its standard input to the end before it starts, so a test can let two of them go
// at the same moment by closing their inputs.
#include "RemoteCore/RemoteHello.hpp"
#include "core/common/Base64.hpp"
#include "term/gateway/PushNotifier.hpp"
#include "term/gateway/RemoteIdentity.hpp"
#include "tools/common/CommandTable.hpp"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <unistd.h>

using namespace welmo;

namespace {

// The folder and the positional arguments after it; waits for the go when asked.
std::vector<std::string> prepare(const cli::Args& args, size_t count, std::string_view what) {
    cli::Arguments a(args, {{"--wait"}});
    auto positional = a.positional(count + 1, count + 1, what);
    RemoteIdentity::setDirectoryOverride(positional[0]);
    if (a.flag("--wait")) {
        char buf[64];
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n > 0 || (n < 0 && errno == EINTR)) {
                continue;
            }
            break;
        }
    }
    return {positional.begin() + 1, positional.end()};
}

int admitCommand(const cli::Args& args, const cli::Streams& io) {
    auto rest = prepare(args, 2, "DIR");
    auto key = base64URLDecoded(rest[0]);
    if (!key) {
        throw cli::UsageError("KEY is not base64url");
    }
    std::optional<std::string> code;
    if (rest[1] != "-") {
        code = rest[1];
    }
    bool admitted = RemoteIdentity::authorize(*key, RemoteHello::make("racer", std::nullopt, code));
    std::fprintf(io.out, "%s\n", admitted ? "admitted" : "refused");
    return 0;
}

int revokeCommand(const cli::Args& args, const cli::Streams&) {
    auto rest = prepare(args, 1, "DIR");
    RemoteIdentity::removeDevice(rest[0]);
    return 0;
}

int unregisterCommand(const cli::Args& args, const cli::Streams&) {
    auto rest = prepare(args, 1, "DIR");
    PushNotifier::remove(rest[0]);
    return 0;
}

int identityCommand(const cli::Args& args, const cli::Streams& io) {
    prepare(args, 0, "DIR");
    auto key = RemoteIdentity::identityKey().publicKey();
    auto viewer = RemoteIdentity::viewerKey().publicKey();
    // The token itself is never shown, even here: a fingerprint tells two apart.
    std::fprintf(io.out, "%s\n%s\n%s\n%zx\n", base64URLEncoded(key).c_str(), base64URLEncoded(viewer).c_str(),
                 RemoteIdentity::macID().c_str(), std::hash<std::string>{}(RemoteIdentity::relayToken()));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const cli::Tool tool{
        "remotectl",
        "",
        {
            {"admit", "[--wait] DIR KEY CODE|-",
             "authorize a peer key (base64url), print admitted or refused", admitCommand},
            {"revoke", "[--wait] DIR ID", "unpair a device", revokeCommand},
            {"unregister", "[--wait] DIR ID", "forget a device's push registration", unregisterCommand},
            {"identity", "[--wait] DIR",
             "print the identity and viewer public keys, the Mac id and the token's fingerprint",
             identityCommand},
        },
    };
    return cli::runMain(tool, argc, argv);
}
