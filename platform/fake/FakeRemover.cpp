/*
 * Wraps the real Linux remover. Each call first asks the test's `failure` hook, and a text it
 * returns becomes the call's error without the real remover being called. Removals and trash moves
 * that pass the hook are recorded under the mutex before the real call.
 */
#include "platform/fake/FakeRemover.hpp"

namespace welmo::platform::fake {

std::optional<std::string> FakeRemover::removeTree(const std::string& path) const {
    if (failure) {
        if (auto text = failure(path)) {
            return text;
        }
    }
    std::lock_guard lock(mutex_);
    removed_.push_back(path);
    return real_->removeTree(path);
}

FolderListing FakeRemover::list(const std::string& folder) const {
    if (failure) {
        if (auto text = failure(folder)) {
            // A failing listing carries no entries, only the text.
            return {{}, text};
        }
    }
    return real_->list(folder);
}

std::optional<std::string> FakeRemover::moveToTrash(const std::string& path) const {
    if (failure) {
        if (auto text = failure(path)) {
            return text;
        }
    }
    std::lock_guard lock(mutex_);
    trashed_.push_back(path);
    return real_->moveToTrash(path);
}

// Mount checks are never failed and never recorded.
bool FakeRemover::isMountPoint(const std::string& path) const {
    return real_->isMountPoint(path);
}

std::vector<std::string> FakeRemover::removed() const {
    std::lock_guard lock(mutex_);
    return removed_;
}

std::vector<std::string> FakeRemover::trashed() const {
    std::lock_guard lock(mutex_);
    return trashed_;
}

} // namespace welmo::platform::fake
