/*
 * Runs the pipe's WebSocket session. The pipe object forwards sends, closes, pings and storage to
 * a shared Session made in start, and the Session reports its end at most once through `closed`.
 * Session work runs on the queue, either posted there or from handlers bound to it. Once `done`
 * marks the end as reported, only the close handshake or the drop remains. The endings differ:
 * close and fail report and then send a close frame, finish drops the connection, and the
 * destructor closes without a report.
 */
#include "RemoteCore/WebSocketPipe.hpp"

#include "RemoteCore/RelayTLS.hpp"
#include "RemoteCore/WebSocketSession.hpp"

#include <boost/asio/post.hpp>
#include <utility>

namespace welmo {

using boost::system::error_code;
using websocketsession::SessionOver;
using websocketsession::tryAgainLater;

void WebSocketPipe::Session::unanswered() {
    if (pongDeadline) {
        pongDeadline->cancel();
    }
    // The callbacks are moved out before any runs, so whatever they do to `pongs` does not disturb
    // this loop.
    auto waiting = std::move(pongs);
    pongs.clear();
    for (auto& answered : waiting) {
        answered(false);
    }
}

void WebSocketPipe::Session::ping(std::function<void(bool)> answered) {
    if (done || !open) {
        answered(false);
        return;
    }
    // One ping at a time on the wire: a later asker shares the pong of the one in flight.
    bool inFlight = !pongs.empty();
    pongs.push_back(std::move(answered));
    if (!inFlight) {
        sendPing();
        // A peer that is stopped or cut off still holds the connection open; only its silence tells.
        if (!pongDeadline) {
            pongDeadline.emplace(queue);
        }
        pongDeadline->expires_after(pongTime);
        // The wait holds only a weak pointer, so a pending deadline does not keep the session
        // alive. A cancelled or re-armed wait gets an error and does nothing.
        pongDeadline->async_wait([weak = weak_from_this()](const error_code& ec) {
            auto me = weak.lock();
            // An empty `pongs` means the pong came just as the timer fired, which is not a
            // failure.
            if (!ec && me && !me->done && !me->pongs.empty()) {
                me->finish("no answer to a ping");
            }
        });
    }
}

void WebSocketPipe::Session::pong() {
    if (pongDeadline) {
        pongDeadline->cancel();
    }
    auto waiting = std::move(pongs);
    pongs.clear();
    for (auto& answered : waiting) {
        answered(true);
    }
}

void WebSocketPipe::Session::report(std::optional<std::string> reason) {
    if (done) {
        return;
    }
    // `done` is set before telling, so only the first of report, finish or fail reports.
    done = true;
    tell(std::move(reason));
}

void WebSocketPipe::Session::tell(std::optional<std::string> reason) {
    // `closed` is swapped for a no-op before it runs, so an owner that closes or refuses from
    // inside it cannot trigger it a second time.
    auto r = std::move(closed);
    closed = [](std::optional<std::string>) {};
    r(std::move(reason));
    unanswered();
}

void WebSocketPipe::Session::finish(std::optional<std::string> reason) {
    bool wasDone = done;
    // The connection is dropped whether or not the end was reported; the report is made only if
    // none was made before.
    drop();
    if (!wasDone) {
        tell(std::move(reason));
    }
}

void WebSocketPipe::Session::fail(uint16_t code, const std::string& reason) {
    if (done) {
        // Waiting for the answer to our close: a broken frame ends the wait.
        drop();
        return;
    }
    closeCode = code;
    // The reason is cut to 120 bytes, so 2 bytes of code plus the reason fit the 125-byte control
    // payload.
    closeReason = reason.substr(0, 120);
    dropQueued();
    report(reason);
    sendClose(false);
}

void WebSocketPipe::Session::send(Bytes bytes) {
    if (done || overflowing) {
        return;
    }
    // Once a send would pass maxOutbox, `overflowing` stays set and this send and every later one
    // are refused.
    if (outboxBytes + bytes.size() > MessagePipe::maxOutbox) {
        // Ended from the queue, not from inside the sender's call.
        overflowing = true;
        asio::post(queue, [weak = weak_from_this()] {
            if (auto me = weak.lock()) {
                me->finish("send: peer not reading");
            }
        });
        return;
    }
    outboxBytes += bytes.size();
    outbox.push_back(std::move(bytes));
    if (open && !writing) {
        write();
    }
}

void WebSocketPipe::Session::close(std::optional<std::string> reason) {
    if (done) {
        return;
    }
    // Only a reason sets the code to tryAgainLater. A plain close leaves closeCode as it stands.
    if (reason) {
        closeCode = tryAgainLater;
        closeReason = reason->substr(0, 120);
    }
    report(reason);
    // Before the upgrade there is no WebSocket to close, so the connection is simply dropped.
    if (open) {
        dropQueued();
        sendClose(true);
    } else {
        drop();
    }
}

std::string WebSocketPipe::Session::openingFailure(const error_code& ec) const {
    // For example, a timeout before any answer gives "the request timed out", 503 gives "Mac
    // offline", and 404 gives "HTTP 404". A 101 or no status gives the error's message, or "not a
    // WebSocket upgrade" when there is no error.
    unsigned status = answerCame ? upgradeAnswer.result_int() : 0;
    if (status == 0 && ec == beast::error::timeout) {
        return "the request timed out";
    }
    if (status == 503) {
        return "Mac offline";
    }
    if (status != 0 && status != 101) {
        return "HTTP " + std::to_string(status);
    }
    return ec ? ec.message() : "not a WebSocket upgrade";
}

WebSocketPipe::WebSocketPipe(Url url) : url_(std::move(url)) {}

WebSocketPipe::~WebSocketPipe() {
    if (session_ && !session_->done) {
        // Nobody holds the pipe any more: it ends without a report.
        auto session = session_;
        // The posted lambda holds the session, so it outlives the pipe until its close has run.
        // Its `closed` is emptied on the queue first.
        asio::post(session->queue, [session] {
            session->closed = [](std::optional<std::string>) {};
            session->close();
        });
    }
}

void WebSocketPipe::start(Queue queue, Ready ready, Message message, Closed closed) {
    // Any scheme but "wss" gets a plain stream; one that is not "ws" either is ended from the
    // queue below.
    if (url_.scheme == "wss") {
        session_ = std::make_shared<SessionOver<beast::ssl_stream<beast::tcp_stream>>>(queue, relayTLS());
    } else {
        session_ = std::make_shared<SessionOver<beast::tcp_stream>>(queue);
    }
    // The settings are copied at start, so setters called afterwards do not reach this session.
    session_->pongTime = pongTime_;
    session_->openingTime = openingTime_;
    session_->sent = onSent_;
    session_->idleTime = idleTime_;
    session_->ready = std::move(ready);
    session_->message = std::move(message);
    session_->closed = std::move(closed);
    if (url_.scheme != "wss" && url_.scheme != "ws") {
        auto session = session_;
        asio::post(queue, [session] { session->finish("unsupported URL scheme"); });
        return;
    }
    auto session = session_;
    Url url = url_;
    // begin runs on the queue, and only if the session was not ended between start and then.
    asio::post(queue, [session, url] {
        if (!session->done) {
            session->begin(url);
        }
    });
}

void WebSocketPipe::send(Bytes bytes) {
    if (session_) {
        session_->send(std::move(bytes));
    }
}

void WebSocketPipe::close() {
    if (session_) {
        session_->close();
    }
}

void WebSocketPipe::recycle(Bytes storage) {
    // At most 24 pieces are kept, each non-empty and at most 64 KiB; anything else is let go.
    if (session_ && session_->spare.size() < 24 && storage.capacity() > 0 &&
        storage.capacity() <= 64 * 1024) {
        session_->spare.push_back(std::move(storage));
    }
}

Bytes WebSocketPipe::spareStorage() {
    if (!session_ || session_->sentSpare.empty()) {
        return {};
    }
    // The storage of sent messages comes back last-kept first; an empty Bytes means none is left.
    Bytes storage = std::move(session_->sentSpare.back());
    session_->sentSpare.pop_back();
    return storage;
}

size_t WebSocketPipe::outboxBytes() const {
    return session_ ? session_->outboxBytes : 0;
}

void WebSocketPipe::setOnSent(std::function<void()> onSent) {
    onSent_ = std::move(onSent);
}

void WebSocketPipe::refuse(const std::string& reason) {
    if (session_) {
        session_->close(reason);
    }
}

void WebSocketPipe::ping(std::function<void(bool)> answered) {
    if (!session_) {
        answered(false);
        return;
    }
    session_->ping(std::move(answered));
}

} // namespace welmo
