#include "term/host/TermHost.hpp"

#include "core/store/WelmoStore.hpp"
#include "platform/Files.hpp"
#include "platform/PeerCredentials.hpp"
#include "term/gateway/RemoteIdentity.hpp"
#include "term/shell/ShellIntegration.hpp"

#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace welmo {
namespace {

std::string loginShell() {
    const passwd* pw = ::getpwuid(::getuid());
    if (pw && pw->pw_shell && pw->pw_shell[0] != '\0') {
        return pw->pw_shell;
    }
    return "/bin/zsh";
}

// The socket's folder is made private when missing; an existing one must be this user's and
// closed to everyone else, or another user could put a socket of theirs in this one's place.
void ensureSocketFolder(const std::string& folder) {
    if (folder.empty()) {
        return;
    }
    if (!platform::createDirectories(folder, 0700)) {
        throw std::system_error(errno ? errno : EACCES, std::generic_category(), "cannot create " + folder);
    }
    if (folder == WelmoStore::directory()) {
        if (auto problem = WelmoStore::folderProblem()) {
            throw std::system_error(EACCES, std::generic_category(), *problem);
        }
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot use " + folder);
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != platform::currentUser() || (st.st_mode & 022) != 0) {
        throw std::system_error(EACCES, std::generic_category(),
                                folder + " is not a private folder of this user");
    }
}

} // namespace

TermHostError::TermHostError(Kind k, int e, const std::string& what)
    : std::runtime_error(what), kind(k), error(e) {}

TermHostError TermHostError::socket(int e) {
    return TermHostError(Kind::socket, e, std::string("socket: ") + std::strerror(e));
}

TermHostError TermHostError::alreadyRunning() {
    return TermHostError(Kind::alreadyRunning, 0, "a session host is already running");
}

TermHost::TermHost(std::string socketPath)
    : shell(loginShell()), path_(std::move(socketPath)), guard_(boost::asio::make_work_guard(io_)),
      idleSince_(std::chrono::steady_clock::now()) {
    // Without a tool of its own the host ends the process: its listener is closed and removed by now.
    onIdleExit = [] { std::_Exit(0); };
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "term.host");
        io_.run();
    });
}

TermHost::~TermHost() {
    stop();
    guard_.reset();
    io_.stop();
    thread_.join();
}

void TermHost::post(std::function<void()> work) {
    boost::asio::post(io_, std::move(work));
}

int TermHost::listen() {
    ensureSocketFolder(platform::parentPath(path_));
    auto address = makeUnixSocketAddress(path_);
    if (!address) {
        throw TermHostError::socket(ENAMETOOLONG);
    }
    const auto* addr = reinterpret_cast<const sockaddr*>(&*address);

    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) {
        // Only a socket of this user is probed and, when nobody answers, removed; anything else
        // stays, and the bind below fails on it.
        if (S_ISSOCK(st.st_mode) && st.st_uid == platform::currentUser()) {
            int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (probe >= 0) {
                // A host that takes no connection in time is stuck: this one takes its place.
                bool answered = connectUnixSocket(probe, *address, TermConnection::kConnectTimeout);
                ::close(probe);
                if (answered) {
                    throw TermHostError::alreadyRunning();
                }
            }
            ::unlink(path_.c_str());
        }
    }

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw TermHostError::socket(errno);
    }
    mode_t previous = ::umask(077);
    int rc = ::bind(fd, addr, sizeof *address);
    int bindError = errno;
    ::umask(previous);
    if (rc == 0) {
        ::chmod(path_.c_str(), 0600);
        if (::lstat(path_.c_str(), &st) == 0) {
            socketDevice_ = st.st_dev;
            socketInode_ = st.st_ino;
        }
        rc = ::listen(fd, 16);
        bindError = errno;
    }
    if (rc != 0) {
        ::close(fd);
        throw TermHostError::socket(bindError);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

void TermHost::start() {
    int fd = listen();
    ShellIntegration::install();
    onQueue([this, fd] {
        listenFD_ = fd;
        acceptSource_.emplace(io_, fd);
        armAccept();
        if (store) {
            restore();
            saveTimer_.emplace(io_);
            armSave();
        }
        if (idleExit > 0) {
            idleTimer_.emplace(io_);
            armIdle();
        }
    });
}

void TermHost::armIdle() {
    idleTimer_->expires_after(idleTick);
    idleTimer_->async_wait([this](boost::system::error_code ec) {
        if (ec || !idleTimer_) {
            return;
        }
        checkIdle();
        if (idleTimer_) {
            armIdle();
        }
    });
}

void TermHost::armAccept() {
    acceptSource_->async_wait(boost::asio::posix::stream_descriptor::wait_read,
                              [this](boost::system::error_code ec) {
                                  if (!ec && acceptSource_) {
                                      acceptClients();
                                  }
                              });
}

void TermHost::acceptClients() {
    int failure = 0;
    for (;;) {
        int fd = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure = errno;
            break;
        }
        // Only this user's own processes may see or type into the sessions.
        auto peer = platform::peerCredentials()->peerUser(fd);
        if (!peer || *peer != ::getuid()) {
            ::close(fd);
            continue;
        }
        auto connection = TermConnection::make(fd, io_.get_executor());
        if (!connection) {
            continue;
        }
        auto client = std::make_unique<Client>();
        client->connection = connection;
        ClientKey key = client.get();
        clients_[key] = std::move(client);
        connection->onFrame = [this, key](TermFrame frame) {
            if (clients_.count(key)) {
                handleFrame(frame, key);
            }
        };
        connection->onClose = [this, key] { clientClosed(key); };
        connection->onRoom = [this] { resumeOutput(); };
        connection->setStallTimeout(clientStall);
        connection->start();
    }
    if (failure == EAGAIN || failure == EWOULDBLOCK) {
        armAccept();
        return;
    }
    // Out of descriptors or the like: try again a little later rather than spin on readiness.
    auto retry = std::make_shared<boost::asio::steady_timer>(io_, std::chrono::milliseconds(100));
    retry->async_wait([this, retry](boost::system::error_code ec) {
        if (!ec && acceptSource_) {
            armAccept();
        }
    });
}

void TermHost::handleFrame(const TermFrame& frame, ClientKey key) {
    Client& client = *clients_.at(key);
    switch (frame.kind) {
    case TermFrame::Kind::control:
        // What the screen copies took is with every client before a request is answered: a screen
        // sent now (an attach) must not be followed by output it already shows.
        for (auto& [id, session] : sessions_) {
            session->process->deliverGathered();
        }
        handleControl(frame.message, client);
        break;
    case TermFrame::Kind::input: {
        auto it = sessions_.find(frame.session);
        if (it != sessions_.end() && client.attached.count(frame.session)) {
            it->second->process->send(
                std::string_view(reinterpret_cast<const char*>(frame.bytes.data()), frame.bytes.size()));
        }
        break;
    }
    case TermFrame::Kind::output:
        break; // only the host sends output
    }
}

void TermHost::clientClosed(ClientKey key) {
    auto it = clients_.find(key);
    if (it == clients_.end()) {
        return;
    }
    for (const auto& id : it->second->attached) {
        if (auto s = sessions_.find(id); s != sessions_.end()) {
            --s->second->clients;
        }
    }
    clients_.erase(it);
    idleSince_ = std::chrono::steady_clock::now();
    resumeOutput();
}

void TermHost::checkIdle() {
    auto now = std::chrono::steady_clock::now();
    if (!sessions_.empty() || !clients_.empty() || RemoteIdentity::isEnabled()) {
        idleSince_ = now;
        return;
    }
    double elapsed = std::chrono::duration<double>(now - idleSince_).count();
    if (idleExit > elapsed) {
        return;
    }
    cancelAccept();
    if (onIdleExit) {
        onIdleExit();
    }
}

void TermHost::cancelAccept() {
    if (!acceptSource_) {
        return;
    }
    // Another host may have taken the path since; its socket file is not this host's to remove.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == socketDevice_ && st.st_ino == socketInode_) {
        ::unlink(path_.c_str());
    }
    boost::system::error_code ignored;
    acceptSource_->close(ignored);
    acceptSource_.reset();
    listenFD_ = -1;
}

void TermHost::stop() {
    onQueue([this] {
        if (stopped_) {
            return;
        }
        stopped_ = true;
        // First of all: a periodic save after this would record the sessions closed below as none.
        if (saveTimer_) {
            saveTimer_->cancel();
            saveTimer_.reset();
        }
        cancelAccept();
        if (idleTimer_) {
            idleTimer_->cancel();
            idleTimer_.reset();
        }
        std::vector<std::shared_ptr<TermConnection>> connections;
        for (const auto& [key, client] : clients_) {
            connections.push_back(client->connection);
        }
        for (auto& c : connections) {
            c->close();
        }
        for (auto& [id, session] : sessions_) {
            session->process->terminate();
        }
        sessions_.clear();
    });
}

} // namespace welmo
