/*
 * Sizes a fixed table of folders under a home folder with the du program and returns them largest
 * first with their notes. measure expands "~" in each table path, asks platformFolders for the
 * paths to check, and keeps each path that exists and is not yet listed. Worker threads then draw
 * row indexes from a shared atomic counter and call duBytes. duBytes runs the configured program
 * with a timeout and reads the first tab-separated field of its output. The program path is shared
 * state behind a mutex, so it can be swapped between calls.
 */
#include "core/disk/DiskReport.hpp"

#include "core/common/ChildProcess.hpp"
#include "core/common/Fields.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/disk/PlatformFolders.hpp"
#include "core/monitor/CommandLineText.hpp"
#include "platform/Files.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>
#include <thread>

namespace welmo::DiskReport {

namespace {

// Appended to a folder's note when no byte count was obtained, so the row still appears but says
// why it has no size.
constexpr const char* kNotMeasured = " (size not measured in time)";

std::mutex gProgramMutex;
std::string gProgram = "/usr/bin/du";

// Allows one leading '+', then needs from_chars to consume the whole rest: "+4096" gives 4096,
// while "12K", an empty text or an out-of-range figure give nothing.
std::optional<int64_t> parseDecimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    int64_t value = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::string expandHome(std::string path, const std::string& home) {
    // Each search resumes after the inserted home text, so a '~' inside home itself is not
    // expanded again: "~/.npm" with home "/Users/a" becomes "/Users/a/.npm".
    for (size_t at = path.find('~'); at != std::string::npos; at = path.find('~', at + home.size())) {
        path.replace(at, 1, home);
    }
    return path;
}

} // namespace

WELMO_FIELDS(Entry, WELMO_FIELD(path), WELMO_FIELD(bytes), WELMO_FIELD(note))

const std::vector<Folder>& folders() {
    // A function-local static, built once even when several threads call first; its order is the
    // order measure visits the rows.
    static const std::vector<Folder> table{
        {"~/Library/Developer/Xcode/DerivedData", "Xcode build products; rebuilt on next build"},
        {"~/Library/Developer/CoreSimulator/Devices",
         "simulator devices; `xcrun simctl delete unavailable` removes stale ones"},
        {"~/Library/Developer/CoreSimulator/Caches", "simulator caches; regenerated"},
        {"~/Library/Developer/Xcode/iOS DeviceSupport",
         "device symbols; re-downloaded when a device connects"},
        {"~/Library/Developer/Xcode/watchOS DeviceSupport",
         "device symbols; re-downloaded when a device connects"},
        {"~/Library/Developer/Xcode/Archives", "app archives; keep the ones of released builds"},
        {"~/Library/Caches", "app caches; mostly regenerated"},
        {"~/Library/Caches/Homebrew", "Homebrew downloads; `brew cleanup`"},
        {"~/Library/pnpm/store", "pnpm store; `pnpm store prune`"},
        {"~/.npm/_cacache", "npm cache; `npm cache clean --force`"},
        {"~/Library/Caches/pip", "pip cache; `pip cache purge`"},
        {"~/.cache/huggingface", "downloaded models; re-downloaded on use"},
        {"~/.ollama/models", "Ollama models; `ollama rm <model>`"},
        {"~/.Trash", "Trash; emptying it is the owner's decision"},
    };
    return table;
}

std::string duProgram() {
    // measure's worker threads read the program through this while a setter may replace it, so the
    // copy is taken under the lock.
    std::lock_guard lock(gProgramMutex);
    return gProgram;
}

void setDuProgram(std::string program) {
    std::lock_guard lock(gProgramMutex);
    gProgram = std::move(program);
}

std::optional<int64_t> duBytes(const std::string& path, double limit) {
    welmo::ChildSpec spec;
    spec.program = duProgram();
    // -x: one file system, the one the path lies on; what is mounted below is not counted.
    spec.arguments = {"-skx", path};
    // The limit is in seconds: 2.5 becomes 2500 ms, a negative limit becomes 0, and NaN or
    // infinity become 1e12 ms, which still fits the int64 count.
    double ms = std::isfinite(limit) ? std::clamp(limit * 1000.0, 0.0, 1e12) : 1e12;
    spec.timeout = std::chrono::milliseconds(int64_t(ms));
    spec.killGrace = std::chrono::milliseconds(100); // du ends on SIGTERM; the call stays near its limit
    auto result = welmo::runChild(spec);
    if (!result.launched || result.timedOut) {
        return std::nullopt;
    }
    // du prints "<KiB>\t<path>"; with "2048\t/Users/a/.npm\n" the first piece is "2048", giving
    // 2048.
    std::string text = welmo::repairUTF8(result.output);
    std::string_view rest(text);
    // The first non-empty piece between tabs.
    while (!rest.empty()) {
        size_t tab = rest.find('\t');
        std::string_view piece = rest.substr(0, tab);
        if (!piece.empty()) {
            // Only the first non-empty piece is parsed; if it is not a number the result is
            // nothing, and later pieces are not tried.
            return parseDecimal(piece);
        }
        if (tab == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(tab + 1);
    }
    return std::nullopt;
}

std::vector<Entry> measure(double limit) {
    return measure(limit, DiskUsage::homePath());
}

std::vector<Entry> measure(double limit, const std::string& home) {
    std::vector<Folder> rows;
    std::vector<std::string> paths;
    // rows and paths stay parallel, one entry per existing path, so a table row can appear more
    // than once; a path met again keeps the note of its first row.
    for (const auto& f : folders()) {
        // The platform's folder for the user's caches or Trash, and the path as written.
        for (auto& path : DiskUsage::platformFolders(expandHome(f.path, home), home)) {
            if (platform::pathExists(path) && std::find(paths.begin(), paths.end(), path) == paths.end()) {
                rows.push_back(f);
                paths.push_back(std::move(path));
            }
        }
    }
    // Each row has its own slot by index, so results keep table order whichever thread finishes
    // first.
    std::vector<std::optional<Entry>> slots(rows.size());
    std::mutex slotsMutex;
    std::atomic<size_t> nextRow{0};
    auto job = [&] {
        // Each post-increment of the atomic hands out a distinct index, so every row is measured
        // by exactly one worker; a worker stops once it draws an index past the end.
        for (size_t i = nextRow++; i < rows.size(); i = nextRow++) {
            auto kib = duBytes(paths[i], limit);
            Entry e{paths[i], std::nullopt, rows[i].note};
            // A figure past the byte range cannot come from a real folder; it counts as no size.
            if (kib && *kib >= INT64_MIN / 1024 && *kib <= INT64_MAX / 1024) {
                // 2048 KiB becomes 2097152 bytes; the range check above keeps this product inside
                // int64.
                e.bytes = *kib * 1024;
            } else {
                e.note += kNotMeasured;
            }
            std::lock_guard lock(slotsMutex);
            slots[i] = std::move(e);
        }
    };
    // One worker per row at most and at least one, since hardware_concurrency may report 0; with
    // no existing folders no thread starts. For example, 14 rows on 8 cores give 8 workers.
    size_t workers = std::min<size_t>(rows.size(), std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> threads;
    for (size_t w = 0; w < workers; ++w) {
        threads.emplace_back(job);
    }
    // The job captures locals by reference, so every thread must be joined before the slots are
    // read or the function returns.
    for (auto& t : threads) {
        t.join();
    }
    std::vector<Entry> out;
    for (auto& slot : slots) {
        if (slot) {
            out.push_back(std::move(*slot));
        }
    }
    // Stable, so equal sizes keep table order; unmeasured entries count as 0 and fall after every
    // positive size.
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        return a.bytes.value_or(0) > b.bytes.value_or(0);
    });
    return out;
}

} // namespace welmo::DiskReport
