/*
 * Serves the fan helper's Unix socket on one io_context. start makes the socket under a temporary
 * name and renames it into place once it listens. accept checks each peer's credentials and either
 * opens a Session or logs a rate-limited refusal. A Session reads frames, decodes calls, has the
 * service answer them and queues the encoded replies. end removes one session and tells the
 * service, while stop drops them all without telling it.
 */
#include "FanHelperServer.hpp"

#include "core/fan/FanHelperWire.hpp"
#include "platform/SocketPeer.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace welmo::fanhelper {

namespace {

using boost::asio::local::stream_protocol;

// Replies a client leaves unread beyond this end its connection.
constexpr size_t kMaxUnsent = 256 * 1024;
// Refused users remembered for the log's limit.
constexpr size_t kMostRefusedUsers = 256;
// The key of a peer whose user the kernel did not tell.
constexpr uid_t kUnknownUser = uid_t(-1);

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::optional<std::string> unsafeSocketFolder(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        return folder + ": " + std::strerror(errno);
    }
    if (!S_ISDIR(st.st_mode)) {
        return folder + " is not a folder";
    }
    // The owner must be this process's effective user, not necessarily root.
    if (st.st_uid != ::geteuid()) {
        return folder + " belongs to user " + std::to_string(st.st_uid);
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        return folder + " may be written by others";
    }
    return std::nullopt;
}

std::optional<std::string> prepareRuntimeFolder(const std::string& socketPath) {
    std::string folder = folderOf(socketPath);
    // mkdir's mode is reduced by the umask, so a folder just made is set to 0755 exactly. An
    // existing folder, or a failed mkdir, is left to the check below.
    if (::mkdir(folder.c_str(), 0755) == 0) {
        ::chmod(folder.c_str(), 0755);
    }
    if (auto why = unsafeSocketFolder(folder)) {
        return "the socket's folder is unsafe: " + *why;
    }
    return std::nullopt;
}

// Represents one client connection. Pending handlers hold a shared_ptr to it, so it outlives its
// sessions_ entry, and closed_ turns any handler that completes after close into a no-op.
class FanHelperServer::Session : public std::enable_shared_from_this<Session> {
  public:
    Session(FanHelperServer& server, ClientId id, stream_protocol::socket socket)
        : server_(server), id_(id), socket_(std::move(socket)) {}

    void start() { read(); }

    void close() {
        closed_ = true;
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

  private:
    void read() {
        socket_.async_read_some(boost::asio::buffer(buffer_),
                                [self = shared_from_this()](const boost::system::error_code& error,
                                                            size_t n) { self->received(error, n); });
    }

    // Each chunk goes to the frame reader, then every complete frame is decoded and answered in
    // order. An error, rejected bytes, a malformed call or a broken stream ends the session. The
    // next read starts only after all that, so one read is pending at a time.
    void received(const boost::system::error_code& error, size_t n) {
        if (closed_) {
            return;
        }
        if (error || !frames_.add(std::string_view(buffer_.data(), n))) {
            end();
            return;
        }
        while (auto text = frames_.next()) {
            auto request = fanwire::decodeRequest(*text);
            if (!request) {
                server_.log("client " + std::to_string(id_) + " sent a malformed call");
                end();
                return;
            }
            answer(*request);
            // answer may have ended the session, and then the remaining frames are dropped.
            if (closed_) {
                return;
            }
        }
        if (frames_.broken()) {
            end();
            return;
        }
        read();
    }

    void answer(const fanwire::Request& r) {
        auto& service = server_.service_;
        // A call without an id is answered with id 0; a heartbeat gets no reply at all.
        fanwire::Reply reply{r.id.value_or(0)};
        switch (r.method) {
        case fanwire::Method::heartbeat:
            service.heartbeat();
            return;
        case fanwire::Method::status:
            reply.status = service.status();
            break;
        case fanwire::Method::setFan: {
            // Relies on the decoder filling fan, mode and rpm for a setFan call.
            auto result = service.setFan(id_, *r.fan, *r.mode, *r.rpm);
            reply.ok = result.ok;
            reply.message = result.message;
            break;
        }
        case fanwire::Method::resetAll:
            reply.ok = service.resetAll();
            break;
        }
        auto text = fanwire::encode(reply);
        if (!text) {
            end();
            return;
        }
        send(fanwire::frame(*text));
    }

    void send(std::string bytes) {
        // unsent_ counts bytes queued but not yet written. A client that lets it pass 256 KiB is
        // dropped instead of the queue growing.
        unsent_ += bytes.size();
        if (unsent_ > kMaxUnsent) {
            end();
            return;
        }
        outbox_.push_back(std::move(bytes));
        // A write starts only when the queue was empty, so one async_write is in flight at a time;
        // its completion handler starts the next.
        if (outbox_.size() == 1) {
            write();
        }
    }

    void write() {
        // The buffer points into outbox_.front(), which stays in place until its write completes:
        // push_back on a deque keeps references to existing elements valid.
        boost::asio::async_write(socket_, boost::asio::buffer(outbox_.front()),
                                 [self = shared_from_this()](const boost::system::error_code& error, size_t) {
                                     if (self->closed_) {
                                         return;
                                     }
                                     if (error) {
                                         self->end();
                                         return;
                                     }
                                     self->unsent_ -= self->outbox_.front().size();
                                     self->outbox_.pop_front();
                                     if (!self->outbox_.empty()) {
                                         self->write();
                                     }
                                 });
    }

    // The client went away or broke the protocol: forget it and tell the service.
    void end() {
        if (closed_) {
            return;
        }
        // Closing first makes pending handlers return on closed_, and a second end does nothing.
        close();
        // The sessions_ entry may be the last owner besides the caller, so keep holds the session
        // alive through the erase and the service call.
        auto keep = shared_from_this();
        server_.sessions_.erase(id_);
        server_.service_.clientClosed(id_);
    }

    FanHelperServer& server_;
    ClientId id_;
    stream_protocol::socket socket_;
    std::array<char, 4096> buffer_{};
    fanwire::FrameReader frames_;
    std::deque<std::string> outbox_;
    size_t unsent_ = 0;
    bool closed_ = false;
};

FanHelperServer::FanHelperServer(boost::asio::io_context& io, FanHelperService& service,
                                 ServerOptions options)
    : io_(io), service_(service), options_(std::move(options)) {}

FanHelperServer::~FanHelperServer() {
    stop();
}

std::optional<std::string> FanHelperServer::start() {
    const auto& path = options_.socketPath;
    // The path plus ".new" and its terminating NUL must fit sun_path. With Linux's 108 bytes, the
    // path may have up to 103 characters.
    if (path.empty() || path.size() + 4 >= sizeof(sockaddr_un{}.sun_path)) {
        return "the socket path is unusable: " + path;
    }
    if (auto why = prepareRuntimeFolder(path)) {
        return why;
    }
    struct stat st {};
    // Only an existing socket is removed, so bind can succeed; any other file stops start.
    if (::lstat(path.c_str(), &st) == 0) {
        // Only a socket left by an earlier run is replaced.
        if (!S_ISSOCK(st.st_mode)) {
            return path + " exists and is not a socket";
        }
        ::unlink(path.c_str());
    }
    // The socket is made under another name and renamed into place once it listens, so a client
    // never finds it before it can be connected to.
    std::string making = path + ".new";
    ::unlink(making.c_str());
    boost::system::error_code error;
    acceptor_.emplace(io_);
    acceptor_->open(stream_protocol(), error);
    if (!error) {
        acceptor_->bind(stream_protocol::endpoint(making), error);
    }
    if (!error) {
        // Any user may connect; the peer check decides who is served.
        ::chmod(making.c_str(), 0666);
        acceptor_->listen(boost::asio::socket_base::max_listen_connections, error);
    }
    if (!error && ::rename(making.c_str(), path.c_str()) != 0) {
        error = boost::system::error_code(errno, boost::system::system_category());
    }
    // Any failure from open to rename removes the temporary socket and drops the acceptor, so
    // nothing is left listening.
    if (error) {
        ::unlink(making.c_str());
        acceptor_.reset();
        return path + ": " + error.message();
    }
    bound_ = true;
    accept();
    return std::nullopt;
}

void FanHelperServer::stop() {
    // Closing the acceptor ends its pending accept with operation_aborted, which the handler
    // ignores. Sessions are closed directly, so the service hears of none of them.
    if (acceptor_) {
        boost::system::error_code ignored;
        acceptor_->close(ignored);
        acceptor_.reset();
    }
    for (auto& [id, session] : sessions_) {
        session->close();
    }
    sessions_.clear();
    if (bound_) {
        ::unlink(options_.socketPath.c_str());
        bound_ = false;
    }
}

// A peer is served when its uid is in allowUsers, or its primary or any supplementary group is in
// allowGroups. With both lists empty, every peer is refused. who names the peer for the log.
bool FanHelperServer::allowed(int fd, std::string& who, std::optional<uid_t>& uid) const {
    auto peer = platform::socketPeer(fd);
    if (!peer) {
        who = "an unknown user";
        return false;
    }
    uid = peer->uid;
    who = "user " + std::to_string(peer->uid);
    const auto& users = options_.allowUsers;
    const auto& groups = options_.allowGroups;
    if (std::find(users.begin(), users.end(), peer->uid) != users.end()) {
        return true;
    }
    auto inGroups = [&](gid_t g) { return std::find(groups.begin(), groups.end(), g) != groups.end(); };
    return inGroups(peer->gid) || std::any_of(peer->groups.begin(), peer->groups.end(), inGroups);
}

void FanHelperServer::accept() {
    acceptor_->async_accept([this](const boost::system::error_code& error, stream_protocol::socket socket) {
        // The handler holds only this, so a reset acceptor tells it that stop has run.
        if (!acceptor_ || error == boost::asio::error::operation_aborted) {
            return;
        }
        if (error) {
            // Out of descriptors, most likely: wait a little instead of spinning.
            log("accept failed: " + error.message());
            // The wait's handler holds the timer's shared_ptr, keeping the timer alive until it
            // fires.
            auto timer = std::make_shared<boost::asio::steady_timer>(io_, std::chrono::milliseconds(200));
            timer->async_wait([this, timer](const boost::system::error_code& e) {
                if (!e && acceptor_) {
                    accept();
                }
            });
            return;
        }
        {
            std::string who;
            std::optional<uid_t> uid;
            if (allowed(socket.native_handle(), who, uid)) {
                ClientId id = nextClient_++;
                auto session = std::make_shared<Session>(*this, id, std::move(socket));
                sessions_.emplace(id, session);
                session->start();
            } else {
                noteRefusal(uid, who);
                boost::system::error_code ignored;
                socket.close(ignored);
            }
        }
        // Accepting is re-armed after each connection, whether served or refused.
        accept();
    });
}

void FanHelperServer::noteRefusal(std::optional<uid_t> uid, const std::string& who) {
    // Any local user may connect as often as it likes: its refusals must not fill the log.
    auto now = clock();
    uid_t key = uid.value_or(kUnknownUser);
    auto it = refusals_.find(key);
    // Example: user 1001 refused at 0 s is logged. Refusals at 10 s and 30 s only raise unlogged
    // to 2. One at 65 s is logged with "(and 2 more since the last line)" and opens a new period.
    if (it != refusals_.end() && now - it->second.logged < kRefusalLogPeriod) {
        ++it->second.unlogged;
        return;
    }
    std::string line = "refused a connection of " + who;
    if (it != refusals_.end() && it->second.unlogged > 0) {
        line += " (and " + std::to_string(it->second.unlogged) + " more since the last line)";
    }
    log(line);
    // A new user arriving with 256 entries held first clears entries whose period has passed. If
    // the map is still full, the user is not recorded, so each of its refusals is logged.
    if (it == refusals_.end() && refusals_.size() >= kMostRefusedUsers) {
        std::erase_if(refusals_,
                      [&](const auto& entry) { return now - entry.second.logged >= kRefusalLogPeriod; });
        if (refusals_.size() >= kMostRefusedUsers) {
            return;
        }
    }
    refusals_[key] = Refusals{now, 0};
}

} // namespace welmo::fanhelper
