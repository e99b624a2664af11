/*
 * Turns an icon name and a pixel size into an icon file path. find builds a breadth-first chain of
 * themes, starting at the chosen theme and following each index's Inherits list, with "hicolor"
 * last. It then asks inTheme for each theme in turn and falls back to each data folder's pixmaps
 * folder. theme reads each index.theme at most once and caches the result in themes_ until clear.
 * configuredIconTheme reads the theme name from GTK 3, GTK 4 or KDE settings files.
 */
#include "platform/linux/DesktopIcons.hpp"

#include "platform/linux/DesktopEntryFiles.hpp"

#include <climits>
#include <cstdlib>
#include <set>
#include <tuple>

namespace welmo::platform::desktop_files {

namespace {

// Accepts only a whole base-10 value from 1 to 99999: "48" gives 48, while "48px", "0" and "" give
// fallback. The empty check is needed because strtol leaves end at '\0' on an empty string.
int number(const Group& g, std::string_view key, int fallback) {
    auto it = g.find(key);
    if (it == g.end()) {
        return fallback;
    }
    char* end = nullptr;
    long v = std::strtol(it->second.c_str(), &end, 10);
    return end && *end == '\0' && !it->second.empty() && v > 0 && v < 100000 ? int(v) : fallback;
}

} // namespace

// Returned pointers stay valid until clear, because unordered_map does not move its elements on
// rehash. A theme with no index is also cached, as an empty optional, so its bases are not
// searched again.
const IconTheme* IconThemes::theme(const std::string& name) {
    if (auto it = themes_.find(name); it != themes_.end()) {
        return it->second ? &*it->second : nullptr;
    }
    std::optional<IconTheme> found;
    for (const auto& base : bases()) {
        // The first base with an index holding an "Icon Theme" group wins, and later bases are not
        // read for this theme.
        auto text = readRegularFile(base + "/" + name + "/index.theme", kEntryLimit, kAnyOwner);
        if (!text) {
            continue;
        }
        auto groups = readGroups(*text);
        auto head = groups.find("Icon Theme");
        if (head == groups.end()) {
            continue;
        }
        IconTheme t;
        auto list = [&](std::string_view key) {
            auto it = head->second.find(key);
            return it == head->second.end() ? std::vector<std::string>{} : split(it->second, ',');
        };
        t.inherits = list("Inherits");
        auto folders = list("Directories");
        // Scaled folders come after the plain ones, so the plain ones win ties in inTheme.
        for (auto& f : list("ScaledDirectories")) {
            folders.push_back(std::move(f));
        }
        for (const auto& f : folders) {
            auto g = groups.find(f);
            if (g == groups.end()) {
                continue;
            }
            IconTheme::Folder d;
            d.path = f;
            d.size = number(g->second, "Size", 0);
            // A folder with no valid Size cannot be matched, so it is left out.
            if (d.size == 0) {
                continue;
            }
            d.scale = number(g->second, "Scale", 1);
            // MinSize and MaxSize default to Size, so a Scalable folder without them matches only
            // its own size.
            d.minSize = number(g->second, "MinSize", d.size);
            d.maxSize = number(g->second, "MaxSize", d.size);
            d.threshold = number(g->second, "Threshold", 2);
            if (auto type = g->second.find("Type"); type != g->second.end()) {
                d.type = type->second;
            }
            t.folders.push_back(std::move(d));
        }
        found = std::move(t);
        break;
    }
    // A failed lookup is stored as an empty optional.
    auto& slot = themes_[name];
    slot = std::move(found);
    return slot ? &*slot : nullptr;
}

std::vector<std::string> IconThemes::bases() const {
    // The search order is ~/.icons first, then each data folder's icons folder in the given order.
    std::vector<std::string> bases{home_ + "/.icons"};
    for (const auto& data : dataFolders_) {
        bases.push_back(data + "/icons");
    }
    return bases;
}

// Drops at most one known extension, so "app.png" is looked up as "app". A name containing '/' is
// a path, not an icon name, and is refused.
std::optional<std::string> IconThemes::find(std::string icon, int size) {
    for (std::string_view ext : {".png", ".svg", ".xpm"}) {
        if (endsWith(icon, ext)) {
            icon.resize(icon.size() - ext.size());
            break;
        }
    }
    if (icon.empty() || icon.find('/') != std::string::npos) {
        return std::nullopt;
    }
    std::vector<std::string> chain;
    // Breadth first, each theme once: an index may name the same parent many thousand times.
    std::vector<std::string> pending;
    // "hicolor" is queued in advance, so inheritance never expands it and it appears only once, at
    // the end.
    std::set<std::string, std::less<>> queued{"hicolor"};
    if (!chosen_.empty() && queued.insert(chosen_).second) {
        pending.push_back(chosen_);
    }
    // The chain is capped at 16 themes before "hicolor", whatever the inheritance graph looks
    // like.
    for (size_t next = 0; next < pending.size() && chain.size() < 16; ++next) {
        chain.push_back(pending[next]);
        if (const IconTheme* t = theme(pending[next])) {
            for (const auto& parent : t->inherits) {
                if (queued.insert(parent).second) {
                    pending.push_back(parent);
                }
            }
        }
    }
    chain.push_back("hicolor");
    const auto folders = bases();
    for (const auto& name : chain) {
        if (auto file = inTheme(name, icon, size, folders)) {
            return file;
        }
    }
    std::vector<std::string> pixmaps;
    for (const auto& data : dataFolders_) {
        pixmaps.push_back(data + "/pixmaps");
    }
    for (const auto& folder : pixmaps) {
        for (std::string_view ext : {".png", ".svg", ".xpm"}) {
            // Each pixmaps folder tries .png, then .svg, then .xpm before moving to the next
            // folder.
            if (std::string file = folder + "/" + icon + std::string(ext); isPictureFile(file)) {
                return file;
            }
        }
    }
    return std::nullopt;
}

std::optional<std::string> IconThemes::inTheme(const std::string& themeName, const std::string& icon,
                                               int size, const std::vector<std::string>& bases) {
    const IconTheme* t = theme(themeName);
    if (!t) {
        return std::nullopt;
    }
    auto fileIn = [&](const IconTheme::Folder& f) -> std::optional<std::string> {
        for (const auto& base : bases) {
            for (std::string_view ext : {".png", ".svg", ".xpm"}) {
                // Within one theme folder, earlier bases beat later ones, and .png beats .svg,
                // which beats .xpm.
                std::string file = base + "/" + themeName + "/" + f.path + "/" + icon + std::string(ext);
                if (isPictureFile(file)) {
                    return file;
                }
            }
        }
        return std::nullopt;
    };
    // Gives the distance from the wanted size to the folder's range. For a Fixed folder of 48 at
    // scale 1, a wanted 32 is 16 away. For a Threshold folder of 48 with threshold 2, the range is
    // 46 to 50, so 32 is 14 away. A Scalable folder from 16 to 512 gives 0.
    auto distance = [&](const IconTheme::Folder& f) {
        int want = size;
        if (f.type == "Fixed") {
            return std::abs(f.size * f.scale - want);
        }
        int low = (f.type == "Scalable" ? f.minSize : f.size - f.threshold) * f.scale;
        int high = (f.type == "Scalable" ? f.maxSize : f.size + f.threshold) * f.scale;
        return want < low ? low - want : want > high ? want - high : 0;
    };
    std::optional<std::string> best;
    int bestDistance = INT_MAX;
    for (const auto& f : t->folders) {
        int d = distance(f);
        // Only strictly nearer folders are probed on disk, so the earliest folder wins a tie, and
        // an exact match returns at once.
        if (d < bestDistance) {
            if (auto file = fileIn(f)) {
                if (d == 0) {
                    return file;
                }
                best = std::move(file);
                bestDistance = d;
            }
        }
    }
    return best;
}

// Settings files are tried in the order GTK 3, GTK 4, KDE. A value wrapped in one pair of quotes
// is unwrapped, so "\"Adwaita\"" gives Adwaita. A value that ends up empty or contains '/' moves
// on to the next file.
std::string configuredIconTheme(const std::string& config) {
    for (const auto& [file, group, key] :
         {std::tuple{"/gtk-3.0/settings.ini", "Settings", "gtk-icon-theme-name"},
          std::tuple{"/gtk-4.0/settings.ini", "Settings", "gtk-icon-theme-name"},
          std::tuple{"/kdeglobals", "Icons", "Theme"}}) {
        auto text = readRegularFile(config + file, kEntryLimit, kAnyOwner);
        if (!text) {
            continue;
        }
        auto groups = readGroups(*text);
        if (auto g = groups.find(group); g != groups.end()) {
            if (auto it = g->second.find(key); it != g->second.end() && !it->second.empty()) {
                std::string name = it->second;
                if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
                    name = name.substr(1, name.size() - 2);
                }
                if (!name.empty() && name.find('/') == std::string::npos) {
                    return name;
                }
            }
        }
    }
    return {};
}

} // namespace welmo::platform::desktop_files
