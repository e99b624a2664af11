// The cleanup vocabulary: the fixed targets with their texts, the shared process sets and ids, the
// "~" expansion, and items made from targets.

#include "core/disk/Cleanup.hpp"
#include "core/disk/DiskScan.hpp"
#include "core/monitor/ProcessTable.hpp"

#include <algorithm>

namespace welmo::Cleanup {

namespace {

// Builds a Target with a single folder and Removal::contents. The busy set names processes that,
// when running, make makeItem mark the item skipped. The set is taken by value, so each target
// holds its own copy of a shared set such as buildProcesses().
Target contentsTarget(const char* id, const char* title, const char* titleRu, const char* folder,
                      const char* after, const char* afterRu, bool recommended, std::set<std::string> busy) {
    return Target{id,    title,   titleRu,     {folder},       Removal::contents,
                  after, afterRu, recommended, std::move(busy)};
}

} // namespace

// Function-local statics are built once on first call and returned by reference, so every caller
// sees the same set without rebuilding it.
const std::set<std::string>& buildProcesses() {
    static const std::set<std::string> names{"xcodebuild", "XCBBuildService", "SWBBuildService",
                                             "swift-build", "swift-frontend"};
    return names;
}

const std::set<std::string>& simulatorProcesses() {
    static const std::set<std::string> names{"Simulator", "launchd_sim", "simctl"};
    return names;
}

// The fixed target table, built once on first call and kept in this order, which targetIDs copies.
// Every folder here starts with "~", which expand resolves against a home path. Only the Hugging
// Face entry is not recommended.
const std::vector<Target>& targets() {
    static const std::vector<Target> list{
        contentsTarget("xcode-derived-data", "Xcode DerivedData", "Xcode DerivedData",
                       "~/Library/Developer/Xcode/DerivedData",
                       "rebuilt by the next build (first build is slower)",
                       "пересоберётся при следующей сборке (первая будет дольше)", true, buildProcesses()),
        contentsTarget("simulator-caches", "Simulator caches", "Кэши симуляторов",
                       "~/Library/Developer/CoreSimulator/Caches", "regenerated", "создаются заново", true,
                       simulatorProcesses()),
        contentsTarget("swiftpm-cache", "Swift package cache", "Кэш пакетов Swift",
                       "~/Library/Caches/org.swift.swiftpm",
                       "packages are downloaded again on the next resolve", "пакеты скачаются заново", true,
                       buildProcesses()),
        contentsTarget("cocoapods-cache", "CocoaPods cache", "Кэш CocoaPods", "~/Library/Caches/CocoaPods",
                       "pods are downloaded again", "поды скачаются заново", true, {"pod"}),
        contentsTarget("homebrew-cache", "Homebrew downloads", "Загрузки Homebrew",
                       "~/Library/Caches/Homebrew", "downloaded again only if a package is reinstalled",
                       "скачаются, только если переустановить пакет", true, {"brew"}),
        contentsTarget("npm-cache", "npm cache", "Кэш npm", "~/.npm/_cacache",
                       "packages are downloaded again on install", "пакеты скачаются при установке", true,
                       {"npm"}),
        contentsTarget("yarn-cache", "Yarn cache", "Кэш Yarn", "~/Library/Caches/Yarn",
                       "packages are downloaded again on install", "пакеты скачаются при установке", true,
                       {"yarn"}),
        contentsTarget("pip-cache", "pip cache", "Кэш pip", "~/Library/Caches/pip",
                       "packages are downloaded again on install", "пакеты скачаются при установке", true,
                       {"pip", "pip3"}),
        contentsTarget("go-build-cache", "Go build cache", "Кэш сборки Go", "~/Library/Caches/go-build",
                       "rebuilt by the next build", "пересоберётся", true, {"go"}),
        contentsTarget("gradle-cache", "Gradle caches", "Кэши Gradle", "~/.gradle/caches",
                       "dependencies are downloaded again", "зависимости скачаются заново", true,
                       {"java", "gradle"}),
        contentsTarget("huggingface-models", "Downloaded AI models (Hugging Face)",
                       "Скачанные модели AI (Hugging Face)", "~/.cache/huggingface",
                       "downloaded again on next use (can be many GB)",
                       "скачаются заново при использовании (могут быть десятки ГБ)", false,
                       {"python", "python3", "Python"}),
    };
    return list;
}

const std::vector<std::string>& targetIDs() {
    // The ids are copied out of targets() once, in table order, and the vector lives for the rest
    // of the program.
    static const std::vector<std::string> ids = [] {
        std::vector<std::string> out;
        for (const auto& t : targets()) {
            out.push_back(t.id);
        }
        return out;
    }();
    return ids;
}

const std::vector<std::string>& extraIDs() {
    // None of these ids has an entry in targets(), so they never come out of makeItem with a
    // Target's texts from this table.
    static const std::vector<std::string> ids{"unavailable-simulators",
                                              "installers",
                                              "project-build-folders",
                                              "temp-files",
                                              "old-logs",
                                              "partial-downloads",
                                              "homebrew-old",
                                              "device-support",
                                              "old-simulator-runtimes",
                                              "old-app-versions",
                                              "old-tool-versions"};
    return ids;
}

const std::vector<std::string>& userFolders() {
    static const std::vector<std::string> folders{"~/Desktop", "~/Documents", "~/Downloads"};
    return folders;
}

// Uses DiskUsage::homePath() as the home; the two-argument form lets a caller supply another home.
std::string expand(const std::string& path) {
    return expand(path, DiskUsage::homePath());
}

// Only a leading "~" is replaced, by home followed by the rest of the path as it is:
// "~/Library/Caches/pip" with home "/Users/a" gives "/Users/a/Library/Caches/pip". An empty path,
// or one not starting with "~", comes back unchanged.
std::string expand(const std::string& path, const std::string& home) {
    if (!path.empty() && path.front() == '~') {
        return home + path.substr(1);
    }
    return path;
}

// Copies the target's texts, removal mode and recommendation into an item for the given paths.
// `running` is a set of process names, such as runningNames returns. The first busy name found in
// it sets both skipped texts; when none is found they keep their default values.
Item makeItem(const Target& target, std::vector<std::string> paths, const std::set<std::string>& running) {
    Item item;
    item.id = target.id;
    item.title = target.title;
    item.titleRu = target.titleRu;
    item.paths = std::move(paths);
    item.removal = target.removal;
    item.after = target.after;
    item.afterRu = target.afterRu;
    item.recommended = target.recommended;
    // Both sets are ordered by text, so the first common name is the first in text order.
    for (const auto& name : target.busy) {
        // Example: busy {"java", "gradle"} with both running checks "gradle" first, so the item
        // reads "gradle is running".
        if (running.count(name)) {
            item.skipped = name + " is running";
            item.skippedRu = "сейчас работает " + name;
            break;
        }
    }
    return item;
}

// Gathers the name of each process whose bsdInfo lookup returns a value; pids for which it returns
// nothing are left out, and processes sharing a name appear once.
std::set<std::string> runningNames() {
    std::set<std::string> names;
    for (int32_t pid : ProcessTable::allPids()) {
        if (auto r = ProcessTable::bsdInfo(pid)) {
            names.insert(r->name);
        }
    }
    return names;
}

} // namespace welmo::Cleanup
