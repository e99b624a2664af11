/*
 * Talks to the fan helper over a Unix stream socket with framed requests and replies. Link holds
 * the socket, the map from request id to reply and error callbacks, the invalid flag and the
 * end-of-connection handler, all under one mutex. The first call connects, checks the server's
 * user and starts a detached reader that decodes each reply and hands it to the callback its id
 * names; any failure goes through fail, which ends the link for good. Proxy turns each protocol
 * method into a Request, SocketConnection owns the Link and ends it on destruction, and
 * waitForCall blocks a caller until an outcome arrives or its limit passes.
 */
#include "core/fan/FanHelperConnection.hpp"

#include "core/fan/FanHelperIDs.hpp"
#include "core/fan/FanHelperWire.hpp"
#include "platform/SocketPeer.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace welmo {

namespace {

using fanwire::Reply;
using fanwire::Request;

std::string systemError(int error) {
    return std::strerror(error);
}

// The shared state of one connection: the callers' handle, every proxy and the reader thread each
// hold it, so the reader may outlive the handle until its socket closes.
class Link : public std::enable_shared_from_this<Link> {
  public:
    using OnReply = std::function<void(const Reply&)>;
    using OnError = std::function<void(std::string)>;

    explicit Link(FanHelperEndpoint endpoint) : endpoint_(std::move(endpoint)) {}

    // Once the connection has ended, the handler has already been taken, so one set afterwards is
    // never called.
    void setInvalidationHandler(std::function<void()> handler) {
        std::lock_guard lock(mutex_);
        onInvalid_ = std::move(handler);
    }

    // Sends a call; `onReply` is empty for the one-way heartbeat.
    void call(Request request, OnReply onReply, OnError onError) {
        // Runs under the mutex, the connect included. Once invalid, every call fails at once; a
        // Link never reconnects.
        std::unique_lock lock(mutex_);
        if (invalid_) {
            lock.unlock();
            onError("the connection to the fan helper was invalidated");
            return;
        }
        if (fd_ < 0) {
            if (auto error = connectLocked()) {
                fail(std::move(lock), *error, std::move(onError));
                return;
            }
        }
        int64_t id = 0;
        // Only calls with a reply handler get an id and a pending entry; ids start at 1, so a
        // heartbeat keeps 0 and any reply to it finds no entry.
        if (onReply) {
            id = nextId_++;
            request.id = id;
            // onError is copied, not moved, because the encoding failure below still needs it.
            pending_[id] = {std::move(onReply), onError};
        }
        auto text = fanwire::encode(request);
        if (!text) {
            pending_.erase(id);
            lock.unlock();
            onError("a call to the fan helper could not be encoded");
            return;
        }
        std::string bytes = fanwire::frame(*text);
        if (auto error = writeLocked(bytes)) {
            // A reply-expecting call's onError is already in pending_, where fail tells it.
            fail(std::move(lock), *error, nullptr);
        }
    }

    // Drops waiting calls without telling them, shuts the socket down so the reader's recv returns
    // and the reader closes it, and runs the handler outside the lock. The reader's later fail
    // finds invalid_ set, so it neither reruns the handler nor reports anything.
    void invalidate() {
        std::unique_lock lock(mutex_);
        if (invalid_) {
            return;
        }
        invalid_ = true;
        pending_.clear();
        if (fd_ >= 0) {
            ::shutdown(fd_, SHUT_RDWR);
        }
        auto handler = std::move(onInvalid_);
        lock.unlock();
        if (handler) {
            handler();
        }
    }

  private:
    struct Pending {
        OnReply onReply;
        OnError onError;
    };

    // The path must leave room for its terminating NUL, which memcpy copies. The send timeout
    // splits milliseconds: 1500 gives 1 s and 500000 µs. A server whose peer uid is not in
    // serverUsers is closed and refused. The reader thread holds shared_from_this, so the Link
    // must be owned by a shared_ptr, and it outlives its handle while reading.
    std::optional<std::string> connectLocked() {
        const auto& path = endpoint_.socketPath;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.empty() || path.size() >= sizeof address.sun_path) {
            return "the fan helper's socket path is unusable: " + path;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return "cannot make a socket: " + systemError(errno);
        }
        // Bounds connect and every write, so a helper that stopped reading cannot hold the caller.
        timeval tv{};
        tv.tv_sec = endpoint_.sendTimeout.count() / 1000;
        tv.tv_usec = (endpoint_.sendTimeout.count() % 1000) * 1000;
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            int error = errno;
            ::close(fd);
            if (error == ENOENT || error == ECONNREFUSED) {
                return "the fan helper is not running (" + path + ": " + systemError(error) + ")";
            }
            return "cannot reach the fan helper (" + path + ": " + systemError(error) + ")";
        }
        auto peer = platform::socketPeer(fd);
        const auto& users = endpoint_.serverUsers;
        if (!peer || std::find(users.begin(), users.end(), peer->uid) == users.end()) {
            ::close(fd);
            return "the fan helper's socket " + path + " is served by " +
                   (peer ? "user " + std::to_string(peer->uid) : std::string("an unknown user")) +
                   ", not by root";
        }
        fd_ = fd;
        std::thread([self = shared_from_this(), fd] { self->read(fd); }).detach();
        return std::nullopt;
    }

    // Loops until every byte is sent, retrying on EINTR; MSG_NOSIGNAL turns a closed peer into an
    // EPIPE error instead of a SIGPIPE signal.
    std::optional<std::string> writeLocked(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                if (errno == EPIPE || errno == ECONNRESET) {
                    return std::string("the fan helper closed the connection");
                }
                return "cannot write to the fan helper: " + systemError(errno);
            }
            done += size_t(n);
        }
        return std::nullopt;
    }

    // Ends the connection with an error for every waiting call (and for `alsoTell`).
    void fail(std::unique_lock<std::mutex> lock, const std::string& error, OnError alsoTell) {
        bool wasValid = !invalid_;
        invalid_ = true;
        auto pending = std::move(pending_);
        pending_.clear();
        if (fd_ >= 0) {
            ::shutdown(fd_, SHUT_RDWR);
        }
        auto handler = wasValid ? std::move(onInvalid_) : nullptr;
        lock.unlock();
        if (alsoTell) {
            alsoTell(error);
        }
        for (auto& [id, p] : pending) {
            p.onError(error);
        }
        if (handler) {
            handler();
        }
    }

    // recv returning 0 means the helper closed; an oversize frame or one that does not decode ends
    // the loop with its own error. Every way out goes through fail, and this thread, not fail,
    // closes the descriptor.
    void read(int fd) {
        fanwire::FrameReader frames;
        char buffer[4096];
        std::string error = "the fan helper closed the connection";
        for (;;) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            if (!frames.add(std::string_view(buffer, size_t(n)))) {
                error = "the fan helper sent a frame that is too large";
                break;
            }
            bool bad = false;
            while (auto text = frames.next()) {
                auto reply = fanwire::decodeReply(*text);
                if (!reply) {
                    bad = true;
                    break;
                }
                deliver(*reply);
            }
            if (bad || frames.broken()) {
                error = "the fan helper sent a malformed reply";
                break;
            }
        }
        fail(std::unique_lock(mutex_), error, nullptr);
        ::close(fd);
    }

    // A reply whose id is not waiting, or one arriving after the end, is dropped; the callback
    // runs after unlocking, and each id is answered at most once.
    void deliver(const Reply& reply) {
        std::unique_lock lock(mutex_);
        auto it = pending_.find(reply.id);
        if (invalid_ || it == pending_.end()) {
            return;
        }
        auto p = std::move(it->second);
        pending_.erase(it);
        lock.unlock();
        p.onReply(reply);
    }

    FanHelperEndpoint endpoint_;
    std::mutex mutex_;
    int fd_ = -1;
    bool invalid_ = false;
    int64_t nextId_ = 1;
    std::map<int64_t, Pending> pending_;
    std::function<void()> onInvalid_;
};

class Proxy final : public FanHelperProtocol {
  public:
    Proxy(std::shared_ptr<Link> link, std::function<void(std::string)> onError)
        : link_(std::move(link)), onError_(std::move(onError)) {}

    void statusWithReply(std::function<void(std::string)> reply) override {
        Request r{fanwire::Method::status};
        // take yields false when the status field is absent; otherwise the comma expression calls
        // reply and yields true.
        link_->call(r, expect([reply](const Reply& a) { return a.status && (reply(*a.status), true); }),
                    onError_);
    }

    void setFan(int64_t fan, const std::string& mode, double rpm,
                std::function<void(bool, std::string)> reply) override {
        Request r{fanwire::Method::setFan, 0, fan, mode, rpm};
        link_->call(r, expect([reply](const Reply& a) {
                        return a.ok && (reply(*a.ok, a.message.value_or("")), true);
                    }),
                    onError_);
    }

    void resetAllWithReply(std::function<void(bool)> reply) override {
        Request r{fanwire::Method::resetAll};
        link_->call(r, expect([reply](const Reply& a) { return a.ok && (reply(*a.ok), true); }), onError_);
    }

    void heartbeat() override { link_->call(Request{fanwire::Method::heartbeat}, nullptr, onError_); }

  private:
    // A reply without the field its call expects is reported as an error, never as a reply.
    Link::OnReply expect(std::function<bool(const Reply&)> take) const {
        return [take = std::move(take), onError = onError_](const Reply& a) {
            if (!take(a)) {
                onError("the fan helper sent a reply of the wrong kind");
            }
        };
    }

    std::shared_ptr<Link> link_;
    std::function<void(std::string)> onError_;
};

class SocketConnection final : public FanHelperConnection {
  public:
    explicit SocketConnection(FanHelperEndpoint endpoint)
        : link_(std::make_shared<Link>(std::move(endpoint))) {}
    // Ends the link so its reader stops, even though proxies may still hold the Link.
    ~SocketConnection() override { link_->invalidate(); }

    std::shared_ptr<FanHelperProtocol>
    remoteObjectProxy(std::function<void(std::string)> errorHandler) override {
        return std::make_shared<Proxy>(link_, std::move(errorHandler));
    }
    void setInvalidationHandler(std::function<void()> handler) override {
        link_->setInvalidationHandler(std::move(handler));
    }
    void invalidate() override { link_->invalidate(); }

  private:
    std::shared_ptr<Link> link_;
};

} // namespace

// Root (uid 0) serves the default; a non-empty TOVIK_WELMO_FAN_SOCKET replaces the path and adds
// this process's effective uid.
FanHelperEndpoint defaultFanHelperEndpoint() {
    FanHelperEndpoint e{FanHelperIDs::socketPath, {0}};
    if (const char* path = std::getenv("TOVIK_WELMO_FAN_SOCKET"); path && *path) {
        e.socketPath = path;
        e.serverUsers.push_back(::geteuid());
    }
    return e;
}

std::shared_ptr<FanHelperConnection> openFanHelperConnection(const FanHelperEndpoint& endpoint) {
    return std::make_shared<SocketConnection>(endpoint);
}

// Only the first outcome counts: an error makes it failed and `done` makes it replied. When the
// limit passes first, the default timedOut is returned, while late handlers write into the
// still-shared state. The lock is taken only after `call` returns, so a handler run synchronously
// inside it, as on a failed connect, does not deadlock.
WaitedCall
waitForCall(FanHelperConnection& connection, std::chrono::milliseconds limit,
            const std::function<void(FanHelperProtocol& helper, std::function<void()> done)>& call) {
    // Shared with the handlers, which may still run after the wait gave up.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<WaitedCall> result;
    };
    auto state = std::make_shared<State>();
    auto finish = [state](WaitedCall r) {
        std::lock_guard lock(state->mutex);
        if (!state->result) {
            state->result = std::move(r);
            state->changed.notify_all();
        }
    };
    auto proxy = connection.remoteObjectProxy([finish](std::string error) {
        finish({WaitedCall::Outcome::failed, std::move(error)});
    });
    call(*proxy, [finish] { finish({WaitedCall::Outcome::replied, {}}); });
    std::unique_lock lock(state->mutex);
    state->changed.wait_for(lock, limit, [&] { return state->result.has_value(); });
    return state->result.value_or(WaitedCall{});
}

} // namespace welmo
