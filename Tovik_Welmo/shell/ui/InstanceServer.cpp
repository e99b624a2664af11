#include "Tovik_Welmo/shell/ui/InstanceServer.hpp"

#include "Tovik_Welmo/shell/model/InstanceRequest.hpp"

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace welmo {

// One later start: its request read to the end, then the answer and the hand-over.
class InstanceServer::Connection final : public QObject {
  public:
    Connection(platform::OwnedFd fd, InstanceServer& server)
        : QObject(&server), fd_(std::move(fd)), server_(server),
          notifier_(fd_.get(), QSocketNotifier::Read, this) {
        ++server_.open_;
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { read(); });
        QTimer::singleShot(kDeadlineMs, this, [this] { finish(); });
    }

  private:
    void read() {
        char buffer[4096];
        for (;;) {
            ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
            if (n > 0) {
                request_.append(buffer, size_t(n));
                if (request_.size() > platform::kInstanceRequestLimit) {
                    return finish();
                }
                continue;
            }
            if (n < 0 && (errno == EINTR)) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                return;
            }
            break;
        }
        // The whole request is in: it is answered before it is acted on, so the later start ends at once.
        if (auto deferred = parseInstanceRequest(request_)) {
            const size_t size = std::strlen(platform::kInstanceTaken);
            if (::send(fd_.get(), platform::kInstanceTaken, size, MSG_NOSIGNAL | MSG_DONTWAIT) ==
                ssize_t(size)) {
                server_.handler_(*deferred);
            }
        }
        finish();
    }

    void finish() {
        if (done_) {
            return;
        }
        done_ = true;
        --server_.open_;
        notifier_.setEnabled(false);
        deleteLater();
        // A slot freed lets a waiting start in.
        QTimer::singleShot(0, &server_, [server = &server_] { server->acceptWaiting(); });
    }

    platform::OwnedFd fd_;
    InstanceServer& server_;
    QSocketNotifier notifier_;
    std::string request_;
    bool done_ = false;
};

InstanceServer::InstanceServer(const platform::SingleInstance& instance, Handler handler, QObject* parent)
    : QObject(parent), instance_(instance), handler_(std::move(handler)) {
    listening_ = new QSocketNotifier(instance_.listener(), QSocketNotifier::Read, this);
    connect(listening_, &QSocketNotifier::activated, this, [this] { acceptWaiting(); });
}

void InstanceServer::acceptWaiting() {
    while (open_ < kConnections) {
        auto fd = instance_.accept();
        if (!fd) {
            break;
        }
        new Connection(std::move(*fd), *this);
    }
    // While every slot is taken the backlog keeps the rest, unwatched.
    listening_->setEnabled(open_ < kConnections);
}

} // namespace welmo
