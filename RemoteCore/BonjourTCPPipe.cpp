/*
 * Resolves a browsed service endpoint to an address, then hands the whole pipe role to a
 * connecting TCP pipe made for that address. Until that inner pipe exists, send and recycle do
 * nothing, a pause is only remembered, and close ends the pipe directly. Once the inner pipe
 * exists, each call is forwarded to it. Every resolver report is posted onto the pipe's queue and
 * holds the pipe only weakly, and done_ lets finish report closed at most once.
 */
#include "RemoteCore/BonjourTCPPipe.hpp"

#include "RemoteCore/TCPPipe.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>

namespace welmo {

namespace asio = boost::asio;

BonjourTCPPipe::BonjourTCPPipe(std::shared_ptr<platform::Bonjour> bonjour, platform::BonjourEndpoint endpoint)
    : bonjour_(std::move(bonjour)), endpoint_(std::move(endpoint)) {}

void BonjourTCPPipe::start(Queue queue, Ready ready, Message message, Closed closed) {
    queue_ = queue;
    ready_ = std::move(ready);
    message_ = std::move(message);
    closed_ = std::move(closed);
    // Every posted task holds the pipe weakly, so a pipe dropped during resolution just misses the
    // late result.
    std::weak_ptr<BonjourTCPPipe> weak = shared_from_this();
    if (!bonjour_) {
        asio::post(queue_, [weak] {
            if (auto self = weak.lock()) {
                self->finish("unavailable");
            }
        });
        return;
    }
    auto started = bonjour_->resolve(
        endpoint_, [weak, queue](std::optional<platform::BonjourAddress> address, const std::string& error) {
            asio::post(queue, [weak, address, error] {
                if (auto self = weak.lock()) {
                    self->resolved(address, error);
                }
            });
        });
    // A resolve that could not start still reports through resolved on the queue, never from
    // inside start itself.
    if (!started.handle) {
        asio::post(queue_, [weak, error = started.error] {
            if (auto self = weak.lock()) {
                self->resolved(std::nullopt, error);
            }
        });
        return;
    }
    resolving_ = std::move(started.handle);
}

void BonjourTCPPipe::resolved(std::optional<platform::BonjourAddress> address, const std::string& error) {
    // A result that comes after finish or after the connection began is ignored.
    if (done_ || inner_) {
        return;
    }
    resolving_.reset();
    if (!address) {
        // With no error text, the reason names the endpoint that failed.
        finish(error.empty() ? "could not resolve " + endpoint_.name : error);
        return;
    }
    boost::system::error_code bad;
    auto ip = asio::ip::make_address(address->host, bad);
    if (bad) {
        finish("bad address " + address->host);
        return;
    }
    inner_ = TCPPipe::connecting(queue_, asio::ip::tcp::endpoint(ip, address->port));
    // onSent and the callbacks go to the inner pipe before its start, since setOnSent must be
    // called before start.
    inner_->setOnSent(onSent_);
    inner_->start(queue_, ready_, message_, closed_);
    // A pause asked for while resolving takes effect now.
    if (paused_) {
        inner_->pauseReading(true);
    }
}

void BonjourTCPPipe::send(Bytes bytes) {
    if (inner_) {
        inner_->send(std::move(bytes));
    }
}

void BonjourTCPPipe::close() {
    if (inner_) {
        inner_->close();
        return;
    }
    finish(std::nullopt);
}

void BonjourTCPPipe::finish(std::optional<std::string> reason) {
    if (done_) {
        return;
    }
    done_ = true;
    resolving_.reset();
    closed_(std::move(reason));
}

void BonjourTCPPipe::pauseReading(bool paused) {
    paused_ = paused;
    if (inner_) {
        inner_->pauseReading(paused);
    }
}

void BonjourTCPPipe::recycle(Bytes storage) {
    if (inner_) {
        inner_->recycle(std::move(storage));
    }
}

} // namespace welmo
