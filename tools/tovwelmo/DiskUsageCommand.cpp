// `tovwelmo disk-usage`: scans a folder, or the startup volume, and prints the compact disk-usage
// summary for AI tools: what takes the space, what grew, and what can safely go.

#include "Commands.hpp"
#include "core/common/PathText.hpp"
#include "core/compact/CompactDiskUsage.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/store/WelmoStore.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo::tovwelmo {

const char* const kDiskUsageUsage = "disk-usage [PATH] [--depth N]";

namespace {

constexpr int kDefaultDepth = 3; // what the application answers scan requests with
constexpr int kMostDepth = 64;   // deeper than any tree worth printing
constexpr double kBudget = 300;  // as the application's scans for AI tools

int bad(FILE* err, const std::string& why) {
    std::fprintf(err, "error: %s\nusage: tovwelmo %s\n", Compact::terminalText(why).c_str(), kDiskUsageUsage);
    return 2;
}

std::string workingFolder() {
    char buf[4096] = {};
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

} // namespace

int diskUsage(const Args& args) {
    return diskUsage(args, stdout, stderr);
}

int diskUsage(const Args& args, FILE* out, FILE* err) {
    std::optional<std::string> path;
    int depth = kDefaultDepth;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--depth") {
            if (i + 1 == args.size()) {
                return bad(err, "--depth needs a number");
            }
            const std::string& t = args[++i];
            auto r = std::from_chars(t.data(), t.data() + t.size(), depth);
            if (r.ec != std::errc() || r.ptr != t.data() + t.size() || depth < 0 || depth > kMostDepth) {
                return bad(err, "--depth takes a whole number from 0 to 64, not \"" + t + "\"");
            }
        } else if (!path && !a.empty() && a[0] != '-') {
            path = a;
        } else {
            return bad(err, "bad argument \"" + a + "\"");
        }
    }
    if (path) {
        path = welmo::standardPath(*path, workingFolder());
        struct stat st {};
        if (::lstat(path->c_str(), &st) != 0) {
            std::fprintf(err, "error: cannot scan %s: %s\n", Compact::terminalText(*path).c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    if (auto problem = WelmoStore::folderProblem()) {
        std::fprintf(err, "tovwelmo: %s\n", Compact::terminalText(*problem).c_str());
    }
    DiskUsage::Access access{DiskUsage::hasFullDiskAccess(), WelmoStore::userFoldersAllowed(), {}};
    DiskUsage::Progress progress;
    auto report = DiskUsage::scan(path, std::nullopt, access, progress, DiskUsage::homePath(), kBudget);
    std::string text = Compact::jsonText(Compact::diskUsage(report, depth));
    std::fwrite(text.data(), 1, text.size(), out);
    std::fputc('\n', out);
    return 0;
}

} // namespace welmo::tovwelmo
