#include "core/disk/SampleDiskReport.hpp"

#include "core/disk/DiskAdvice.hpp"

namespace welmo::DiskUsage {

namespace {

constexpr int64_t GiB = 1073741824;
constexpr int64_t MiB = 1048576;

Node folder(std::string path, int64_t bytes, int64_t recent = 0, std::vector<Node> children = {}) {
    Node n;
    auto slash = path.rfind('/');
    n.name = path.substr(slash + 1);
    n.path = std::move(path);
    n.bytes = bytes;
    n.files = 1;
    n.recentBytes = recent;
    n.children = std::move(children);
    sortLargestFirst(n.children);
    return n;
}

Node locked(std::string path, Lock lock) {
    Node n = folder(std::move(path), 0);
    n.lock = lock;
    return n;
}

Node homeTree(const std::string& home) {
    auto h = [&](const char* rest) { return home + rest; };
    Node developer =
        folder(h("/Library/Developer"), 42 * GiB, 7 * GiB,
               {folder(h("/Library/Developer/CoreSimulator"), 24 * GiB, 3 * GiB,
                       {folder(h("/Library/Developer/CoreSimulator/Devices"), 22 * GiB, 3 * GiB)}),
                folder(h("/Library/Developer/Xcode"), 18 * GiB, 4 * GiB,
                       {folder(h("/Library/Developer/Xcode/DerivedData"), 9 * GiB, 4 * GiB),
                        folder(h("/Library/Developer/Xcode/iOS DeviceSupport"), 6 * GiB),
                        folder(h("/Library/Developer/Xcode/Archives"), 3 * GiB)})});
    Node library =
        folder(h("/Library"), 66 * GiB, 8 * GiB,
               {std::move(developer),
                folder(h("/Library/Application Support"), 13 * GiB, 0,
                       {folder(h("/Library/Application Support/Google"), 4 * GiB),
                        folder(h("/Library/Application Support/Slack"), 3 * GiB),
                        locked(h("/Library/Application Support/MobileSync"), Lock::noAccess)}),
                folder(h("/Library/Caches"), 7 * GiB, 1 * GiB), folder(h("/Library/Logs"), 400 * MiB),
                locked(h("/Library/Containers"), Lock::privacy),
                locked(h("/Library/Mobile Documents"), Lock::privacy)});
    return folder(
        home, 132 * GiB, 11 * GiB,
        {std::move(library),
         folder(h("/Pictures"), 38 * GiB, 0, {folder(h("/Pictures/Photos Library.photoslibrary"), 38 * GiB)}),
         folder(h("/Movies"), 12 * GiB, 600 * MiB), folder(h("/Downloads"), 9 * GiB, 2400 * MiB),
         folder(h("/.npm"), 2 * GiB), locked(h("/Documents"), Lock::privacy),
         locked(h("/Desktop"), Lock::privacy)});
}

welmo::Date before(welmo::Date date, int64_t seconds) {
    return date - std::chrono::seconds(seconds);
}

} // namespace

Report sampleReport(const std::string& home, welmo::Date date) {
    Node system;
    system.name = "macOS, system and not counted";
    system.path = "/System";
    system.bytes = 135 * GiB;
    system.isFolder = false;

    Node applications = folder(
        "/Applications", 31 * GiB, 0,
        {folder("/Applications/Xcode.app", 12 * GiB), folder("/Applications/Final Cut Pro.app", 6 * GiB),
         folder("/Applications/Logic Pro.app", 3 * GiB), folder("/Applications/Keynote.app", 900 * MiB)});

    Report r;
    r.volume = {"/", "Macintosh HD", 494 * GiB, 196 * GiB, 12 * GiB, true, true, "APFS"};
    r.root = folder("/", 298 * GiB, 11 * GiB, {std::move(system), homeTree(home), std::move(applications)});
    r.bigFiles = {{home + "/Movies/Trip 2026.mov", 6 * GiB, before(date, 7776000)},
                  {home + "/Downloads/Installer.dmg", 2 * GiB, before(date, 3456000)}};
    for (const char* rest : {"/Documents", "/Desktop", "/Library/Containers"}) {
        r.skipped.push_back(locked(home + rest, Lock::privacy));
    }
    r.fullDiskAccess = false;
    r.date = date;
    r.seconds = 34.0;
    r.complete = true;
    r.advice = advise(r, home, 30);
    r.recent = changes(r.root, std::nullopt, 524288000, 12, home);
    r.root.name = "Macintosh HD";
    return r;
}

} // namespace welmo::DiskUsage
