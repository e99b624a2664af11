/*
 * Keeps what an uninstall failed to remove in a store file between launches and decides what can
 * be tried again. saveFailures filters the list and writes the file or removes it; loadFailures
 * reads it back and drops entries whose paths have gone; isRetryable judges one failure.
 */
#include "core/apps/LeftoversForRetry.hpp"

#include "core/store/StoreJson.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Files.hpp"

#include <algorithm>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo::Uninstall {

namespace {

bool listable(const std::string& folder) {
    return platform::folderEntries(folder).has_value();
}

} // namespace

bool Failure::isRetryable() const {
    // Only a protected failure needs a check; every other kind is retryable as it stands.
    if (kind != Kind::protected_) {
        return true;
    }
    auto entries = platform::folderEntries(path);
    if (!entries) {
        return false;
    }
    bool hasData = std::find(entries->begin(), entries->end(), "Data") != entries->end();
    // A protected folder is retryable when it can be listed and, if it holds "Data", that can be
    // listed too.
    return !hasData || listable(path + "/Data");
}

void saveFailures(const std::vector<Failure>& failures) {
    std::vector<Failure> kept;
    std::copy_if(failures.begin(), failures.end(), std::back_inserter(kept), [](const Failure& f) {
        return f.kind != Failure::Kind::gone && f.kind != Failure::Kind::refused;
    });
    std::string file = WelmoStore::path(kLeftoversFile);
    if (kept.empty()) {
        ::unlink(file.c_str());
        return;
    }
    WelmoStore::saveJSON(kept, file);
}

std::vector<Failure> loadFailures() {
    auto all = WelmoStore::load<std::vector<Failure>>(WelmoStore::path(kLeftoversFile));
    std::vector<Failure> kept;
    if (all) {
        std::copy_if(all->begin(), all->end(), std::back_inserter(kept),
                     [](const Failure& f) { return platform::pathExists(f.path); });
    }
    return kept;
}

} // namespace welmo::Uninstall
