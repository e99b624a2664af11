// welmo-probe scan: the disk report of one folder in the store's JSON form.

#include "Commands.hpp"
#include "core/common/PathText.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/store/StoreJson.hpp"
#include "platform/Files.hpp"

#include <cstdio>

namespace welmo::probe {

// Reports one folder named by the single PATH argument; --budget defaults to 300 seconds when it
// is not given.
int scan(const Args& args, const Streams& io) {
    cli::Arguments a(args, {{"--budget", cli::Option::value}});
    auto path = a.positional(1, 1, "PATH")[0];
    double budget = a.number("--budget", 0).value_or(300);
    std::string base = "/";
    // A relative path is resolved against the working folder, so "docs" run from /home/u goes to
    // standardPath("docs", "/home/u"); an absolute or empty path keeps "/" as the base.
    if (!path.empty() && path.front() != '/') {
        auto cwd = platform::workingFolder();
        if (!cwd) {
            std::fprintf(io.err, "error: the working folder cannot be told\n");
            return 1;
        }
        base = *cwd;
    }
    // The access carries the full-disk-access answer, whether user folders are allowed, and an
    // empty third member.
    DiskUsage::Access access{DiskUsage::hasFullDiskAccess(), WelmoStore::userFoldersAllowed(), {}};
    DiskUsage::Progress progress;
    auto report = DiskUsage::scan(welmo::standardPath(path, base), std::nullopt, access, progress,
                                  DiskUsage::homePath(), budget);
    auto text = WelmoStore::encode(report);
    // Encoding gives no text when the report holds a number JSON cannot carry, and that ends the
    // run with status 1.
    if (!text) {
        std::fprintf(io.err, "welmo-probe: the report holds a number JSON cannot carry\n");
        return 1;
    }
    std::fprintf(io.out, "%s\n", text->c_str());
    return 0;
}

} // namespace welmo::probe
