#include "Relay.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing;

namespace {

// A certificate authority made for the test, and a server certificate it signs for `names`.
struct TestCA {
    std::string dir;

    explicit TestCA(std::string dir) : dir(std::move(dir)) {
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out "
            "ca.pem "
            "-days 2 -subj /CN=Welmo-Test-CA");
    }

    void run(const std::string& command) const {
        std::string line = "cd '" + dir + "' && { " + command + "; } >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    }

    // (certificate file, key file)
    std::pair<std::string, std::string> serverCertificate(const std::string& name,
                                                          const std::string& altNames) const {
        run("printf 'subjectAltName=" + altNames + "\\nbasicConstraints=CA:FALSE\\n' > " + name + ".ext");
        run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name +
            ".key -out " + name + ".csr -subj /CN=" + name);
        run("openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " +
            name + ".pem -extfile " + name + ".ext");
        return {dir + "/" + name + ".pem", dir + "/" + name + ".key"};
    }
    std::string file() const { return dir + "/ca.pem"; }
};

struct TLSRelayTest : RelayTest {
    // Starts the relay with `certificate`, the client trusting only `authority` (standing in for
    // the system's store) for the test's length.
    void startTLS(const std::pair<std::string, std::string>& certificate, const TestCA& authority) {
        ::setenv("SSL_CERT_FILE", authority.file().c_str(), 1);
        relay::RelayOptions options;
        options.tlsCert = certificate.first;
        options.tlsKey = certificate.second;
        scheme = "wss";
        host = "localhost";
        startRelay(options);
    }
    void TearDown() override {
        RelayTest::TearDown();
        ::unsetenv("SSL_CERT_FILE");
    }
};

TEST_F(TLSRelayTest, ARelayWhoseCertificateChainsToATrustedAuthorityIsReached) {
    TestCA ca(dir.path());
    auto certificate = ca.serverCertificate("relay", "DNS:localhost,IP:127.0.0.1");
    startTLS(certificate, ca);
    auto listen = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    auto log = startLogged(*listen, loop.queue());
    ASSERT_TRUE(log->waitReady()) << log->closed.value_or("").value_or("");
    auto offline = pipeTo(WelmoRelayURL::connect("mac2"));
    EXPECT_EQ(startLogged(*offline, loop.queue())->waitClosed(), "Mac offline");
}

TEST_F(TLSRelayTest, ACertificateForAnotherHostIsRefused) {
    TestCA ca(dir.path());
    auto certificate = ca.serverCertificate("elsewhere", "DNS:relay.example");
    startTLS(certificate, ca);
    auto listen = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    auto log = startLogged(*listen, loop.queue());
    auto reason = log->waitClosed();
    EXPECT_FALSE(log->ready);
    ASSERT_TRUE(reason);
    EXPECT_NE(*reason, "(still open)");
    EXPECT_NE(reason->substr(0, 5), "HTTP ");
}

TEST_F(TLSRelayTest, ACertificateOfAnUntrustedAuthorityIsRefused) {
    TestCA ca(dir.path());
    auto certificate = ca.serverCertificate("relay", "DNS:localhost,IP:127.0.0.1");
    std::string otherDir = dir.path() + "/other";
    ASSERT_EQ(std::system(("mkdir -p '" + otherDir + "'").c_str()), 0);
    TestCA other(otherDir);
    startTLS(certificate, other);
    auto listen = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    auto log = startLogged(*listen, loop.queue());
    auto reason = log->waitClosed();
    EXPECT_FALSE(log->ready);
    ASSERT_TRUE(reason);
    EXPECT_NE(*reason, "(still open)");
}

} // namespace
