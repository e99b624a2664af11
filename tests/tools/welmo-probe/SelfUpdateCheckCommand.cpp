// welmo-probe self-update-check FEED-URL: the release a feed names when it is newer than the given
// version and build (both "0" unless given), as store JSON; or the failure.

#include "Commands.hpp"
#include "core/apps/SelfUpdate.hpp"
#include "core/common/Json.hpp"
#include "platform/Http.hpp"

#include <cstdio>
#include <optional>

namespace welmo::probe {

int selfUpdateCheck(const Args& args, const Streams& io) {
    cli::Arguments a(
        args,
        {{"--version", cli::Option::value}, {"--build", cli::Option::value}, {"--ca", cli::Option::value}});
    std::string feed = a.positional(1, 1, "FEED-URL")[0];
    // The feed's host is the release host the archive address must name.
    auto settings = std::make_shared<SelfUpdate::Settings>(SelfUpdate::builtInSettings());
    settings->feedURL = feed;
    platform::ScopedOverride useFeed(SelfUpdate::settingsSlot(), settings);
    std::optional<platform::ScopedOverride<const platform::Http>> trust;
    if (auto ca = a.value("--ca")) {
        trust.emplace(platform::httpSlot(), platform::makeLinuxHttp({*ca}));
    }
    try {
        auto release = SelfUpdate::check(a.value("--version").value_or("0"), a.value("--build").value_or("0"),
                                         AppUpdates::defaultFetch);
        if (!release) {
            std::fprintf(io.out, "no newer release\n");
            return 0;
        }
        std::fprintf(io.out, "%s\n", json::encode(*release).value_or("{}").c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(io.err, "error: %s\n", e.what());
        return 1;
    }
}

} // namespace welmo::probe
