#include "LoopbackHttps.hpp"

#include "platform/fake/TempDir.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <random>
#include <stdexcept>
#include <thread>

namespace welmo::test {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

namespace {

// Certificate and private key, each held as PEM text.
struct Pem {
    std::string certificate;
    std::string key;
};

// Runs the given PEM writer into an in-memory BIO and copies out what it wrote. A writer that
// returns 0 throws, and the unique_ptr frees the BIO on both paths.
std::string pemOf(const std::function<int(BIO*)>& write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!write(bio.get())) {
        throw std::runtime_error("cannot write PEM");
    }
    char* data = nullptr;
    // BIO_get_mem_data points data into the BIO's own buffer without copying, so the string must
    // be built before the BIO is freed on return.
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(n));
}

// A self-signed certificate for 127.0.0.1 and localhost that also serves as its own authority.
Pem makeCertificate() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    if (!key || !cert) {
        throw std::runtime_error("cannot make a key");
    }
    X509* x = cert.get();
    // Version value 2 means X.509 v3, which the extensions below require.
    X509_set_version(x, 2);
    // A random serial masked to 31 bits, so it fits a long and stays positive as an ASN.1 integer.
    ASN1_INTEGER_set(X509_get_serialNumber(x), long(std::random_device{}() & 0x7fffffff));
    // Valid from an hour before now until a day after now.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    // The public key must be set before the extensions, because the "hash" subject key identifier
    // is computed from it.
    X509_set_pubkey(x, key.get());
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    // Issuer equals subject, so the certificate is self-signed; with CA:TRUE and keyCertSign it
    // can act as its own trust anchor in caFile.
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are both this certificate, so extensions that refer to either resolve to
    // it.
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    const std::pair<int, const char*> extensions[] = {
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_key_usage, "critical,digitalSignature,keyCertSign"},
        {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
        {NID_subject_key_identifier, "hash"},
    };
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!ext || !X509_add_ext(x, ext, -1)) {
            throw std::runtime_error("cannot add a certificate extension");
        }
        // X509_add_ext keeps its own copy, so each built extension is freed after it is added.
        X509_EXTENSION_free(ext);
    }
    // Signing comes last, because any later change to the certificate would make the signature
    // invalid.
    if (!X509_sign(x, key.get(), EVP_sha256())) {
        throw std::runtime_error("cannot sign the certificate");
    }
    // The key is written unencrypted (no cipher, no password), so the TLS context can load it
    // straight from memory.
    return {pemOf([&](BIO* b) { return PEM_write_bio_X509(b, x); }), pemOf([&](BIO* b) {
                return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
            })};
}

// Header names are lower-cased so tests can look them up whatever case the client sent.
std::string lower(std::string s) {
    for (char& c : s) {
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// Takes the head up to the blank line. The path is the text between the first two spaces, with the
// query kept: "GET /a?b=1 HTTP/1.1" gives "/a?b=1". Each header line splits at its first colon,
// leading spaces are dropped from the value, and a repeated name keeps its last value.
ServedRequest parseRequest(const std::string& head) {
    ServedRequest request;
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    size_t a = first.find(' ');
    size_t b = first.find(' ', a + 1);
    request.path = first.substr(a + 1, b - a - 1);
    for (size_t at = lineEnd + 2; at < head.size();) {
        size_t end = head.find("\r\n", at);
        std::string line = head.substr(at, end - at);
        if (line.empty()) {
            break;
        }
        size_t colon = line.find(':');
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers[lower(line.substr(0, colon))] = value;
        at = end + 2;
    }
    return request;
}

// The reason phrase is always "Scripted"; clients only see the code.
std::string statusLine(int status) {
    return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
}

} // namespace

// Shared by the io thread and the test thread. The mutex guards only `served`. Member order
// matters: `io` is built before the acceptor that uses it, and `dir` (holding the CA file)
// outlives nothing that needs it.
struct LoopbackHttps::State {
    Handler handler;
    platform::fake::TempDir dir;
    std::string caFile;
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<ServedRequest> served;

    // Serves one request per connection. Any request body is never read.
    awaitable<void> serve(tcp::socket socket) {
        asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
        co_await stream.async_handshake(asio::ssl::stream_base::server, use_awaitable);
        std::string buffer;
        // The returned count runs up to and including the blank line. Bytes read past it stay in
        // the buffer and are ignored.
        size_t headEnd =
            co_await asio::async_read_until(stream, asio::dynamic_buffer(buffer), "\r\n\r\n", use_awaitable);
        ServedRequest request = parseRequest(buffer.substr(0, headEnd));
        {
            // Recorded before the handler runs, and under the lock because requests() copies the
            // list from the test thread.
            std::lock_guard lock(mutex);
            served.push_back(request);
        }
        Reply reply = handler(request);
        // Content-Length is always the full body size, even when stallAfter cuts the body short,
        // so the client keeps waiting for bytes that never arrive. Scripted headers such as
        // Location follow the fixed ones.
        std::string head = statusLine(reply.status) + "Content-Length: " + std::to_string(reply.body.size()) +
                           "\r\nConnection: close\r\n";
        for (const auto& [name, value] : reply.headers) {
            head += name + ": " + value + "\r\n";
        }
        head += "\r\n";
        co_await asio::async_write(stream, asio::buffer(head), use_awaitable);
        // Example: body 10 bytes, piece 4, stallAfter 6. The first write sends 4 bytes; after the
        // pause the next sends min(4, 6, 2) = 2; then at = 8 ends the loop. An empty body makes
        // piece 0, but the loop never runs.
        size_t limit = reply.stallAfter.value_or(reply.body.size());
        size_t piece = reply.piece ? reply.piece : reply.body.size();
        asio::steady_timer timer(io);
        for (size_t at = 0; at < std::min(limit, reply.body.size()); at += piece) {
            // The pause falls only between pieces, never before the first.
            if (at > 0 && reply.pause.count() > 0) {
                timer.expires_after(reply.pause);
                co_await timer.async_wait(use_awaitable);
            }
            size_t n = std::min({piece, reply.body.size() - at, limit - at});
            co_await asio::async_write(stream, asio::buffer(reply.body.data() + at, n), use_awaitable);
        }
        // A stalled reply holds the connection open on the timer; only io.stop() in the destructor
        // ends it.
        if (reply.stallAfter) {
            timer.expires_after(std::chrono::hours(1)); // until the server stops
            co_await timer.async_wait(use_awaitable);
        }
        // Only the TCP socket is shut down, with no TLS close. Errors are ignored because the peer
        // may already have gone.
        boost::system::error_code ignored;
        stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    }

    // Each connection is spawned detached, so a slow or stalled reply never holds up the next
    // accept.
    awaitable<void> accept() {
        for (;;) {
            tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
            asio::co_spawn(io, serve(std::move(socket)), asio::detached);
        }
    }
};

// By the time the constructor returns, the CA file is written and the socket is listening, so
// port(), url() and caFile() are usable and clients can connect at once.
LoopbackHttps::LoopbackHttps(Handler handler) : state_(std::make_unique<State>()) {
    state_->handler = std::move(handler);
    Pem pem = makeCertificate();
    state_->caFile = state_->dir / "ca.pem";
    // The temporary stream closes at the end of this statement, so the file is complete before any
    // client reads it.
    std::ofstream(state_->caFile) << pem.certificate;
    state_->tls.use_certificate_chain(asio::buffer(pem.certificate));
    state_->tls.use_private_key(asio::buffer(pem.key), asio::ssl::context::pem);
    // Port 0 lets the system pick a free port; port() reads back the one it chose.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    // Spawned before run() so the io_context has work. The accept loop never finishes, so run()
    // returns only on stop().
    asio::co_spawn(state_->io, state_->accept(), asio::detached);
    // The raw State pointer stays valid because the destructor joins the thread before state_ is
    // destroyed.
    state_->thread = std::thread([s = state_.get()] { s->io.run(); });
}

LoopbackHttps::~LoopbackHttps() {
    // stop() makes run() return despite the pending accept and any stall timers; joining before
    // destruction keeps the thread off freed state.
    state_->io.stop();
    state_->thread.join();
}

uint16_t LoopbackHttps::port() const {
    return state_->acceptor.local_endpoint().port();
}

std::string LoopbackHttps::url(const std::string& path) const {
    // The host is the IP address, which matches the certificate's IP subject name.
    return "https://127.0.0.1:" + std::to_string(port()) + path;
}

const std::string& LoopbackHttps::caFile() const {
    return state_->caFile;
}

std::vector<ServedRequest> LoopbackHttps::requests() const {
    // Returns a copy taken under the lock, so the caller can iterate while connections are still
    // being served.
    std::lock_guard lock(state_->mutex);
    return state_->served;
}

LoopbackHttps::Handler LoopbackHttps::files(std::map<std::string, std::string> bodies) {
    // Matching is exact on the whole path, query included; anything else gets 404 with body "not
    // here".
    return [bodies = std::move(bodies)](const ServedRequest& request) {
        auto it = bodies.find(request.path);
        return it == bodies.end() ? Reply{404, "not here"} : Reply{200, it->second};
    };
}

} // namespace welmo::test
