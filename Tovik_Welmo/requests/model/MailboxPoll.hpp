#pragma once
// Which request mailboxes are worth listing after a sample: one whose last listing found no
// request is listed again only once its pending folder changed, so an idle application opens no
// folder a cycle. A mailbox that held requests is listed every time, as their expiry and the
// windows' state decide what happens to them.

#include "core/store/Mailboxes.hpp"
#include "platform/FolderWatch.hpp"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace welmo {

class MailboxPoll {
  public:
    // Makes the watch over the store's pending folders; none lists every mailbox every time.
    using WatchMaker = std::function<std::unique_ptr<platform::FolderWatch>(
        const std::string& root, const std::vector<std::string>& folders)>;

    explicit MailboxPoll(WatchMaker maker) : maker_(std::move(maker)) {}

    // The mailbox's pending requests as `list` gives them, or none when it is known to hold none.
    template <class Request>
    std::vector<Request> pending(WelmoStore::Mailbox mailbox, std::vector<Request> (*list)()) {
        if (!mayHold(mailbox)) {
            return {};
        }
        auto requests = list();
        empty_[index(mailbox)] = requests.empty();
        return requests;
    }

  private:
    static size_t index(WelmoStore::Mailbox mailbox) { return static_cast<size_t>(mailbox); }
    bool mayHold(WelmoStore::Mailbox mailbox);

    WatchMaker maker_;
    std::unique_ptr<platform::FolderWatch> watch_;
    std::string root_;
    std::array<bool, 4> empty_{};
};

} // namespace welmo
