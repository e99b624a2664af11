/*
 * Builds a fixed report from a made-up tree: a Linux-like system tree under "/", a home tree, and
 * one unreadable entry, with volume data and two big files. The folder helper names each node
 * after its last path component, gives it one file and sorts its children largest first. The order
 * of steps in sampleReport matters. The root's totals are summed before the free space is derived,
 * and the advice and recent changes are computed before the root is renamed.
 */
#include "core/disk/SampleDiskReport.hpp"

#include "core/disk/DiskAdvice.hpp"

namespace welmo::DiskUsage {

namespace {

constexpr int64_t GiB = 1073741824;
constexpr int64_t MiB = 1048576;

Node folder(std::string path, int64_t bytes, int64_t recent = 0, std::vector<Node> children = {}) {
    Node n;
    auto slash = path.rfind('/');
    // For "/", rfind returns 0, so the name is empty; a path with no slash keeps its whole text,
    // since npos + 1 is 0.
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
    // A locked node has zero bytes and no children.
    Node n = folder(std::move(path), 0);
    n.lock = lock;
    return n;
}

Node homeTree(const std::string& home) {
    auto h = [&](const char* rest) { return home + rest; };
    Node local = folder(
        h("/.local"), 30 * GiB, 0,
        {folder(h("/.local/share"), 26 * GiB, 0,
                {folder(h("/.local/share/Steam"), 14 * GiB), folder(h("/.local/share/containers"), 6 * GiB),
                 folder(h("/.local/share/flatpak"), 4 * GiB), folder(h("/.local/share/Trash"), 2 * GiB)}),
         folder(h("/.local/state"), 400 * MiB)});
    // The home total is fixed rather than summed. Its recent 4024 MiB equals the .cache 1 GiB plus
    // Videos 600 MiB plus Downloads 2400 MiB.
    return folder(
        home, 132 * GiB, 4024 * MiB,
        {std::move(local),
         folder(h("/.cache"), 9 * GiB, 1 * GiB,
                {folder(h("/.cache/mozilla"), 3 * GiB), folder(h("/.cache/pip"), 2 * GiB)}),
         folder(h("/.config"), 1200 * MiB),
         folder(h("/.var"), 8 * GiB, 0,
                {folder(h("/.var/app"), 8 * GiB, 0, {folder(h("/.var/app/org.telegram.desktop"), 5 * GiB)})}),
         folder(h("/Pictures"), 38 * GiB), folder(h("/Videos"), 12 * GiB, 600 * MiB),
         folder(h("/Downloads"), 9 * GiB, 2400 * MiB), folder(h("/Documents"), 6 * GiB),
         folder(h("/Projects"), 16 * GiB, 0, {folder(h("/Projects/site/node_modules"), 1 * GiB)}),
         folder(h("/.npm"), 2 * GiB)});
}

Node systemTree() {
    Node var =
        folder("/var", 42 * GiB, 3 * GiB,
               {folder("/var/lib", 34 * GiB, 3 * GiB,
                       {folder("/var/lib/docker", 22 * GiB, 3 * GiB), folder("/var/lib/flatpak", 9 * GiB)}),
                folder("/var/cache", 5 * GiB, 0, {folder("/var/cache/apt", 3 * GiB)}),
                folder("/var/log", 2500 * MiB)});
    // The root starts at zero bytes; sampleReport fills in its totals once every child is
    // attached.
    return folder(
        "/", 0, 0,
        {folder("/usr", 18 * GiB, 0, {folder("/usr/lib", 11 * GiB), folder("/usr/share", 5 * GiB)}),
         std::move(var),
         folder("/opt", 6 * GiB, 0, {folder("/opt/google", 1 * GiB), folder("/opt/zoom", 900 * MiB)}),
         folder("/snap", 7 * GiB), folder("/boot", 300 * MiB), locked("/lost+found", Lock::noAccess)});
}

// The big files use 7776000 s (90 days) and 3456000 s (40 days) before `date`.
welmo::Date before(welmo::Date date, int64_t seconds) {
    return date - std::chrono::seconds(seconds);
}

} // namespace

Report sampleReport(const std::string& home, welmo::Date date) {
    Node root = systemTree();
    root.children.push_back(homeTree(home));
    // This leaf counts toward the root total like a folder does: 9 GiB with no recent bytes.
    Node unreadable;
    unreadable.name = kUnreadableName;
    unreadable.path = kUnreadablePath;
    unreadable.bytes = 9 * GiB;
    unreadable.isFolder = false;
    root.children.push_back(std::move(unreadable));
    // The sum is 18 + 42 + 6 + 7 GiB + 300 MiB + 0 + 132 + 9 GiB, about 214.3 GiB, with 3 GiB +
    // 4024 MiB recent.
    for (const auto& child : root.children) {
        root.bytes += child.bytes;
        root.recentBytes += child.recentBytes;
    }
    sortLargestFirst(root.children);

    Report r;
    constexpr int64_t total = 476 * GiB;
    // Free space is whatever the scanned total leaves of 476 GiB, about 261.7 GiB here.
    r.volume = {"/", "debian", total, total - root.bytes, 0, true, true, "ext4"};
    r.root = std::move(root);
    r.bigFiles = {{home + "/Videos/Trip 2026.mp4", 6 * GiB, before(date, 7776000)},
                  {home + "/Downloads/debian-13-amd64.iso", 2 * GiB, before(date, 3456000)}};
    r.fullDiskAccess = true;
    r.date = date;
    r.seconds = 34.0;
    r.complete = true;
    // advise reads the finished report, so it must follow the root, volume and big files.
    r.advice = advise(r, home, 30);
    r.recent = changes(r.root, std::nullopt, 524288000, 12, home);
    // The rename comes after advice and changes, so they saw the root under its own empty name.
    r.root.name = "debian";
    return r;
}

} // namespace welmo::DiskUsage
