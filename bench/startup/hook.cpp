// `tovwelmo hook` as the tool's own small program runs it, with the status file read one of two
// ways: `store` by the store's reader (straight from the text where it is sure, else through the
// tree), `tree` by the tree's reader alone. Linked as that program is, so that bench-startup weighs
// the quick reader through the start an AI tool makes on every prompt.
//
//   bench-startup-hook store|tree < EVENT

#include "tools/tovwelmo/hook/Hook.hpp"

#include "core/common/Json.hpp"
#include "core/store/StatusFile.hpp"
#include "core/store/WelmoStore.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace welmo;

namespace {

constexpr double kFreshStatus = 20.0; // as the tool's

std::optional<WelmoSnapshot> throughTheTree() {
    auto bytes = WelmoStore::readBytes(WelmoStore::path("status.json"), WelmoStore::kStatusLimit);
    auto snapshot = bytes ? json::decode<WelmoSnapshot>(*bytes) : std::nullopt;
    if (!snapshot) {
        return std::nullopt;
    }
    return WelmoStore::judgeDecoded(std::move(*snapshot), kFreshStatus, welmo::Clock::now());
}

} // namespace

int main(int argc, char** argv) {
    const bool tree = argc == 2 && std::strcmp(argv[1], "tree") == 0;
    if (argc != 2 || (!tree && std::strcmp(argv[1], "store") != 0)) {
        std::fprintf(stderr, "usage: bench-startup-hook store|tree < EVENT\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const tovwelmo::HookSources sources =
        tree ? tovwelmo::HookSources{throughTheTree} : tovwelmo::HookSources::machine();
    tovwelmo::hook(STDIN_FILENO, sources, {stdout, stderr}, tovwelmo::kHookLimit);
    std::fflush(stdout);
    ::_exit(0);
}
