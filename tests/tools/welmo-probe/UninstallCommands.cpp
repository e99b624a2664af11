// welmo-probe apps and leftovers: the installed programs and one program's leftovers, as store JSON.

#include "Commands.hpp"
#include "core/apps/InstalledPrograms.hpp"
#include "core/apps/LeftoverSearch.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/store/StoreJson.hpp"

#include <algorithm>
#include <cstdio>

namespace welmo::probe {

// Takes no positional arguments; whether --sizes is present is passed on as the listing's first
// argument.
int apps(const Args& args, const Streams& io) {
    cli::Arguments a(args, {{"--sizes"}});
    a.positional(0, 0);
    // The listing uses the user's home, the application folders and the shared size limit.
    auto list = Uninstall::installedApps(a.flag("--sizes"), DiskUsage::homePath(),
                                         Uninstall::applicationFolders(), Uninstall::kListingSizeLimit);
    return printEncoded(WelmoStore::encode(list), io);
}

// The BUNDLE-ID is required; --sizes here applies only to the leftover search and not to the
// listing.
int leftovers(const Args& args, const Streams& io) {
    cli::Arguments a(args, {{"--sizes"}});
    auto id = a.positional(1, 1, "BUNDLE-ID")[0];
    std::string home = DiskUsage::homePath();
    // The listing is always made without sizes, because it only serves to find the program and to
    // hand the whole list to the search.
    auto list =
        Uninstall::installedApps(false, home, Uninstall::applicationFolders(), Uninstall::kListingSizeLimit);
    // The first listed program whose bundle identifier equals the argument is taken.
    auto listed =
        std::find_if(list.begin(), list.end(), [&](const Uninstall::App& app) { return app.bundleID == id; });
    // A program that is not installed is searched by its identifier alone.
    Uninstall::App app = listed != list.end() ? *listed : Uninstall::App{"", "", id, {}, {}, {}, false};
    // The search gets the same home and size limit as the listing; printEncoded writes the JSON,
    // or exits with 1 when a number cannot be encoded.
    return printEncoded(WelmoStore::encode(Uninstall::findLeftovers(app, list, a.flag("--sizes"), home,
                                                                    Uninstall::kListingSizeLimit)),
                        io);
}

} // namespace welmo::probe
