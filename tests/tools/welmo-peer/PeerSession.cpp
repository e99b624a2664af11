/*
 * Connects to a machine's gateway as a paired device and runs request-and-answer exchanges over an
 * encrypted channel. Settings::read parses the options. Session opens either a TCP pipe or a relay
 * WebSocket pipe and wraps it in a SecureChannel as the Noise IK initiator, using the device key
 * from loadKey. It then runs the asio loop on a thread of its own. The channel's event callback
 * runs on that thread and fills ready_, frames_ and closed_ under mutex_, waking changed_; the
 * calling thread reads them through waitReady, next and expect. exchange and echoThroughSession
 * each build a Session, wait for the handshake, then send frames and read the answers.
 */
#include "PeerSession.hpp"

#include "RemoteCore/RemoteHello.hpp"
#include "RemoteCore/SecureChannel.hpp"
#include "RemoteCore/TCPPipe.hpp"
#include "RemoteCore/WebSocketPipe.hpp"
#include "RemoteCore/WelmoRelayURL.hpp"
#include "core/common/Base64.hpp"
#include "platform/Files.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace welmo::peer {

namespace {

using Steady = std::chrono::steady_clock;

// Every option here takes a value, and Settings::read accepts only these.
const std::initializer_list<cli::Option> kOptions = {{"--link", cli::Option::value},
                                                     {"--tcp", cli::Option::value},
                                                     {"--relay", cli::Option::value},
                                                     {"--key", cli::Option::value},
                                                     {"--timeout", cli::Option::value}};

// The key in the file (base64 of its 32 raw bytes), made and kept there when the file is missing.
X25519PrivateKey loadKey(const std::optional<std::string>& file) {
    // Without --key a fresh key is made on each run and never kept, so every run presents a new
    // device key.
    if (!file) {
        return X25519PrivateKey::generate();
    }
    if (auto text = platform::readFile(*file)) {
        // Trailing line feeds and carriage returns are trimmed, so the "\n" this function writes,
        // or a hand-edited file, still decodes.
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) {
            text->pop_back();
        }
        auto raw = base64Decoded(*text);
        // A failed base64 decode and a raw value that fromRaw refuses both lead to the same usage
        // error. An existing file is never overwritten.
        auto key = raw ? X25519PrivateKey::fromRaw(*raw) : std::nullopt;
        if (!key) {
            throw cli::UsageError(*file + " holds no key");
        }
        return *key;
    }
    auto key = X25519PrivateKey::generate();
    std::string text = base64Encoded(ByteView(key.raw().data(), key.raw().size())) + "\n";
    // O_EXCL makes the create fail if the file exists, for instance one readFile could not read,
    // instead of replacing it. Mode 0600 leaves the private key readable by its owner only.
    int fd = ::open(file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // A short write counts as a failure just as a failed open does: the descriptor is closed and
    // an error is thrown.
    if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size())) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot write the key to " + *file);
    }
    ::close(fd);
    return key;
}

// Owns one connection: the asio loop, its thread and the channel. Events cross from the loop
// thread to the caller only through mutex_ and changed_.
class Session {
  public:
    // The deadline is fixed once, so a timeout of 20 becomes now plus 20 s. It bounds the
    // handshake and every later next() together, not each wait on its own. guard_ is declared
    // after io_, so it is built on a live context, and it keeps io_.run() from returning while no
    // work is queued.
    explicit Session(const Settings& settings)
        : deadline_(Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                        std::chrono::duration<double>(settings.timeout))),
          guard_(io_.get_executor()) {
        std::shared_ptr<MessagePipe> pipe;
        if (settings.tcp) {
            // rfind splits at the last colon, so "[::1]:9000" gives the port 9000 and the host
            // "[::1]", whose brackets are then stripped to "::1". The port must lie in 1..65535.
            auto colon = settings.tcp->rfind(':');
            if (colon == std::string::npos) {
                throw cli::UsageError("--tcp wants HOST:PORT");
            }
            auto port = cli::integerArgument(settings.tcp->substr(colon + 1), "--tcp port", 1, 65535);
            std::string host = settings.tcp->substr(0, colon);
            // The size test leaves "[]" as it is instead of stripping it to an empty host.
            if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
                host = host.substr(1, host.size() - 2);
            }
            // Resolution is synchronous and happens before the loop thread starts. Only the first
            // resolved endpoint is used.
            boost::asio::ip::tcp::resolver resolver(io_);
            boost::system::error_code ec;
            auto found = resolver.resolve(host, std::to_string(port), ec);
            if (ec || found.empty()) {
                throw std::runtime_error("cannot find " + host + ": " + ec.message());
            }
            pipe = TCPPipe::connecting(io_.get_executor(), found.begin()->endpoint());
        } else {
            // settings.relay is engaged here, because Settings::read demands exactly one of --tcp
            // and --relay. The base must be set before connect builds the address from the
            // pairing's macID.
            useRelay(*settings.relay);
            pipe = std::make_shared<WebSocketPipe>(WelmoRelayURL::connect(settings.pairing.macID));
        }
        // The machine's public key from the pairing link is the responder's static key that the
        // initiator handshake expects.
        auto macKey = X25519PrivateKey::publicKeyFromRaw(settings.pairing.key);
        channel_ = SecureChannel::make(pipe, NoiseIK::Role::initiator, loadKey(settings.keyFile), macKey,
                                       io_.get_executor());
        // This runs on the loop thread. A close stores e.reason in closed_ even when that reason
        // is empty, so the outer optional marks the close and the inner one holds the reason.
        channel_->onEvent = [this](const SecureChannel::Event& e) {
            std::lock_guard lock(mutex_);
            if (e.kind == SecureChannel::Event::Kind::ready) {
                ready_ = true;
            } else if (e.kind == SecureChannel::Event::Kind::frame) {
                frames_.push_back(e.frame);
            } else {
                closed_ = e.reason;
            }
            changed_.notify_all();
        };
        // A device paired before is known by its key; the code only matters the first time.
        channel_->start(RemoteHello::make("welmo-peer", std::nullopt, settings.pairing.code).encoded());
        // The loop starts only after onEvent is set and start is called, so no event can arrive
        // before the callback is in place.
        thread_ = std::thread([this] { io_.run(); });
    }

    // The order of teardown matters: the close is queued, the guard dropped, the loop given 50 ms,
    // and then stopped and joined.
    ~Session() {
        channel_->close();
        guard_.reset();
        // Let the close go out before the loop ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // stop() ends run() even if the channel still holds work, so the join cannot wait on a
        // stalled connection.
        io_.stop();
        thread_.join();
    }

    void send(TermFrame frame) { channel_->send(std::move(frame)); }

    // Ready, or false with the reason printed.
    bool waitReady(const cli::Streams& io) {
        std::unique_lock lock(mutex_);
        // wait_until gives the predicate's value at the deadline, so false means the channel was
        // neither ready nor closed in time.
        if (!changed_.wait_until(lock, deadline_, [&] { return ready_ || closed_; })) {
            std::fprintf(io.err, "error: no handshake within the time limit\n");
            return false;
        }
        // closed_ is engaged here. An empty inner reason prints as "not paired".
        if (!ready_) {
            // Over TCP a refusal is the stream's end without a word.
            std::fprintf(io.err, "closed: %s\n", closed_->value_or("not paired").c_str());
            return false;
        }
        return true;
    }

    // The next frame, or nothing with the reason printed.
    std::optional<TermFrame> next(const cli::Streams& io) {
        std::unique_lock lock(mutex_);
        // Frames queued before a close are still handed out one by one. Only an empty queue
        // reports the close.
        if (!changed_.wait_until(lock, deadline_, [&] { return !frames_.empty() || closed_; })) {
            std::fprintf(io.err, "error: no answer within the time limit\n");
            return std::nullopt;
        }
        if (frames_.empty()) {
            std::fprintf(io.err, "closed: %s\n", closed_->value_or("ended").c_str());
            return std::nullopt;
        }
        // Frames leave in the order the channel delivered them.
        auto frame = std::move(frames_.front());
        frames_.pop_front();
        return frame;
    }

    std::optional<TermMessage> expect(const std::string& op, const cli::Streams& io) {
        // Output frames and control frames with other names are dropped until a match arrives. A
        // failed next(), whether timed out or closed, ends the search with nothing.
        while (auto frame = next(io)) {
            if (frame->kind == TermFrame::Kind::control &&
                (frame->message.op == op || frame->message.op == "error")) {
                return frame->message;
            }
        }
        return std::nullopt;
    }

  private:
    Steady::time_point deadline_;
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::shared_ptr<SecureChannel> channel_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    // The outer optional is empty while the channel is open; the inner one is empty when the close
    // came without a reason.
    std::optional<std::optional<std::string>> closed_;
    std::deque<TermFrame> frames_;
};

} // namespace

// The timeout is checked to lie within 0.1..3600 s and defaults to 20. The number of positionals
// must lie within min..max.
Settings Settings::read(const cli::Args& args, size_t min, size_t max, std::string_view what) {
    cli::Arguments a(args, kOptions);
    Settings s;
    s.positional = a.positional(min, max, what);
    s.pairing = pairingArgument(a);
    s.tcp = a.value("--tcp");
    s.relay = a.value("--relay");
    // Comparing the two has_value results rejects both the case with neither option and the case
    // with both.
    if (s.tcp.has_value() == s.relay.has_value()) {
        throw cli::UsageError("give one of --tcp HOST:PORT and --relay BASE");
    }
    s.keyFile = a.value("--key");
    s.timeout = a.number("--timeout", 0.1, 3600).value_or(20);
    return s;
}

PairingInfo pairingArgument(const cli::Arguments& a) {
    auto link = a.value("--link");
    if (!link) {
        throw cli::UsageError("--link is required");
    }
    auto pairing = PairingInfo::parse(*link);
    if (!pairing) {
        throw cli::UsageError("--link is no pairing link");
    }
    return *pairing;
}

void useRelay(const std::string& text) {
    auto base = Url::parse(text);
    if (!base || base->host.empty() || !WelmoRelayURL::usableBase(*base)) {
        throw cli::UsageError("--relay wants a wss address, or ws to this machine");
    }
    WelmoRelayURL::setBase(*base);
}

X25519PrivateKey deviceKey(const std::optional<std::string>& file) {
    return loadKey(file);
}

// For example, "p --link L --tcp=h:1 status X" becomes "p status --link L --tcp=h:1 X" and a null.
// An option without '=' takes the next argument as its value, so it only works for options that
// take values. "--help" stops the scan and keeps its place.
std::vector<const char*> commandFirst(int argc, char** argv) {
    std::vector<const char*> out{argv[0]};
    std::vector<const char*> options;
    int i = 1;
    // Leading options, with their values, go after the command.
    while (i < argc && std::string_view(argv[i]).starts_with("--") && std::string_view(argv[i]) != "--help") {
        options.push_back(argv[i]);
        bool joined = std::string_view(argv[i]).find('=') != std::string_view::npos;
        ++i;
        if (!joined && i < argc) {
            options.push_back(argv[i++]);
        }
    }
    if (i < argc) {
        out.push_back(argv[i++]);
    }
    out.insert(out.end(), options.begin(), options.end());
    for (; i < argc; ++i) {
        out.push_back(argv[i]);
    }
    // The null at the end closes the list as argv is closed.
    out.push_back(nullptr);
    return out;
}

std::optional<TermMessage> exchange(const Settings& settings, const TermMessage& request,
                                    const std::string& answerOp, const cli::Streams& io) {
    Session session(settings);
    if (!session.waitReady(io)) {
        return std::nullopt;
    }
    session.send(TermFrame::control(request));
    auto answer = session.expect(answerOp, io);
    // When the caller asks for "error" itself, the answer is not reported twice.
    if (answer && answer->op == "error" && answerOp != "error") {
        // An answer all the same: the caller prints what it prints for any answer.
        std::fprintf(io.err, "answer: error: %s\n", answer->error.value_or("").c_str());
    }
    return answer;
}

bool echoThroughSession(const Settings& settings, const std::string& text, const cli::Streams& io) {
    Session session(settings);
    if (!session.waitReady(io)) {
        return false;
    }
    // A cat session on an 80 by 24 terminal: whatever is typed is echoed back in the output.
    TermMessage create{"create"};
    create.command = "cat";
    create.cols = 80;
    create.rows = 24;
    session.send(TermFrame::control(create));
    auto created = session.expect("created", io);
    if (!created || !created->session) {
        std::fprintf(io.err, "error: no session was created\n");
        return false;
    }
    const std::string id = *created->session;
    session.send(TermFrame::input(id, Bytes(text.begin(), text.end())));
    // The line feed ends the line so that cat gets it.
    session.send(TermFrame::input(id, Bytes{'\n'}));
    std::string output;
    // Output may arrive in pieces, so it is gathered until the text appears anywhere in it. A
    // timeout or close in next() ends the wait with false.
    while (output.find(text) == std::string::npos) {
        auto frame = session.next(io);
        if (!frame) {
            return false;
        }
        if (frame->kind == TermFrame::Kind::output && frame->session == id) {
            output.append(frame->bytes.begin(), frame->bytes.end());
        }
    }
    TermMessage kill{"kill"};
    kill.session = id;
    // The kill gets no wait for an answer; the Session's destructor closes the channel right
    // after.
    session.send(TermFrame::control(kill));
    std::fprintf(io.out, "echoed: %s\n", text.c_str());
    return true;
}

} // namespace welmo::peer
