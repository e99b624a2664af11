#pragma once
// What the relay keeps while it runs, shared by its parts: the accept loop, the opening of a
// request and its upgrade, the listen sockets and their bindings, the pairs, the pushes.

#include "tools/welmo-relay/Allowances.hpp"
#include "tools/welmo-relay/Bindings.hpp"
#include "tools/welmo-relay/BindingsJournal.hpp"
#include "tools/welmo-relay/Holdings.hpp"
#include "tools/welmo-relay/RelayPeer.hpp"
#include "tools/welmo-relay/RelayServer.hpp"
#include "tools/welmo-relay/Sources.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <list>
#include <map>
#include <set>

namespace welmo::relay {

namespace detail {

using Steady = std::chrono::steady_clock;

// The device's side, waiting for the Mac to open its stream.
struct Pending {
    std::shared_ptr<Peer> connect;
    std::deque<Message> buffered;
    size_t bufferedBytes = 0;
    std::unique_ptr<asio::steady_timer> timer;

    Pending() = default;
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() { unbuffer(); }
    // What was buffered has gone on, or away: the connect side's source no longer holds it.
    void unbuffer() {
        if (connect) {
            connect->holdings->remove(connect->source, bufferedBytes);
        }
        bufferedBytes = 0;
        buffered.clear();
    }
};

// What lives for one Mac id while it listens or has connections.
struct Live {
    std::weak_ptr<Peer> listener;
    std::map<std::string, std::shared_ptr<Pending>> pending;
    size_t connections = 0;
    std::map<std::string, size_t> connectionsFrom;
};

// A socket that has not yet sent its whole request.
struct HalfOpen {
    std::string source;
    Steady::time_point since;
    std::function<void()> cancel;
    std::list<std::shared_ptr<HalfOpen>>::iterator at;
    bool counted = false;
};

} // namespace detail

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using Steady = std::chrono::steady_clock;
using detail::closeAtOnce;
using detail::Counters;
using detail::HalfOpen;
using detail::Live;
using detail::Message;
using detail::messageOf;
using detail::Outgoing;
using detail::Peer;
using detail::PeerOver;
using detail::Pending;
using detail::Socket;
using detail::StoragePool;
using detail::TLSSocket;

struct RelayServer::State : std::enable_shared_from_this<RelayServer::State> {
    asio::io_context& io;
    RelayOptions options;
    tcp::acceptor acceptor;
    asio::steady_timer acceptPause;
    asio::steady_timer sweepTimer;
    asio::steady_timer trimTimer;
    bool trimWaiting = false;
    std::chrono::steady_clock::time_point trimDue;
    std::optional<asio::ssl::context> tls;
    Bindings bindings;
    // Used on the saving thread only.
    BindingsJournal journal;
    Sources sources;
    Allowances pushesPerMac;
    Allowances bindingsPerWide;
    Allowances pushesPerSource;
    std::map<std::string, Live> lives;
    std::list<std::shared_ptr<HalfOpen>> halfOpen;
    std::shared_ptr<Counters> counters = std::make_shared<Counters>();
    std::shared_ptr<StoragePool> pool = std::make_shared<StoragePool>();
    std::shared_ptr<Holdings> holdings;
    size_t pushesInFlight = 0;
    asio::thread_pool pushWorkers{2};
    Steady::time_point lastForgetting;
    asio::thread_pool saver{1};
    bool saving = false;
    bool saveWanted = false;
    bool wholeWanted = false;
    std::vector<std::function<void(bool saved)>> savedNext;
    // Ids newly bound whose record is not yet on disk.
    std::set<std::string> unsaved;
    std::optional<std::string> lastSaveError;
    bool stopped = false;
    // Every upgraded socket, for the relay's end: sockets held back keep themselves until woken.
    std::vector<std::weak_ptr<Peer>> peers;
    size_t peersPruned = 0;
    void track(const std::shared_ptr<Peer>& peer);
    // The relay is gone: every socket closes, and nothing of it keeps itself or another.
    void shutDown();

    State(asio::io_context& io, RelayOptions o);

    void note(const std::string& text) { options.log(text); }
    // Says why the relay ended a socket for what its peer did, once per address and reason: a peer
    // that does it again and again fills no log. What was told is kept within a bound, the oldest
    // forgotten first.
    void noteOnce(const std::string& source, const std::string& text);
    std::set<std::string> told;
    std::deque<std::set<std::string>::iterator> toldInOrder;

    void accept();

    void admit(tcp::socket socket);

    // The oldest unfinished socket of `source`, if it came before `since`.
    void dropOldest(const std::string& source, Steady::time_point since);

    void release(HalfOpen& ticket);

    template <class Stream> struct Opening : std::enable_shared_from_this<Opening<Stream>> {
        Stream stream;
        beast::flat_buffer buffer;
        std::optional<http::request_parser<http::string_body>> parser;
        std::shared_ptr<HalfOpen> ticket;

        Opening(Stream&& s, std::shared_ptr<HalfOpen> t) : stream(std::move(s)), ticket(std::move(t)) {
            parser.emplace();
            parser->header_limit(8 * 1024);
            parser->body_limit(64 * 1024);
        }
        const std::string& source() const { return ticket->source; }
        void start(std::chrono::milliseconds requestTime) {
            beast::get_lowest_layer(stream).expires_after(requestTime);
            ticket->cancel = [weak = this->weak_from_this()] {
                if (auto me = weak.lock()) {
                    closeAtOnce(beast::get_lowest_layer(me->stream));
                }
            };
        }
    };

    template <class Stream> void readHead(const std::shared_ptr<Opening<Stream>>& op);

    template <class Stream> void requestRead(const std::shared_ptr<Opening<Stream>>& op);

    template <class Stream>
    void answer(const std::shared_ptr<Opening<Stream>>& op, http::status status, std::string body = {});

    template <class Stream> void route(const std::shared_ptr<Opening<Stream>>& op);

    // A token as a Mac makes it: letters, digits, "-" and "_", and not endless.
    static bool wellFormedToken(const std::optional<std::string>& token);

    bool tokenFits(const std::string& macID, const std::optional<std::string>& token);

    // The upgrade answered; `then` gets the peer, which starts reading once `then` has wired it.
    // `otherwise` runs when the upgrade fails.
    template <class Stream>
    void upgrade(const std::shared_ptr<Opening<Stream>>& op, std::function<void(std::shared_ptr<Peer>)> then,
                 std::function<void()> otherwise = nullptr);

    // A client speaking another WebSocket version is told which one the relay speaks.
    template <class Stream> void answerVersion(const std::shared_ptr<Opening<Stream>>& op);

    std::chrono::system_clock::time_point now() const { return options.clock(); }

    template <class Stream>
    void listen(const std::shared_ptr<Opening<Stream>>& op, const std::string& macID,
                const std::optional<std::string>& token);

    template <class Stream>
    void standOnceSaved(const std::shared_ptr<Opening<Stream>>& op, const std::string& macID,
                        const std::string& token);

    template <class Stream>
    void standAsListener(const std::shared_ptr<Opening<Stream>>& op, const std::string& macID);

    template <class Stream>
    void connect(const std::shared_ptr<Opening<Stream>>& op, const std::string& macID);

    void take(const std::string& macID, const std::string& source);

    void leave(const std::string& macID, const std::string& source);

    // Forgets what lives for a Mac id once nothing is left of it.
    void tidy(const std::string& macID);

    void announce(const std::string& macID, std::shared_ptr<Peer> peer);

    template <class Stream>
    void stream(const std::shared_ptr<Opening<Stream>>& op, const std::string& macID,
                const std::string& streamID, const std::optional<std::string>& token);

    // From now on what one side sends goes to the other, and the ends of the two go together.
    void join(Pending& pending, const std::shared_ptr<Peer>& stream);

    void wire(Peer& from, const std::shared_ptr<Peer>& to);

    template <class Stream> void push(const std::shared_ptr<Opening<Stream>>& op, const std::string& macID);

    // Hands what changed in the bindings to a thread of their own, which puts it on disk one batch at
    // a time, so that neither a slow disk nor a large table stalls the sockets; `whole` has the file
    // written whole rather than its journal added to. `then` runs on the loop once a write holding
    // every change made so far is done, told whether it succeeded (a relay with a broken disk still
    // serves the ids it holds, and says so).
    void save(std::function<void(bool saved)> then = nullptr, bool whole = false);

    bool listening(const std::string& macID) const;

    // Ids whose Mac has not listened for the forgetting time are given up.
    void forgetOld();

    void sweep();
    // Gives the freed memory back once the relay has read nothing for a while.
    void trimWhenQuiet();
    void waitForQuiet();
};

} // namespace welmo::relay
