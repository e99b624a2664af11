/*
 * Turns the platform's values for each mounted volume into Volume records and keeps only local,
 * writable volumes that have a size. The list is ordered with the startup volume first, then by
 * name compared after Unicode composition. volumeContaining picks from such a list the deepest
 * non-startup mount that holds a path, and falls back to the startup volume. protectedFolders
 * builds the private folders below a home folder.
 */
#include "core/disk/DiskVolumes.hpp"

#include "core/common/PathText.hpp"

#include <algorithm>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace welmo::DiskUsage {

namespace {

// Canonically composed, so that names compare by their characters whatever their spelling;
// UTF-8 byte order is the order of Unicode scalar values.
std::string composed(const std::string& text) {
    // If the normaliser fails at any point, the text comes back as given, so the name is still
    // sorted, only by its raw bytes.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return text;
    }
    icu::UnicodeString out = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) {
        return text;
    }
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

} // namespace

// Only an explicit false locality or an explicit true read-only flag rejects the volume; an
// unknown flag does not. A missing total capacity, or one below 1, always rejects it.
std::optional<Volume> volume(const std::string& mountPath, const platform::VolumeValues& values) {
    if (values.isLocal == false || values.isReadOnly == true || !values.totalCapacity ||
        *values.totalCapacity < 1) {
        return std::nullopt;
    }
    Volume v;
    v.path = mountPath;
    v.name = values.name.value_or(std::string(welmo::lastComponent(mountPath)));
    v.totalBytes = *values.totalCapacity;
    // Free space takes the figure for important use, which counts purgeable space, then plain
    // available space, then 0.
    v.freeBytes = values.availableCapacityForImportantUsage.value_or(values.availableCapacity.value_or(0));
    // Purgeable space is what that figure exceeds plain available space by, and never goes below
    // 0. For example, 120 GB for important use against 100 GB available gives 20 GB. With no
    // important-use figure the two are equal and the result is 0.
    v.purgeableBytes = std::max<int64_t>(v.freeBytes - values.availableCapacity.value_or(0), 0);
    // Without the flags, only the mount at "/" counts as startup, and internal follows startup.
    v.isStartup = values.isRootFileSystem.value_or(mountPath == "/");
    v.isInternal = values.isInternal.value_or(v.isStartup);
    v.format = values.localizedFormatDescription.value_or("");
    return v;
}

std::vector<Volume> volumes() {
    return volumes(*platform::systemInfo());
}

std::vector<Volume> volumes(const platform::SystemInfo& info) {
    std::vector<std::pair<std::string, Volume>> keyed;
    // A failed mount listing yields no volumes, and a mount whose values cannot be read is
    // skipped.
    for (const auto& path : info.mountedVolumePaths().value_or(std::vector<std::string>{})) {
        auto values = info.volumeValues(path);
        if (!values) {
            continue;
        }
        if (auto v = volume(path, *values)) {
            keyed.emplace_back(composed(v->name), std::move(*v));
        }
    }
    // Startup volumes sort first. The rest sort by composed name in UTF-8 byte order, and the
    // stable sort keeps the mount order of equal names.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.second.isStartup != b.second.isStartup) {
            return a.second.isStartup;
        }
        return a.first < b.first;
    });
    std::vector<Volume> out;
    out.reserve(keyed.size());
    for (auto& [key, v] : keyed) {
        out.push_back(std::move(v));
    }
    return out;
}

std::optional<Volume> volumeContaining(const std::string& path, const std::vector<Volume>& volumes) {
    const Volume* best = nullptr;
    for (const auto& v : volumes) {
        // Startup volumes take no part in the match and serve only as the fallback below.
        if (v.isStartup) {
            continue;
        }
        // The prefix is tested with a trailing slash, so "/Volumes/Data" does not hold
        // "/Volumes/Data2/x". Among the volumes that hold the path, the longest mount path wins.
        bool holds = path == v.path || path.compare(0, v.path.size() + 1, v.path + "/") == 0;
        if (holds && (!best || v.path.size() > best->path.size())) {
            best = &v;
        }
    }
    if (best) {
        return *best;
    }
    for (const auto& v : volumes) {
        if (v.isStartup) {
            return v;
        }
    }
    return std::nullopt;
}

std::vector<std::string> protectedFolders(const std::string& home) {
    std::vector<std::string> out;
    for (const char* rest :
         {"Desktop", "Documents", "Downloads", "Library/Containers", "Library/Group Containers",
          "Library/Daemon Containers", "Library/Mobile Documents", "Library/CloudStorage"}) {
        out.push_back(home + "/" + rest);
    }
    return out;
}

} // namespace welmo::DiskUsage
