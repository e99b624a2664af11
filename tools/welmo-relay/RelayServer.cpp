/*
 * Sets up the relay's shared state and its listening socket, and runs the housekeeping that spans
 * the whole server: heap trimming put off until the relay is quiet, log notes told once, tracking
 * of peers, teardown and statistics. The constructor builds State, loads TLS if a certificate or
 * key is given, binds and listens, hooks the end of a burst to trimWhenQuiet, and only then starts
 * accepting and sweeping. stop only posts its work to the io loop, so what it changes changes on
 * that loop. The destructor then frees every peer and half-open connection, directly once the loop
 * has stopped or else through a post, and joins the push workers and the saver.
 */
#include "tools/welmo-relay/RelayServer.hpp"

#include "tools/welmo-relay/RelayServerState.hpp"

#include <boost/asio/post.hpp>
#include <iostream>
#include <malloc.h>
#include <mutex>

namespace welmo::relay {

// Holdings runs its deferred work by posting it to io. Options left unset get defaults: a log that
// writes prefixed lines to stderr, the system clock, and malloc_trim as the heap trim.
RelayServer::State::State(asio::io_context& io, RelayOptions o)
    : io(io), options(std::move(o)), acceptor(io), acceptPause(io), sweepTimer(io), trimTimer(io),
      bindings(options.stateFile), journal(bindings), sources(options.bindingBurst, options.bindingEvery),
      pushesPerMac(options.pushBurstPerMac, options.pushEveryPerMac),
      bindingsPerWide(options.bindingBurstPerWide, options.bindingEvery),
      pushesPerSource(options.pushBurstPerSource, options.pushEveryPerSource) {
    holdings = std::make_shared<Holdings>(
        options.maxHeldPerSource, options.maxHeldPerWide, options.maxHeld,
        [&io](std::function<void()> f) { asio::post(io, std::move(f)); }, options.maxReadPerTurn);
    bindings.setCapacity(options.maxBindings);
    if (!options.log) {
        options.log = [](const std::string& line) {
            // The mutex is static, so lines written from several threads at once do not
            // interleave.
            static std::mutex lock;
            std::lock_guard g(lock);
            std::cerr << "tovwelmo-relay: " << line << "\n";
        };
    }
    if (!options.clock) {
        options.clock = [] { return std::chrono::system_clock::now(); };
    }
    if (!options.trimHeap) {
        options.trimHeap = [] { ::malloc_trim(0); };
    }
}

// Only one wait runs at a time. trimDue caps how long quiet is awaited: with trimAtLatestAfter at
// 60 s, the trim happens within 60 s even if reads never pause.
void RelayServer::State::trimWhenQuiet() {
    if (trimWaiting || stopped) {
        return;
    }
    trimWaiting = true;
    trimDue = std::chrono::steady_clock::now() + options.trimAtLatestAfter;
    waitForQuiet();
}

void RelayServer::State::waitForQuiet() {
    // Each wait lasts the quiet period or the time left until trimDue, whichever is shorter, so
    // the last wait ends at the deadline.
    trimTimer.expires_after(std::min<std::chrono::steady_clock::duration>(
        options.trimWhenQuietFor, trimDue - std::chrono::steady_clock::now()));
    // The read count is captured now and compared when the timer fires; any change means the relay
    // was not quiet.
    trimTimer.async_wait([weak = weak_from_this(), reads = counters->reads](const error_code& ec) {
        auto me = weak.lock();
        if (ec || !me || me->stopped) {
            return;
        }
        // Reads that never pause for long would put the trim off for ever.
        if (me->counters->reads != reads && std::chrono::steady_clock::now() < me->trimDue) {
            me->waitForQuiet();
            return;
        }
        me->trimWaiting = false;
        me->options.trimHeap();
    });
}

// Remembers up to 4096 source and text pairs in the order they came. When the 4097th arrives the
// oldest is forgotten, so that note may be logged again later.
void RelayServer::State::noteOnce(const std::string& source, const std::string& text) {
    constexpr size_t mostTold = 4096;
    auto [at, fresh] = told.insert(source + "\n" + text);
    if (!fresh) {
        return;
    }
    toldInOrder.push_back(at);
    if (toldInOrder.size() > mostTold) {
        told.erase(toldInOrder.front());
        toldInOrder.pop_front();
    }
    note(text);
}

RelayServer::RelayServer(asio::io_context& io, RelayOptions options)
    : state_(std::make_shared<State>(io, std::move(options))) {
    auto& s = *state_;
    // Giving only one of the two files is an error; the server does not fall back to plain TCP.
    if (s.options.tlsCert || s.options.tlsKey) {
        if (!s.options.tlsCert || !s.options.tlsKey) {
            throw std::runtime_error("TLS needs both a certificate and a key file");
        }
        s.tls.emplace(asio::ssl::context::tls_server);
        error_code ec;
        s.tls->use_certificate_chain_file(*s.options.tlsCert, ec);
        if (!ec) {
            s.tls->use_private_key_file(*s.options.tlsKey, asio::ssl::context::pem, ec);
        }
        if (ec) {
            throw std::runtime_error("cannot load the TLS certificate or key: " + ec.message());
        }
    }
    error_code ec;
    auto address = asio::ip::make_address(s.options.address, ec);
    if (ec) {
        throw std::runtime_error("not an address: " + s.options.address);
    }
    tcp::endpoint endpoint(address, s.options.port);
    s.acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        s.acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        throw std::runtime_error("cannot listen on " + s.options.address + ":" +
                                 std::to_string(s.options.port) + ": " + ec.message());
    }
    // A weak reference is captured, so this callback, held in State's own counters, does not keep
    // State alive.
    s.counters->burstEnded = [weak = state_->weak_from_this()] {
        if (auto me = weak.lock()) {
            me->trimWhenQuiet();
        }
    };
    s.accept();
    s.sweep();
}

void RelayServer::State::track(const std::shared_ptr<Peer>& peer) {
    // Expired entries are pruned only once the list reaches twice its size after the last prune,
    // with a floor of 64. For example, 100 live entries after a prune mean the next prune comes at
    // 200, which keeps tracking cheap on average.
    if (peers.size() >= 2 * std::max<size_t>(peersPruned, 64)) {
        std::erase_if(peers, [](const std::weak_ptr<Peer>& p) { return p.expired(); });
        peersPruned = peers.size();
    }
    peers.push_back(peer);
}

void RelayServer::State::shutDown() {
    for (auto& weak : std::exchange(peers, {})) {
        if (auto peer = weak.lock()) {
            peer->shutDown();
        }
    }
    // Walks a copy, so the list can change under the cancels without disturbing the walk.
    for (auto& ticket : std::list<std::shared_ptr<HalfOpen>>(halfOpen)) {
        if (auto cancel = ticket->cancel) {
            cancel();
        }
    }
    lives.clear();
}

RelayServer::~RelayServer() {
    stop();
    // Once its loop has stopped nothing runs there any more: what the sockets hold goes now, rather
    // than stay held by sockets that wait on each other.
    if (state_->io.stopped()) {
        state_->shutDown();
    } else {
        asio::post(state_->io, [state = state_] { state->shutDown(); });
    }
    // Waits for the push workers and the saver to finish what they hold.
    state_->pushWorkers.join();
    state_->saver.join();
}

uint16_t RelayServer::port() const {
    return state_->acceptor.local_endpoint().port();
}

void RelayServer::stop() {
    // The copy keeps State alive until the posted work runs.
    auto state = state_;
    asio::post(state->io, [state] {
        if (state->stopped) {
            return;
        }
        // Once this is set, a second stop does nothing, and the trim timer's handler and
        // trimWhenQuiet no longer schedule anything.
        state->stopped = true;
        error_code ignored;
        state->acceptor.close(ignored);
        state->acceptPause.cancel();
        state->sweepTimer.cancel();
        state->trimTimer.cancel();
        state->forgetOld();
        state->save(nullptr, true);
    });
}

RelayStats RelayServer::stats() const {
    const auto& s = *state_;
    RelayStats r;
    r.bindings = s.bindings.size();
    r.halfOpen = s.halfOpen.size();
    r.pairs = s.counters->pairs;
    r.queued = s.counters->queued;
    r.mostQueued = s.counters->mostQueued;
    r.holds = s.counters->holds;
    r.held = s.holdings->total();
    r.mostHeld = s.holdings->mostInAll();
    r.mostHeldByOneSource = s.holdings->mostOfOne();
    r.mostReadInOneTurn = s.holdings->mostInOneTurn();
    return r;
}

} // namespace welmo::relay
