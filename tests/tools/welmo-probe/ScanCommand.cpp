// welmo-probe scan: the disk report of one folder in the store's JSON form.

#include "Probe.hpp"
#include "core/common/PathText.hpp"
#include "core/compact/CompactJson.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/store/WelmoStore.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <unistd.h>

using namespace welmo;

namespace {

constexpr const char* kUsage = "PATH [--budget SECONDS]";

int fail(const std::string& why) {
    std::fprintf(stderr, "error: %s\nusage: welmo-probe scan %s\n", Compact::terminalText(why).c_str(),
                 kUsage);
    return 2;
}

int run(const std::vector<std::string>& args) {
    std::optional<std::string> path;
    double budget = 300;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--budget") {
            if (i + 1 == args.size()) {
                return fail("--budget needs a number of seconds");
            }
            const std::string& t = args[++i];
            auto r = std::from_chars(t.data(), t.data() + t.size(), budget);
            if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(budget) || budget < 0) {
                return fail("bad budget \"" + t + "\"");
            }
        } else if (!path && !args[i].empty() && args[i][0] != '-') {
            path = args[i];
        } else {
            return fail("bad argument \"" + args[i] + "\"");
        }
    }
    if (!path) {
        return fail("no folder given");
    }
    char cwd[4096] = {};
    std::string base = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    DiskUsage::Access access{DiskUsage::hasFullDiskAccess(), WelmoStore::userFoldersAllowed(), {}};
    DiskUsage::Progress progress;
    auto report = DiskUsage::scan(welmo::standardPath(*path, base), std::nullopt, access, progress,
                                  DiskUsage::homePath(), budget);
    auto text = WelmoStore::encode(report);
    if (!text) {
        std::fprintf(stderr, "error: the report holds a number JSON cannot carry\n");
        return 1;
    }
    std::printf("%s\n", text->c_str());
    return 0;
}

ProbeCommand command{"scan", kUsage, run};

} // namespace
