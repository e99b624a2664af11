#include "platform/FileTree.hpp"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

// The entries and their order are those of the BSD walk with physical, no-chdir and one-device
// options: a folder's entries in the order the file system lists them, each looked at with lstat
// of its whole path (so a path of PATH_MAX bytes or more has no facts), folders before and after
// their contents, a folder that is its own ancestor reported as a cycle and not entered. Listing a
// folder through its descriptor spares the kernel a lookup of the whole path per entry, and
// helper threads list the folders the caller will enter next. Beyond the BSD walk, entries carry
// their birth time, and a folder swapped for a link or another folder while the walk was on its
// way is not entered but ends as failed, as the BSD walk ends one it cannot change into.

namespace welmo::platform {

namespace {

struct Facts {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t links = 0;
    int64_t blocks = 0;
    int64_t modified = 0;
    int64_t created = 0;
};

// The facts of `name` in the folder `fd` (or of a whole path with AT_FDCWD), never following a
// link nor mounting anything, as lstat; with the birth time where the file system keeps one.
bool look(int fd, const char* name, Facts& facts, mode_t& mode) {
    struct statx sx {};
    if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        return false;
    }
    facts = {uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor)),
             uint64_t(sx.stx_ino),
             uint64_t(sx.stx_nlink),
             int64_t(sx.stx_blocks),
             int64_t(sx.stx_mtime.tv_sec),
             (sx.stx_mask & STATX_BTIME) ? int64_t(sx.stx_btime.tv_sec) : 0};
    mode = mode_t(sx.stx_mode);
    return true;
}

TreeEntryKind kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return TreeEntryKind::folder;
    }
    if (S_ISLNK(mode)) {
        return TreeEntryKind::link;
    }
    return S_ISREG(mode) ? TreeEntryKind::file : TreeEntryKind::other;
}

struct Item {
    uint32_t nameAt = 0;
    uint32_t nameLength = 0;
    TreeEntryKind kind = TreeEntryKind::noStat;
    Facts facts;
};

// One folder's entries with their facts; not readable when the folder cannot be opened, changed
// when what the path names now is not the folder the walk looked at.
struct Listing {
    bool readable = false;
    bool changed = false;
    std::string names;
    std::vector<Item> items;
    std::string_view name(const Item& item) const {
        return std::string_view(names).substr(item.nameAt, item.nameLength);
    }
};

std::string childPath(const std::string& folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path = folder;
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

// The folder is opened by its path, so it may have been swapped for a link or another folder since
// it was looked at: a link is never followed, and a folder that is not the one expected is not
// listed, so no entry of another place turns up under this path.
Listing list(const std::string& path, uint64_t device, uint64_t inode) {
    Listing out;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        out.changed = errno == ELOOP || errno == ENOTDIR || errno == ENOENT;
        return out;
    }
    struct stat self {};
    if (::fstat(fd, &self) != 0 || uint64_t(self.st_dev) != device || uint64_t(self.st_ino) != inode) {
        out.changed = true;
        ::close(fd);
        return out;
    }
    out.readable = true;
    alignas(8) char buf[32768];
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        for (long at = 0; at < n;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buf + at);
            at += d->d_reclen;
            const char* name = d->d_name;
            // The C library's directory reader drops deleted entries and the walk drops the dots.
            if (d->d_ino == 0 || (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))) {
                continue;
            }
            Item item;
            item.nameAt = uint32_t(out.names.size());
            item.nameLength = uint32_t(std::strlen(name));
            out.names.append(name, item.nameLength);
            mode_t mode = 0;
            if (look(fd, name, item.facts, mode)) {
                item.kind = kindOf(mode);
            }
            out.items.push_back(item);
        }
    }
    ::close(fd);
    return out;
}

// The folders from the root down to one folder, to tell a cycle.
struct Chain {
    uint64_t device;
    uint64_t inode;
    std::shared_ptr<const Chain> parent;
};

bool onChain(const Chain* chain, const Facts& f) {
    for (; chain; chain = chain->parent.get()) {
        if (chain->device == f.device && chain->inode == f.inode) {
            return true;
        }
    }
    return false;
}

// Lists folders on helper threads in the order the walk will ask for them (the first child of
// the newest listing first), never more than a bounded number ahead.
class ReadAhead {
  public:
    ReadAhead(unsigned threads, uint64_t rootDevice, MayEnter mayEnter)
        : rootDevice_(rootDevice), mayEnter_(std::move(mayEnter)) {
        for (unsigned i = 0; i < threads; ++i) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break; // fewer helpers; the caller lists what they do not
            }
        }
    }

    ~ReadAhead() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : workers_) {
            t.join();
        }
    }

    // The listing of a folder the walk enters now; lists it here when no helper has begun it.
    Listing take(const std::string& path, const std::shared_ptr<const Chain>& chain) {
        std::unique_lock lock(mutex_);
        auto it = slots_.find(path);
        if (it != slots_.end() && it->second.state != State::queued) {
            // Helpers add slots meanwhile, which may move this one: look it up again each time.
            done_.wait(lock, [&] { return slots_.find(path)->second.state == State::done; });
            it = slots_.find(path);
            Listing l = std::move(it->second.listing);
            slots_.erase(it);
            --ready_;
            wake_.notify_one();
            return l;
        }
        if (it != slots_.end()) {
            slots_.erase(it); // a helper that pops it later finds no slot and leaves it
        }
        lock.unlock();
        Listing l = list(path, chain->device, chain->inode);
        schedule(path, chain, l);
        return l;
    }

  private:
    enum class State { queued, running, done };
    struct Slot {
        State state = State::queued;
        Listing listing;
    };
    struct Task {
        std::string path;
        std::shared_ptr<const Chain> chain; // ends with the folder itself
    };

    static constexpr size_t kMostReady = 4096;

    void schedule(const std::string& folder, const std::shared_ptr<const Chain>& chain, const Listing& l) {
        std::vector<Task> tasks;
        for (const auto& item : l.items) {
            if (item.kind != TreeEntryKind::folder || item.facts.device != rootDevice_ ||
                onChain(chain.get(), item.facts)) {
                continue;
            }
            std::string path = childPath(folder, l.name(item));
            if (path.size() >= PATH_MAX || (mayEnter_ && !mayEnter_(path))) {
                continue;
            }
            tasks.push_back({std::move(path), std::make_shared<const Chain>(
                                                  Chain{item.facts.device, item.facts.inode, chain})});
        }
        if (tasks.empty()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            for (auto t = tasks.rbegin(); t != tasks.rend(); ++t) {
                slots_[t->path] = Slot{};
                stack_.push_back(std::move(*t));
            }
        }
        wake_.notify_all();
    }

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || (!stack_.empty() && ready_ < kMostReady); });
            if (stop_) {
                return;
            }
            Task task = std::move(stack_.back());
            stack_.pop_back();
            auto it = slots_.find(task.path);
            if (it == slots_.end() || it->second.state != State::queued) {
                continue;
            }
            it->second.state = State::running;
            lock.unlock();
            Listing l = list(task.path, task.chain->device, task.chain->inode);
            schedule(task.path, task.chain, l);
            lock.lock();
            auto& slot = slots_[task.path];
            slot.listing = std::move(l);
            slot.state = State::done;
            ++ready_;
            done_.notify_all();
        }
    }

    uint64_t rootDevice_;
    MayEnter mayEnter_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::unordered_map<std::string, Slot> slots_;
    std::vector<Task> stack_;
    size_t ready_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

class FastWalk final : public FileTreeWalk {
  public:
    FastWalk(std::string root, MayEnter mayEnter, unsigned threads)
        : root_(std::move(root)), mayEnter_(std::move(mayEnter)), threads_(threads) {}

    const TreeEntry* next() override {
        if (!started_) {
            return start();
        }
        if (pending_) {
            return enter();
        }
        while (!open_.empty()) {
            Open& top = open_.back();
            if (top.next < top.listing.items.size()) {
                return child(top);
            }
            current_ = std::move(top.path);
            Facts facts = top.facts;
            int level = top.level;
            open_.pop_back();
            return emit(TreeEntryKind::folderAfter, level, facts);
        }
        return nullptr;
    }

    void skip() override { skip_ = pending_.has_value(); }

  private:
    struct Pending {
        std::string path;
        int level;
        Facts facts;
    };
    struct Open {
        std::string path;
        int level;
        Facts facts;
        std::shared_ptr<const Chain> chain;
        Listing listing;
        size_t next = 0;
    };

    const TreeEntry* start() {
        started_ = true;
        current_ = root_;
        Facts facts;
        mode_t mode = 0;
        if (!look(AT_FDCWD, root_.c_str(), facts, mode)) {
            return emit(TreeEntryKind::noStat, 0, {});
        }
        TreeEntryKind kind = kindOf(mode);
        if (kind == TreeEntryKind::folder) {
            rootDevice_ = facts.device;
            pending_ = Pending{root_, 0, facts};
            if (threads_ > 0) {
                readAhead_ = std::make_unique<ReadAhead>(threads_, rootDevice_, mayEnter_);
            }
        }
        return emit(kind, 0, facts);
    }

    // The step after a folder's first visit: close it at once, or open it.
    const TreeEntry* enter() {
        Pending p = std::move(*pending_);
        pending_.reset();
        bool skipped = skip_;
        skip_ = false;
        current_ = p.path;
        if (skipped || p.facts.device != rootDevice_) {
            return emit(TreeEntryKind::folderAfter, p.level, p.facts);
        }
        auto parent = open_.empty() ? nullptr : open_.back().chain;
        auto chain = std::make_shared<const Chain>(Chain{p.facts.device, p.facts.inode, parent});
        Listing l =
            readAhead_ ? readAhead_->take(p.path, chain) : list(p.path, p.facts.device, p.facts.inode);
        if (l.changed) {
            // Gone or swapped since it was looked at: the walk ends this folder as failed.
            return emit(TreeEntryKind::error, p.level, {});
        }
        if (!l.readable) {
            return emit(TreeEntryKind::unreadableFolder, p.level, p.facts);
        }
        if (l.items.empty()) {
            return emit(TreeEntryKind::folderAfter, p.level, p.facts);
        }
        open_.push_back(Open{std::move(p.path), p.level, p.facts, std::move(chain), std::move(l)});
        return child(open_.back());
    }

    const TreeEntry* child(Open& top) {
        const Item& item = top.listing.items[top.next++];
        current_ = childPath(top.path, top.listing.name(item));
        TreeEntryKind kind = item.kind;
        Facts facts = item.facts;
        if (current_.size() >= PATH_MAX) { // lstat of the whole path would fail
            kind = TreeEntryKind::noStat;
            facts = {};
        }
        if (kind == TreeEntryKind::folder) {
            if (onChain(top.chain.get(), facts)) {
                kind = TreeEntryKind::cycle;
            } else {
                pending_ = Pending{current_, top.level + 1, facts};
            }
        }
        return emit(kind, top.level + 1, facts);
    }

    const TreeEntry* emit(TreeEntryKind kind, int level, const Facts& f) {
        entry_ =
            TreeEntry{kind, current_, level, f.device, f.inode, f.links, f.blocks, f.modified, f.created};
        return &entry_;
    }

    std::string root_;
    MayEnter mayEnter_;
    unsigned threads_;
    bool started_ = false;
    bool skip_ = false;
    uint64_t rootDevice_ = 0;
    std::optional<Pending> pending_;
    std::vector<Open> open_;
    std::unique_ptr<ReadAhead> readAhead_;
    std::string current_;
    TreeEntry entry_;
};

class FastFileTrees final : public FileTrees {
  public:
    explicit FastFileTrees(unsigned threads) : threads_(threads) {}
    std::unique_ptr<FileTreeWalk> open(const std::string& root, MayEnter mayEnter) const override {
        if (root.empty()) {
            return nullptr; // as fts_open refuses an empty path
        }
        return std::make_unique<FastWalk>(root, std::move(mayEnter), threads_);
    }

  private:
    unsigned threads_;
};

} // namespace

std::shared_ptr<const FileTrees> makeFastFileTrees(unsigned threads) {
    return std::make_shared<FastFileTrees>(threads);
}

} // namespace welmo::platform
