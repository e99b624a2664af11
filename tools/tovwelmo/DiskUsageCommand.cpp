// `tovwelmo disk-usage`: scans a folder, or the startup volume, and prints the compact disk-usage
// summary for AI tools: what takes the space, what grew, and what can safely go.

#include "Commands.hpp"
#include "core/common/PathText.hpp"
#include "core/compact/CompactDiskUsage.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Files.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

namespace welmo::tovwelmo {

namespace {

constexpr double kBudget = 300; // as the application's scans for AI tools

} // namespace

Compact::Value diskUsage(const std::optional<std::string>& given, int depth,
                         const Mcp::Cancellation& cancel) {
    std::optional<std::string> path;
    if (given) {
        // The system would read such a path only up to the NUL: another folder than the one named.
        if (given->find('\0') != std::string::npos) {
            throw std::runtime_error("cannot scan " + Compact::terminalText(*given) +
                                     ": a path cannot hold a NUL byte");
        }
        std::string base = "/";
        if (!given->empty() && given->front() != '/') {
            // A relative path read from anywhere else would scan another folder.
            auto cwd = platform::workingFolder();
            if (!cwd) {
                int error = errno;
                throw std::runtime_error("cannot scan " + Compact::terminalText(*given) +
                                         ": the working folder cannot be told: " + std::strerror(error));
            }
            base = *cwd;
        }
        path = welmo::standardPath(*given, base);
        struct stat st {};
        if (path->empty() || ::stat(path->c_str(), &st) != 0) {
            int error = path->empty() ? ENOENT : errno;
            throw std::runtime_error("cannot scan " + Compact::terminalText(*given) + ": " +
                                     std::strerror(error));
        }
        // A file, a device or a pipe would give an empty report that looks like a complete one.
        if (!S_ISDIR(st.st_mode)) {
            throw std::runtime_error("cannot scan " + Compact::terminalText(*given) + ": it is not a folder");
        }
        // The scan never follows a link, the one it starts from included: a link to a folder is
        // that folder, as for a scan request.
        struct stat own {};
        if (::lstat(path->c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
            char real[PATH_MAX];
            if (!::realpath(path->c_str(), real)) {
                int error = errno;
                throw std::runtime_error("cannot scan " + Compact::terminalText(*given) + ": " +
                                         std::strerror(error));
            }
            path = real;
        }
    }
    DiskUsage::Access access{DiskUsage::hasFullDiskAccess(), WelmoStore::userFoldersAllowed(), {}};
    DiskUsage::Progress progress;
    std::optional<DiskUsage::Report> report;
    {
        auto watch = cancel.watch([&progress] { progress.cancel(); });
        report = DiskUsage::scan(path, std::nullopt, access, progress, DiskUsage::homePath(), kBudget);
    }
    if (cancel.cancelled()) {
        throw Mcp::Cancelled();
    }
    return Compact::diskUsage(*report, depth);
}

int diskUsageCommand(const Args& args, const cli::Streams& io) {
    cli::Arguments a(args, {{"--depth", cli::Option::value}});
    auto paths = a.positional(0, 1, "PATH");
    int depth = int(a.integer("--depth", 0, kMostDiskDepth).value_or(kDiskDepth));
    std::optional<std::string> path;
    if (!paths.empty()) {
        path = paths[0];
    }
    if (auto problem = WelmoStore::folderProblem()) {
        std::fprintf(io.err, "tovwelmo: %s\n", Compact::terminalText(*problem).c_str());
    }
    Compact::Value summary;
    try {
        summary = diskUsage(path, depth);
    } catch (const std::runtime_error& e) {
        std::fprintf(io.err, "error: %s\n", e.what());
        return 1;
    }
    std::fprintf(io.out, "%s\n", Compact::jsonText(summary).c_str());
    return 0;
}

} // namespace welmo::tovwelmo
