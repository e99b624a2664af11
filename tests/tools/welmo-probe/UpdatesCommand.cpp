// welmo-probe updates: the update check of the installed programs, as store JSON. The application's
// own release is checked too when its version or build is given; the App Store address, the
// release feed and a certificate authority to trust may be replaced for a test's own server.

#include "Commands.hpp"
#include "core/apps/AppUpdates.hpp"
#include "core/apps/InstalledPrograms.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/store/StoreJson.hpp"
#include "platform/Http.hpp"

#include <optional>

namespace welmo::probe {

int updates(const Args& args, const Streams& io) {
    cli::Arguments a(args, {{"--version", cli::Option::value},
                            {"--build", cli::Option::value},
                            {"--app", cli::Option::value},
                            {"--lookup", cli::Option::value},
                            {"--feed", cli::Option::value},
                            {"--ca", cli::Option::value}});
    a.positional(0, 0);
    std::optional<platform::ScopedOverride<const AppUpdates::Settings>> lookup;
    if (auto endpoint = a.value("--lookup")) {
        lookup.emplace(AppUpdates::settingsSlot(),
                       std::make_shared<const AppUpdates::Settings>(AppUpdates::Settings{*endpoint}));
    }
    std::optional<platform::ScopedOverride<const SelfUpdate::Settings>> feed;
    if (auto url = a.value("--feed")) {
        auto settings = std::make_shared<SelfUpdate::Settings>(SelfUpdate::builtInSettings());
        settings->feedURL = *url;
        feed.emplace(SelfUpdate::settingsSlot(), settings);
    }
    std::optional<platform::ScopedOverride<const platform::Http>> trust;
    if (auto ca = a.value("--ca")) {
        trust.emplace(platform::httpSlot(), platform::makeLinuxHttp({*ca}));
    }
    std::optional<AppUpdates::OwnVersion> own;
    if (a.value("--version") || a.value("--build")) {
        own = AppUpdates::OwnVersion{a.value("--version").value_or("0"), a.value("--build").value_or("0"),
                                     a.value("--app").value_or("")};
    }
    auto apps = Uninstall::installedApps(false, DiskUsage::homePath(), Uninstall::applicationFolders(),
                                         Uninstall::kListingSizeLimit);
    auto report =
        AppUpdates::check(apps, own, AppUpdates::storeCountry(), AppUpdates::kConfiguredSystemVersion);
    return printEncoded(WelmoStore::encode(report), io);
}

} // namespace welmo::probe
