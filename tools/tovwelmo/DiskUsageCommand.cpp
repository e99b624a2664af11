// `tovwelmo disk-usage`: scans a folder, or the startup volume, and prints the compact disk-usage
// summary for AI tools: what takes the space, what grew, and what can safely go.

#include "Commands.hpp"
#include "core/common/PathText.hpp"
#include "core/compact/CompactDiskUsage.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Files.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace welmo::tovwelmo {

namespace {

constexpr int64_t kDefaultDepth = 3; // what the application answers scan requests with
constexpr int64_t kMostDepth = 64;   // deeper than any tree worth printing
constexpr double kBudget = 300;      // as the application's scans for AI tools

} // namespace

int diskUsageCommand(const Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {{"--depth", cli::Option::value}});
    auto paths = a.positional(0, 1, "PATH");
    int depth = int(a.integer("--depth", 0, kMostDepth).value_or(kDefaultDepth));
    std::optional<std::string> path;
    if (!paths.empty()) {
        std::string base = "/";
        if (!paths[0].empty() && paths[0].front() != '/') {
            // A relative path read from anywhere else would scan another folder.
            auto cwd = platform::workingFolder();
            if (!cwd) {
                int error = errno;
                std::fprintf(io.err, "error: cannot scan %s: the working folder cannot be told: %s\n",
                             Compact::terminalText(paths[0]).c_str(), std::strerror(error));
                return 1;
            }
            base = *cwd;
        }
        path = welmo::standardPath(paths[0], base);
        struct stat st {};
        if (path->empty() || ::lstat(path->c_str(), &st) != 0) {
            std::fprintf(io.err, "error: cannot scan %s: %s\n", Compact::terminalText(paths[0]).c_str(),
                         std::strerror(path->empty() ? ENOENT : errno));
            return 1;
        }
    }
    if (auto problem = WelmoStore::folderProblem()) {
        std::fprintf(io.err, "tovwelmo: %s\n", Compact::terminalText(*problem).c_str());
    }
    DiskUsage::Access access{DiskUsage::hasFullDiskAccess(), WelmoStore::userFoldersAllowed(), {}};
    DiskUsage::Progress progress;
    auto report = DiskUsage::scan(path, std::nullopt, access, progress, DiskUsage::homePath(), kBudget);
    std::fprintf(io.out, "%s\n", Compact::jsonText(Compact::diskUsage(report, depth)).c_str());
    return 0;
}

} // namespace welmo::tovwelmo
