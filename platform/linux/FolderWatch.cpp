#include "platform/FolderWatch.hpp"

#include "platform/OwnedFd.hpp"

#include <cerrno>
#include <chrono>
#include <map>
#include <sys/inotify.h>
#include <unistd.h>

namespace welmo::platform {

namespace {

// A folder on the way to a watched one, or a watched one itself.
struct Node {
    std::string path;
    std::string name; // its last component; empty for the root
    int parent = -1;
    std::vector<int> children;
    std::vector<size_t> folders; // the watched folders at or below it
    bool watched = false;        // a folder asked for, whose entries count
    int wd = -1;
};

// Watch masks: a folder on the way hears only its entries coming and going, a watched one its
// entries written too.
constexpr uint32_t kWayMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kFolderMask = kWayMask | IN_CLOSE_WRITE | IN_ATTRIB;

class InotifyFolderWatch final : public FolderWatch {
  public:
    InotifyFolderWatch(const std::string& root, const std::vector<std::string>& folders, double fallback)
        : fallback_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(fallback))),
          changed_(folders.size(), true), asked_(folders.size(), false),
          lastTrue_(folders.size(), Clock::time_point::min()) {
        nodes_.push_back(Node{root, "", -1, {}, {}, false, -1});
        for (size_t i = 0; i < folders.size(); ++i) {
            int at = 0;
            nodes_[0].folders.push_back(i);
            size_t from = 0;
            const std::string& rel = folders[i];
            while (from < rel.size()) {
                size_t slash = rel.find('/', from);
                std::string name =
                    rel.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
                from = slash == std::string::npos ? rel.size() : slash + 1;
                if (name.empty()) {
                    continue;
                }
                at = child(at, name);
                nodes_[size_t(at)].folders.push_back(i);
            }
            nodes_[size_t(at)].watched = true;
        }
        start();
    }

    bool changed(size_t index) override {
        if (index >= changed_.size()) {
            return true;
        }
        if (fd_.ok()) {
            // The queue is read once a round: when a folder is asked about again.
            if (asked_[index]) {
                std::fill(asked_.begin(), asked_.end(), false);
                drain();
            }
            asked_[index] = true;
        }
        {
            // Where the kernel cannot watch, each folder is looked at again after the fallback time;
            // where it can, too, for what it cannot tell: a link re-pointed under a folder, an
            // unmount, a listing that failed once.
            auto now = Clock::now();
            if (lastTrue_[index] == Clock::time_point::min() || now - lastTrue_[index] >= fallback_) {
                changed_[index] = true;
                lastTrue_[index] = now;
            }
        }
        bool was = changed_[index];
        changed_[index] = false;
        return was;
    }

  private:
    using Clock = std::chrono::steady_clock;

    int child(int parent, const std::string& name) {
        for (int c : nodes_[size_t(parent)].children) {
            if (nodes_[size_t(c)].name == name) {
                return c;
            }
        }
        int c = int(nodes_.size());
        nodes_.push_back(Node{nodes_[size_t(parent)].path + "/" + name, name, parent, {}, {}, false, -1});
        nodes_[size_t(parent)].children.push_back(c);
        return c;
    }

    void start() {
        fd_ = OwnedFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        byWd_.clear();
        blind_ = false;
        for (auto& n : nodes_) {
            n.wd = -1;
        }
        if (fd_.ok()) {
            watch(0);
        }
    }

    // Watches the node and, where it exists, everything below it that matters.
    void watch(int at) {
        Node& n = nodes_[size_t(at)];
        int wd = ::inotify_add_watch(fd_.get(), n.path.c_str(), n.watched ? kFolderMask : kWayMask);
        if (wd < 0) {
            // A folder that is not there is heard of when it comes; any other failure (no watches
            // left, no access) leaves the watch unable to tell.
            blind_ = blind_ || (errno != ENOENT && errno != ENOTDIR);
            unwatch(at);
            return;
        }
        // A folder put in the place of the old one by a rename has a watch of its own: the old
        // one's id must no longer lead here, or its removal would take the new watch with it.
        if (n.wd >= 0 && n.wd != wd) {
            if (auto stale = byWd_.find(n.wd); stale != byWd_.end() && stale->second == at) {
                ::inotify_rm_watch(fd_.get(), n.wd);
                byWd_.erase(stale);
            }
        }
        n.wd = wd;
        byWd_[wd] = at;
        for (int c : n.children) {
            watch(c);
        }
    }

    // The node's folder has gone (or never was): its watch and those below it with it.
    void unwatch(int at) {
        Node& n = nodes_[size_t(at)];
        if (n.wd >= 0) {
            auto found = byWd_.find(n.wd);
            if (found != byWd_.end() && found->second == at) {
                ::inotify_rm_watch(fd_.get(), n.wd);
                byWd_.erase(found);
            }
            n.wd = -1;
        }
        for (int c : n.children) {
            unwatch(c);
        }
    }

    void mark(int at) {
        for (size_t i : nodes_[size_t(at)].folders) {
            changed_[i] = true;
        }
    }

    void drain() {
        if (nodes_[0].wd < 0) {
            // The root was missing: look again whether it came.
            watch(0);
            if (nodes_[0].wd >= 0) {
                mark(0);
            }
        }
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                if (!heard(*e)) {
                    return;
                }
            }
        }
    }

    // False after a lost queue, which starts the watch afresh.
    bool heard(const inotify_event& e) {
        if (e.mask & IN_Q_OVERFLOW) {
            // What was lost is unknown: every folder is listed again, over a new queue.
            std::fill(changed_.begin(), changed_.end(), true);
            start();
            return false;
        }
        auto found = byWd_.find(e.wd);
        if (found == byWd_.end()) {
            return true;
        }
        const int at = found->second;
        if (e.wd != nodes_[size_t(at)].wd) {
            // The end of a folder this node no longer watches.
            byWd_.erase(found);
            mark(at);
            return true;
        }
        if (e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            mark(at);
            unwatch(at);
            return true;
        }
        if (nodes_[size_t(at)].watched && e.len > 0) {
            mark(at);
        }
        if (e.len == 0) {
            return true;
        }
        const std::string name(e.name);
        for (int c : nodes_[size_t(at)].children) {
            if (nodes_[size_t(c)].name != name) {
                continue;
            }
            // A folder on the way came or went: whatever lies below it may differ now.
            mark(c);
            if (e.mask & (IN_CREATE | IN_MOVED_TO)) {
                watch(c);
            } else {
                unwatch(c);
            }
        }
        return true;
    }

    Clock::duration fallback_;
    OwnedFd fd_;
    std::vector<Node> nodes_;
    std::map<int, int> byWd_;
    std::vector<bool> changed_;
    std::vector<bool> asked_;
    bool blind_ = false;
    std::vector<Clock::time_point> lastTrue_;
};

} // namespace

std::unique_ptr<FolderWatch> watchFolders(const std::string& root, const std::vector<std::string>& folders,
                                          double fallbackSeconds) {
    return std::make_unique<InotifyFolderWatch>(root, folders, fallbackSeconds);
}

} // namespace welmo::platform
