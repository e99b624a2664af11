/*
 * Turns a scanned folder tree into two lists: places where space can be freed, and folders that
 * grew. Advisor walks down from the root through folders too general to name, records folders of
 * 300 MiB or more that have a kind of their own, then adds files of 1 GiB or more that are not
 * inside a folder already listed; advise sorts the result and cuts it to the limit. Growth walks
 * the root's children, measures each folder against an earlier snapshot or by its recent bytes,
 * and goes into a container only when its children explain most of the growth.
 */
#include "core/disk/DiskAdvice.hpp"

#include "core/common/Json.hpp"
#include "core/common/PathText.hpp"
#include "core/disk/PathKinds.hpp"
#include "core/disk/PlatformFolders.hpp"
#include "platform/Files.hpp"

#include <algorithm>
#include <set>

namespace welmo::DiskUsage {

namespace {

constexpr int64_t kAdvisedFolder = 314572800; // 300 MiB
constexpr int64_t kAdvisedFile = 1073741824;  // 1 GiB
// Caps the uninstall suggestions. Every uninstall after the eighth is dropped whatever its size,
// so the order of the tree walk decides which eight appear.
constexpr int kMostUninstalls = 8;

bool endsWith(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The platform's folders for the user's caches and application support, beside their macOS paths.
void addPlatformFolders(std::set<std::string>& set, const std::vector<std::string>& written,
                        const std::string& home) {
    for (const auto& w : written) {
        for (auto& f : platformFolders(w, home)) {
            set.insert(std::move(f));
        }
    }
}

// Kinds too broad to name as the place that grew; Growth looks inside such folders as it does
// inside containers.
bool generic(const Kind& k) {
    return k.what == kYourFiles || k.what == kAccountData;
}

// The system's folders whose parts have kinds of their own (logs, caches, containers, programs).
const char* const kSystemHolders[] = {"/home", "/opt", "/var", "/var/lib", "/var/cache", "/var/snap"};

// Collects advice in tree-walk order in `list`. It keeps a reference to home, so the caller's
// string must outlive it.
class Advisor {
  public:
    Advisor(const Report& report, const std::string& home) : home_(home) {
        // Folders too general to advise as a whole; the rule looks inside them instead.
        neverWhole_ = {home,
                       report.volume.path,
                       report.root.path,
                       "/Applications",
                       home + "/Applications",
                       home + "/Library",
                       home + "/Library/Application Support"};
        // The system's folders that only hold others of their own kinds.
        neverWhole_.insert(std::begin(kSystemHolders), std::end(kSystemHolders));
        // The platform's application support (on Linux the XDG data folder) is as general.
        addPlatformFolders(neverWhole_, {home + "/Library/Application Support"}, home);
    }

    void visit(const Node& n) {
        // Locked nodes and folders under 300 MiB return at once, and their children are not
        // visited.
        if (n.bytes < kAdvisedFolder || n.lock) {
            return;
        }
        Kind k = kind(n.path, home_);
        const std::string parent = platform::parentPath(n.path);
        // Folders in neverWhole_, and entries directly in /Applications that are not .app bundles,
        // are never advised whole; only their children are visited.
        if (neverWhole_.count(n.path) || (parent == "/Applications" && !endsWith(n.path, ".app"))) {
            visitChildren(n);
            return;
        }
        if (k.what == kAccountData) {
            visitChildren(n);
            return;
        }
        if (k.what == kYourFiles) {
            // A your-files folder is advised only for the bytes its advised children do not cover,
            // and only when it sits directly in a general folder. Example: a 2 GiB folder in home
            // with a 1.5 GiB advised child leaves 512 MiB, which reaches 300 MiB, so it is listed
            // with 512 MiB.
            size_t before = list.size();
            visitChildren(n);
            int64_t advisedInside = 0;
            for (size_t i = before; i < list.size(); ++i) {
                advisedInside += list[i].bytes;
            }
            int64_t rest = n.bytes - advisedInside;
            if (neverWhole_.count(parent) && rest >= kAdvisedFolder) {
                list.push_back({n.path, n.name, rest, std::move(k)});
            }
            return;
        }
        // The counter rises only for uninstall kinds that get this far, so the ninth and later are
        // skipped.
        if (std::holds_alternative<Actions::Uninstall>(k.action) && ++uninstalls_ > kMostUninstalls) {
            return;
        }
        list.push_back({n.path, n.name, n.bytes, std::move(k)});
    }

    // Must run after visit: it skips files inside folders that are already in the list. Files
    // under 1 GiB and files whose kind is keep are never added.
    void addBigFile(const BigFile& f) {
        if (f.bytes < kAdvisedFile) {
            return;
        }
        for (const auto& a : list) {
            // The prefix ends in "/", so "/a/bc/f" is not taken as inside an advised "/a/b".
            if (f.path.compare(0, a.path.size() + 1, a.path + "/") == 0) {
                return;
            }
        }
        Kind k = kind(f.path, home_);
        if (k.safety != Safety::keep) {
            list.push_back({f.path, std::string(welmo::lastComponent(f.path)), f.bytes, std::move(k)});
        }
    }

    std::vector<Advice> list;

  private:
    void visitChildren(const Node& n) {
        for (const auto& child : n.children) {
            visit(child);
        }
    }

    const std::string& home_;
    std::set<std::string> neverWhole_;
    int uninstalls_ = 0;
};

// A snapshot is JSON, which keeps a path that is not UTF-8 changed: such a folder is found there
// under the text the store's writer made of its path.
std::string asStored(const std::string& path) {
    // Round-trips the path through JSON write and parse to get the key the snapshot holds; when
    // parsing fails or does not give a string, the path is used as it is.
    auto stored = json::parse(json::write(json::Value(path)));
    return stored && stored->is_string() ? stored->get<std::string>() : path;
}

// Holds references to the earlier sizes and to home, so both must outlive it.
class Growth {
  public:
    Growth(const std::optional<Sizes>& earlier, int64_t minimum, const std::string& home)
        : earlier_(earlier), minimum_(minimum), home_(home) {
        // Folders that only hold other things; growth inside them is named where it happened.
        containers_ = {home,
                       "/Applications",
                       home + "/Applications",
                       home + "/Library",
                       home + "/Library/Caches",
                       home + "/Library/Application Support",
                       home + "/Library/Developer",
                       home + "/Library/Developer/Xcode",
                       home + "/Library/Developer/CoreSimulator"};
        containers_.insert(std::begin(kSystemHolders), std::end(kSystemHolders));
        addPlatformFolders(containers_, {home + "/Library/Caches", home + "/Library/Application Support"},
                           home);
    }

    // A folder missing from the snapshot counts as all new: 400 MiB now with no entry gives 400
    // MiB. A shrunken folder gives a negative value and is skipped by visit.
    int64_t of(const Node& n) const {
        if (n.lock) {
            return 0;
        }
        if (!earlier_) {
            return n.recentBytes;
        }
        auto it = earlier_->find(n.path);
        if (it == earlier_->end()) {
            it = earlier_->find(asStored(n.path));
        }
        return n.bytes - (it == earlier_->end() ? 0 : it->second);
    }

    void visit(const Node& n) {
        const int64_t g = of(n);
        if (g < minimum_) {
            return;
        }
        // A folder that is neither a container nor of a generic kind is named with its whole
        // growth, without looking inside it.
        if (!containers_.count(n.path) && !generic(kind(n.path, home_))) {
            record(n, g);
            return;
        }
        int64_t explained = 0;
        bool reachesMinimum = false;
        for (const auto& kid : n.children) {
            int64_t kg = of(kid);
            // Children growing by at least half the minimum count towards the explanation; at
            // least one of them must reach the full minimum.
            if (kg >= minimum_ / 2) {
                explained += kg;
                reachesMinimum = reachesMinimum || kg >= minimum_;
            }
        }
        // The kids explain at least 60 % of the growth and one of them is worth naming itself.
        if (explained * 10 >= g * 6 && reachesMinimum) {
            for (const auto& kid : n.children) {
                if (of(kid) >= minimum_) {
                    visit(kid);
                }
            }
            return;
        }
        // Otherwise the container itself is named with all its growth.
        record(n, g);
    }

    std::vector<Change> list;

  private:
    void record(const Node& n, int64_t g) { list.push_back({n.path, n.name, g}); }

    const std::optional<Sizes>& earlier_;
    int64_t minimum_;
    const std::string& home_;
    std::set<std::string> containers_;
};

} // namespace

// Orders first by the declared order of Safety, then by bytes, largest first. advise sorts with it
// stably, so entries equal in both keep their tree order.
bool precedes(const Advice& a, const Advice& b) {
    if (a.kind.safety != b.kind.safety) {
        return a.kind.safety < b.kind.safety;
    }
    return a.bytes > b.bytes;
}

std::vector<Advice> advise(const Report& report, const std::string& home, size_t limit) {
    Advisor advisor(report, home);
    // The tree walk has to finish before big files are added, since addBigFile checks the folders
    // already in the list.
    advisor.visit(report.root);
    for (const auto& f : report.bigFiles) {
        advisor.addBigFile(f);
    }
    auto list = std::move(advisor.list);
    std::stable_sort(list.begin(), list.end(), precedes);
    if (list.size() > limit) {
        list.resize(limit);
    }
    return list;
}

std::vector<Change> changes(const Node& root, const std::optional<Sizes>& earlier, int64_t minimum,
                            size_t limit, const std::string& home) {
    Growth growth(earlier, minimum, home);
    // Only the root's children are visited, so the root itself is never recorded as grown.
    for (const auto& child : root.children) {
        growth.visit(child);
    }
    auto list = std::move(growth.list);
    sortLargestFirst(list);
    if (list.size() > limit) {
        list.resize(limit);
    }
    return list;
}

} // namespace welmo::DiskUsage
