#pragma once
// The gateway's state and its jobs, shared by the files that hold them: the tick and the switch
// (RemoteGateway.cpp), the TCP door (GatewayTCPDoor.cpp), the relay door (GatewayRelayDoor.cpp),
// the links and their bridge to the host (GatewayLinks.cpp) and the operations they ask for
// (GatewayOperations.cpp). Everything here lives on the queue "remote.gateway".

#include "RemoteCore/WebSocketPipe.hpp"
#include "core/common/ThreadGroup.hpp"
#include "term/client/TermConnection.hpp"
#include "term/gateway/RemoteGateway.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace welmo {

struct RemoteGateway::Impl : std::enable_shared_from_this<Impl> {
    // A link's operations under way and waiting; shared with the threads that run them.
    struct Operations {
        std::mutex mutex;
        size_t running = 0;
        std::deque<TermMessage> waiting;
        // The link has ended: nothing more is started.
        bool ended = false;
    };

    struct Link {
        std::shared_ptr<SecureChannel> channel;
        std::shared_ptr<Operations> operations = std::make_shared<Operations>();
        std::shared_ptr<TermConnection> local;
        Bytes key;
        // The host could not be reached: the channel is closing, nothing more is bridged.
        bool bridgeFailed = false;
        // Closes the channel unless a message decrypted in time.
        std::optional<boost::asio::steady_timer> firstMessage;
        // Whose place it holds while pending: an address, a /64, or the relay.
        std::string source;
        uint64_t order = 0;
        // Turned away to make room: no longer counted while its end is on its way.
        bool refused = false;
        // Why the gateway itself closed it, for the log.
        std::optional<std::string> why;

        bool pending() const { return !local && !refused; }
        void close(std::string reason) {
            if (!why) {
                why = std::move(reason);
            }
            channel->close();
        }
    };
    // The source of every relayed stream.
    static constexpr std::string_view relaySource = "relay";

    explicit Impl(std::string path) : socketPath(std::move(path)), timer(io), trimTimer(io), pingTimer(io) {}

    // Settings, copied from the gateway at start.
    std::string socketPath;
    Services services;
    bool useRelay = true;
    bool advertise = true;
    std::shared_ptr<platform::Bonjour> bonjour;
    std::string listenAddress;
    std::chrono::milliseconds tickInterval{3000};
    std::chrono::milliseconds relayPingInterval{30000};
    std::chrono::milliseconds relayPongTime{15000};
    size_t maxPendingPerSource = 8;
    size_t maxPendingFromRelay = 32;
    size_t maxPendingHandshakes = 128;
    size_t operationsAtOnce = 4;
    size_t operationsWaiting = 16;
    std::chrono::milliseconds handshakeTime = SecureChannel::defaultHandshakeTime;
    std::function<SteadyClock::time_point()> now;
    std::function<void(const std::string&)> onProblem;
    std::function<void(const std::string&)> onLinkEnded;
    std::function<void(uint16_t)> onListening;

    // Declared first so it goes last: every socket and timer below belongs to it.
    boost::asio::io_context io;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
    std::thread thread;
    bool running = false;
    bool down = false;

    boost::asio::steady_timer timer;
    std::optional<boost::asio::ip::tcp::acceptor> listener;
    int listenerGeneration = 0;
    std::optional<uint16_t> port;
    platform::BonjourHandle advertisement;
    int advertisementGeneration = 0;
    std::optional<std::string> lastAdvertisingProblem;
    std::map<const Link*, std::shared_ptr<Link>> links;
    uint64_t linksAccepted = 0;
    // Gives the memory of ended links back to the system a little after they ended.
    boost::asio::steady_timer trimTimer;
    // When each source's next ended connection may be told, and how many were not told meanwhile.
    struct Told {
        SteadyClock::time_point next;
        size_t held = 0;
    };
    std::map<std::string, Told> strangerEnds;
    // Beyond this many sources in one minute the rest share one line.
    static constexpr size_t maxToldSources = 1024;
    static constexpr std::chrono::minutes strangerEndPeriod{1};

    std::shared_ptr<WebSocketPipe> relayListen;
    double relayRetry = firstRelayRetry;
    std::optional<SteadyClock::time_point> relayRetryAt;
    bool relayConnected = false;
    int relayAttempts = 0;
    boost::asio::steady_timer pingTimer;
    std::optional<std::string> relayProblem;
    std::optional<std::string> lastProblem;
    // The id the current listen socket was opened for, and the one the relay refused (told once).
    std::string relayListenID;
    std::optional<std::string> refusedID;

    // The threads that run the links' operations, each taking its link's next waiting one when it
    // is done, so a long one holds up nothing else.
    ThreadGroup calls;

    template <class Work> auto onQueue(Work work) -> decltype(work()) {
        if (!running || std::this_thread::get_id() == thread.get_id()) {
            return work();
        }
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        boost::asio::post(io, [&task] { task(); });
        return result.get();
    }

    void problem(const std::string& text);

    // Tick (RemoteGateway.cpp)
    void arm(std::chrono::milliseconds after);
    void tick();
    void revoke();
    void stop();

    // TCP door (GatewayTCPDoor.cpp)
    bool openListener(const std::string& address);
    void startListener();
    void advertiseListener();
    void advertisingProblem(const std::string& error);
    void acceptNext(int generation);

    // Relay door (GatewayRelayDoor.cpp)
    void connectRelay();
    bool current(const std::shared_ptr<WebSocketPipe>& pipe) const { return pipe && pipe == relayListen; }
    void relayAnswered();
    void relayPing(const std::shared_ptr<WebSocketPipe>& pipe);
    void relayReceived(const std::shared_ptr<WebSocketPipe>& pipe, const Bytes& message);
    void relayFailed(const std::shared_ptr<WebSocketPipe>& pipe, std::optional<std::string> reason);

    // Links (GatewayLinks.cpp)
    size_t pendingHandshakes(const std::string* source = nullptr) const;
    void makeRoomFor(const std::string& source);
    void refuseOldest(const std::string& source);
    void accept(std::shared_ptr<MessagePipe> pipe, std::string source);
    void closed(const Link* id, const std::optional<std::string>& reason);
    void strangerEnded(std::string source, const std::string& text);
    bool bridge(Link& link);
    void received(Link& link, const TermFrame& frame);

    // Operations (GatewayOperations.cpp)
    void callServices(Link& link, const TermMessage& request);
    void handlePush(Link& link, const TermMessage& request);
};

} // namespace welmo
