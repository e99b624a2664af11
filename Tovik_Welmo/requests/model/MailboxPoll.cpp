#include "Tovik_Welmo/requests/model/MailboxPoll.hpp"

#include "core/store/WelmoStore.hpp"

namespace welmo {

namespace {

constexpr std::array kMailboxes = {WelmoStore::Mailbox::suggestions, WelmoStore::Mailbox::cleanups,
                                   WelmoStore::Mailbox::uninstalls, WelmoStore::Mailbox::scans};

} // namespace

// Lets a mailbox be skipped while the folder watch reports no change since a listing found it
// empty. A new store directory, or the first call, builds a fresh watch and forgets every
// emptiness, so each mailbox is listed once again.
bool MailboxPoll::mayHold(WelmoStore::Mailbox mailbox) {
    if (!maker_) {
        return true;
    }
    const std::string& root = WelmoStore::directory();
    if (!watch_ || root != root_) {
        std::vector<std::string> folders;
        for (auto m : kMailboxes) {
            folders.push_back(std::string(WelmoStore::folderName(m)) + "/pending");
        }
        watch_ = maker_(root, folders);
        root_ = root;
        empty_.fill(false);
    }
    // If no watch could be made, every mailbox is listed every time.
    if (!watch_) {
        return true;
    }
    const size_t i = index(mailbox);
    if (watch_->changed(i)) {
        empty_[i] = false;
    }
    return !empty_[i];
}

} // namespace welmo
