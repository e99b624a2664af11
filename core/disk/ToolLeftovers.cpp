// Old things that outside tools know about or keep side by side: simulator runtimes (asked of
// xcrun), superseded tool version folders, and what Homebrew's own cleanup would remove.

#include "core/common/Json.hpp"
#include "core/disk/Cleanup.hpp"
#include "core/disk/CleanupFiles.hpp"
#include "core/disk/CleanupRemovals.hpp"
#include "core/monitor/CommandLineText.hpp"
#include "platform/Files.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo::Cleanup {

namespace {

// Seconds in 30 days (30 × 86400); a runtime used more recently than this is never offered.
constexpr double kRuntimeIdle = 2592000; // 30 days
// The roots are level 0, so folders down to two levels below a root are listed; a call at level 3
// returns at once.
constexpr int kDeepestToolFolder = 2;
// Sits between the readable part and the identifier in a runtime label; removal::runtimes cuts the
// label at its last occurrence to get the identifier back.
const char* kMiddle = " \u00b7 ";

struct R {
    std::string id;
    std::string platform;
    std::string version;
    Version v;
    int64_t bytes = 0;
    std::optional<Date> used;
    bool deletable = false;
};

// Splits at dots and keeps only pieces that parse wholly as an int64, dropping empty, non-numeric
// and overflowing ones: "17.0.1" gives {17, 0, 1}, "17.x.2" gives {17, 2}, "" gives {}. The `<=`
// lets the piece after the last dot be read.
Version dottedNumbers(const std::string& text) {
    Version v;
    size_t i = 0;
    while (i <= text.size()) {
        size_t dot = text.find('.', i);
        if (dot == std::string::npos) {
            dot = text.size();
        }
        int64_t n = 0;
        auto r = std::from_chars(text.data() + i, text.data() + dot, n);
        if (dot > i && r.ec == std::errc() && r.ptr == text.data() + dot) {
            v.push_back(n);
        }
        i = dot + 1;
    }
    return v;
}

// Nothing unless identifier and version are both strings. A platformIdentifier of
// "a.b.iphonesimulator" gives the platform "iphonesimulator"; without a dot the whole text stays.
// A fractional sizeBytes is truncated when finite and inside the int64 range, otherwise 0; a
// missing size stays 0.
std::optional<R> runtimeRecord(const json::Value& o) {
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = o.find(key);
        if (it == o.end() || !it->is_string()) {
            return std::nullopt;
        }
        return it->get<std::string>();
    };
    auto id = text("identifier");
    auto version = text("version");
    if (!id || !version) {
        return std::nullopt;
    }
    R r;
    r.id = *id;
    r.version = *version;
    r.v = dottedNumbers(*version);
    std::string platform = text("platformIdentifier").value_or("");
    r.platform = platform.substr(platform.rfind('.') == std::string::npos ? 0 : platform.rfind('.') + 1);
    if (auto it = o.find("sizeBytes"); it != o.end() && it->is_number()) {
        double d = it->get<double>();
        r.bytes = it->is_number_integer()                       ? it->get<int64_t>()
                  : (std::isfinite(d) && std::fabs(d) < 9.2e18) ? int64_t(d)
                                                                : 0;
    }
    if (auto used = text("lastUsedAt")) {
        r.used = welmo::parseISO8601(*used);
    }
    if (auto it = o.find("deletable"); it != o.end() && it->is_boolean()) {
        r.deletable = it->get<bool>();
    }
    return r;
}

// Each search resumes after the inserted text, so a replacement that contains `from`, as "watch" →
// "watchOS" does, is not replaced again.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
    return s;
}

// Turns a platform as runtimeRecord cuts it into a readable name: "iphonesimulator" → "iOS",
// "appletvsimulator" → "tvOS", "xrsimulator" → "visionOS"; an unknown platform only loses
// "simulator".
std::string displayName(const std::string& platform) {
    std::string s = replaceAll(platform, "simulator", "");
    s = replaceAll(s, "iphone", "iOS");
    s = replaceAll(s, "watch", "watchOS");
    s = replaceAll(s, "appletv", "tvOS");
    return replaceAll(s, "xr", "visionOS");
}

// An optional "v", two to four dot-joined numbers, then an optional tail after one of -+._: "1.2",
// "v18.17.0" and "2.3.4-beta.1" match, while "18" and "latest" do not.
bool isVersionFolderName(const std::string& name) {
    static const std::regex pattern(R"(^v?\d+(\.\d+){1,3}([-+._][A-Za-z0-9_.]+)?$)");
    return std::regex_match(name, pattern);
}

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

const std::map<std::string, std::string> kBrewDryEnvironment{{"HOMEBREW_NO_AUTO_UPDATE", "1"},
                                                             {"HOMEBREW_NO_ENV_HINTS", "1"}};

} // namespace

std::vector<Runtime> oldSimulatorRuntimes(Date now) {
    std::string xcrun = programs().xcrun;
    if (!platform::pathExists(xcrun)) {
        return {};
    }
    std::string output;
    if (runCommand(xcrun, {"simctl", "runtime", "list", "-j"}, &output, {})) {
        return {};
    }
    auto parsed = json::parse(output);
    // One member that is not an object discards the whole listing, not just that entry.
    if (!parsed || !parsed->is_object() ||
        !std::all_of(parsed->begin(), parsed->end(), [](const json::Value& v) { return v.is_object(); })) {
        return {};
    }
    std::vector<std::string> platforms; // in the order they first appear
    std::map<std::string, std::vector<R>> groups;
    for (const auto& value : *parsed) {
        if (auto r = runtimeRecord(value)) {
            if (!groups.count(r->platform)) {
                platforms.push_back(r->platform);
            }
            groups[r->platform].push_back(std::move(*r));
        }
    }
    std::vector<Runtime> out;
    for (const auto& platform : platforms) {
        const auto& group = groups[platform];
        // A platform's only runtime is never offered, however old or idle.
        if (group.size() < 2) {
            continue;
        }
        const R* newest = &group.front();
        const R* lastUsed = nullptr;
        for (const auto& r : group) {
            if (isNewerVersion(r.v, newest->v)) {
                newest = &r;
            }
            if (r.used && (!lastUsed || *r.used > *lastUsed->used)) {
                lastUsed = &r;
            }
        }
        for (const auto& r : group) {
            bool idle = !r.used || welmo::secondsBetween(*r.used, now) > kRuntimeIdle;
            // Compared by identifier, so a runtime sharing an identifier with the newest or
            // last-used one is kept too; one with no last-use date counts as idle.
            if (r.id != newest->id && (!lastUsed || r.id != lastUsed->id) && r.deletable && idle) {
                // The label reads like "iOS 16.4 · <identifier>"; the part after kMiddle is what
                // removal::runtimes deletes.
                out.push_back({r.id, displayName(r.platform) + " " + r.version + kMiddle + r.id, r.bytes});
            }
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Runtime& a, const Runtime& b) { return a.label < b.label; });
    return out;
}

// Lists `folder` and collects its version-named subfolders. With two or more, every one but the
// newest that runningIn does not report as in use goes into `found`, and the search stops there,
// so a set of versions is never descended. With fewer, each non-hidden subfolder that is neither
// in kNeverEntered nor an ".app" bundle is searched one level deeper. An unreadable folder is
// skipped silently.
void findToolVersions(const std::string& folder, int depth, std::vector<std::string>& found,
                      const std::vector<std::string>& running) {
    static const std::set<std::string> kNeverEntered{
        "Containers", "Group Containers", "MobileSync", "node_modules", "Google", "Microsoft", "AddressBook"};
    if (depth > kDeepestToolFolder) {
        return;
    }
    auto names = platform::folderEntries(folder);
    if (!names) {
        return;
    }
    std::vector<std::pair<std::string, Version>> versions;
    for (const auto& name : *names) {
        if (!isVersionFolderName(name)) {
            continue;
        }
        std::string path = folder + "/" + name;
        auto v = versionNumbers(name);
        if (files::isFolder(path) && isSafePath(path) && v) {
            versions.emplace_back(path, *v);
        }
    }
    if (versions.size() >= 2) {
        const auto* newest = &versions.front();
        for (const auto& v : versions) {
            if (isNewerVersion(v.second, newest->second)) {
                newest = &v;
            }
        }
        for (const auto& v : versions) {
            if (v.first != newest->first && !runningIn(running, v.first)) {
                found.push_back(v.first);
            }
        }
        return;
    }
    // A lone version folder is not a set; it falls through and is descended like any other
    // subfolder.
    for (const auto& name : *names) {
        if (name.empty() || name.front() == '.' || kNeverEntered.count(name)) {
            continue;
        }
        std::string path = folder + "/" + name;
        bool app = name.size() >= 4 && name.compare(name.size() - 4, 4, ".app") == 0;
        if (!app && files::isFolder(path) && isSafePath(path)) {
            findToolVersions(path, depth + 1, found, running);
        }
    }
}

// Searches three per-user data roots; a root that is missing or refused by isSafePath is skipped.
// The paths come back sorted.
std::vector<std::string> oldToolVersions(const std::vector<std::string>& running) {
    std::vector<std::string> found;
    for (const char* root : {"~/Library/Application Support", "~/.local/share", "~/.cache"}) {
        std::string folder = expand(root);
        if (files::isFolder(folder) && isSafePath(folder)) {
            findToolVersions(folder, 0, found, running);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<std::string> brewPath() {
    for (const auto& candidate : programs().brew) {
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Collects each line that starts with "Would remove: ", keeping the path without the size Homebrew
// appends: "Would remove: /c/x.tar.gz (12MB)" gives "/c/x.tar.gz". Nothing is returned when no
// line matched. The total comes from the first "approximately N<unit>" anywhere in the output, in
// decimal units; without one, `bytes` keeps its default.
std::optional<BrewDryRun> readBrewDryRun(std::string_view bytes) {
    std::string output = welmo::repairUTF8(bytes);
    BrewDryRun result;
    const std::string prefix = "Would remove: ";
    size_t i = 0;
    while (i < output.size()) {
        size_t end = output.find('\n', i);
        if (end == std::string::npos) {
            end = output.size();
        }
        std::string line = output.substr(i, end - i);
        i = end + 1;
        if (line.rfind(prefix, 0) != 0) {
            continue;
        }
        std::string rest = line.substr(prefix.size());
        // The first non-empty piece before " (": the size Homebrew adds in parentheses goes.
        std::string path = rest;
        for (size_t from = 0; from <= rest.size();) {
            size_t cut = rest.find(" (", from);
            std::string piece = rest.substr(from, cut == std::string::npos ? std::string::npos : cut - from);
            if (!piece.empty()) {
                path = piece;
                break;
            }
            if (cut == std::string::npos) {
                break;
            }
            // An empty piece, as when the rest begins with " (", is passed over; if every piece is
            // empty, the whole rest stays as the path.
            from = cut + 2;
        }
        result.paths.push_back(path);
    }
    if (result.paths.empty()) {
        return std::nullopt;
    }
    static const std::regex size(R"(approximately ([\d.]+)([KMGT]?B))");
    std::smatch m;
    if (std::regex_search(output, m, size)) {
        std::string text = replaceAll(m.str(), "approximately ", "");
        size_t run = text.find_first_not_of("0123456789.");
        std::string number = text.substr(0, run);
        double value = 0;
        auto r = std::from_chars(number.data(), number.data() + number.size(), value);
        // A number that does not parse in full, such as "1.2.3", counts as 0 bytes.
        if (r.ec != std::errc() || r.ptr != number.data() + number.size()) {
            value = 0;
        }
        auto endsWith = [&](const char* unit) {
            return text.size() >= 2 && text.compare(text.size() - 2, 2, unit) == 0;
        };
        // Example: "approximately 1.5GB" gives the number "1.5" and the unit 1e9, so 1500000000
        // bytes; a bare "B" multiplies by 1.
        double unit = endsWith("TB")   ? 1e12
                      : endsWith("GB") ? 1e9
                      : endsWith("MB") ? 1e6
                      : endsWith("KB") ? 1e3
                                       : 1;
        double bytes = std::trunc(value * unit);
        // A size past the byte range is no size.
        result.bytes = std::isfinite(bytes) && bytes < 9.2e18 ? int64_t(bytes) : 0;
    }
    return result;
}

// Nothing when brew is missing or the command fails; "-n" only lists what `cleanup --prune=all`
// would delete.
std::optional<BrewDryRun> brewDryRun() {
    auto brew = brewPath();
    if (!brew) {
        return std::nullopt;
    }
    std::string output;
    if (runCommand(*brew, {"cleanup", "--prune=all", "-n"}, &output, kBrewDryEnvironment)) {
        return std::nullopt;
    }
    return readBrewDryRun(output);
}

namespace removal {

// Runs the real cleanup; an empty list means success, otherwise it holds one error text.
std::vector<std::string> brewCleanup() {
    auto brew = brewPath();
    if (!brew) {
        return {"brew not found"};
    }
    if (auto error =
            runCommand(*brew, {"cleanup", "--prune=all"}, nullptr, {{"HOMEBREW_NO_AUTO_UPDATE", "1"}})) {
        return {*error};
    }
    return {};
}

// Each label built by oldSimulatorRuntimes is cut back to its identifier (a label without kMiddle
// is used whole) and deleted on its own; a failed delete is recorded and the rest are still tried.
std::vector<std::string> runtimes(const Item& item) {
    std::vector<std::string> errors;
    std::string xcrun = programs().xcrun;
    for (const auto& label : item.paths) {
        size_t at = label.rfind(kMiddle);
        std::string id = at == std::string::npos ? label : label.substr(at + std::string(kMiddle).size());
        if (auto error = runCommand(xcrun, {"simctl", "runtime", "delete", id}, nullptr, {})) {
            errors.push_back(*error);
        }
    }
    return errors;
}

} // namespace removal

} // namespace welmo::Cleanup
