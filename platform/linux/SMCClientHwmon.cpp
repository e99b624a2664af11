/*
 * Lists the hwmon folders under a sysfs root's class/hwmon and records, for each, its driver name
 * and the resolved path of its device below the canonical root. The list is sorted by name, device
 * path and then folder, so the order does not depend on the hwmonN number the kernel handed out.
 * channels() finds the numbered files of one kind in a device folder. The two predicates sort
 * driver names into processor and graphics drivers by a fixed list or a name prefix.
 */
#include "platform/linux/SMCClientHwmon.hpp"

#include "platform/linux/KernelFiles.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace welmo::platform::hwmon {

namespace {

// Strips the root only when it is a real prefix. With an empty root or "/" the path stays as it
// is. For example, root "/tmp/sys" and path "/tmp/sys/devices/x" give "/devices/x".
std::string belowRoot(const std::string& path, const std::string& root) {
    if (!root.empty() && root != "/" && path.compare(0, root.size(), root) == 0) {
        return path.substr(root.size());
    }
    return path;
}

bool startsWith(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::vector<Device> devices(const std::string& sysRoot) {
    std::string classFolder = sysRoot + "/class/hwmon";
    // Canonical, so it matches the canonical device paths it is cut from; an unresolvable root is
    // used as given.
    std::string root = linuxfs::canonical(sysRoot).value_or(sysRoot);
    std::vector<Device> found;
    for (const auto& entry : linuxfs::listFolder(classFolder)) {
        if (!startsWith(entry, "hwmon")) {
            continue;
        }
        Device d;
        d.folder = classFolder + "/" + entry;
        // A folder without a readable name file gets an empty name, which sorts ahead of every
        // named one.
        d.name = linuxfs::readLine(d.folder + "/name").value_or("");
        auto device = linuxfs::canonical(d.folder + "/device");
        if (!device) {
            // Devices without a parent are named by where the hwmon folder itself lives.
            device = linuxfs::canonical(d.folder);
        }
        // If neither path resolves, the unresolved folder path is kept.
        d.devicePath = belowRoot(device.value_or(d.folder), root);
        found.push_back(std::move(d));
    }
    // The folder comes last in the key so that two devices with the same name and path still get a
    // fixed order.
    std::sort(found.begin(), found.end(), [](const Device& a, const Device& b) {
        return std::tie(a.name, a.devicePath, a.folder) < std::tie(b.name, b.devicePath, b.folder);
    });
    return found;
}

std::vector<int> channels(const std::string& folder, const std::string& prefix, const std::string& suffix) {
    std::vector<int> numbers;
    for (const auto& name : linuxfs::listFolder(folder)) {
        // Demands at least one character between prefix and suffix; the length check also keeps
        // the suffix comparison inside the name.
        if (name.size() <= prefix.size() + suffix.size() || !startsWith(name, prefix) ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        std::string_view digits(name.data() + prefix.size(), name.size() - prefix.size() - suffix.size());
        int n = 0;
        // For "temp1_input" the digits are "1". For "temp1_crit_input" they are "1_crit", and the
        // end check below rejects them.
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && end == digits.data() + digits.size()) {
            numbers.push_back(n);
        }
    }
    // The folder listing's order is not relied on.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

bool isProcessorDriver(const std::string& name) {
    static const char* const known[] = {"coretemp", "k10temp", "k8temp", "zenpower", "x86_pkg_temp"};
    // Matches one of the exact names, or any name starting with "cpu".
    return std::find(std::begin(known), std::end(known), name) != std::end(known) || startsWith(name, "cpu");
}

bool isGraphicsDriver(const std::string& name) {
    static const char* const known[] = {"amdgpu", "radeon", "nouveau", "i915", "xe"};
    return std::find(std::begin(known), std::end(known), name) != std::end(known) || startsWith(name, "gpu");
}

} // namespace welmo::platform::hwmon
