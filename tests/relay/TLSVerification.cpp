/*
 * Runs the relay over TLS with certificates signed by a test authority, and checks that a
 * listening pipe reaches it only when the certificate names the host it dials and chains to the
 * authority in SSL_CERT_FILE. Otherwise the pipe never becomes ready. startTLS sets that variable,
 * the TLS files and the wss scheme, then starts the relay, so each test calls it before creating
 * any pipe.
 */
#include "Relay.hpp"
#include "TestCA.hpp"
#include "tests/common/ScopedEnvironment.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace welmo;
using namespace welmo::testing;

namespace {

struct TLSRelayTest : RelayTest {
    // Starts the relay with `certificate`, the client trusting only `authority` (standing in for
    // the system's store) for the test's length.
    void startTLS(const std::pair<std::string, std::string>& certificate, const TestCA& authority) {
        ::setenv("SSL_CERT_FILE", authority.file().c_str(), 1);
        relay::RelayOptions options;
        options.tlsCert = certificate.first;
        options.tlsKey = certificate.second;
        // The pipes dial localhost over wss, so the certificate's names are checked against
        // "localhost".
        scheme = "wss";
        host = "localhost";
        startRelay(options);
    }
    test_common::ScopedEnvironment environment;
};

TEST_F(TLSRelayTest, ARelayWhoseCertificateChainsToATrustedAuthorityIsReached) {
    TestCA ca(dir.path());
    // Both a DNS name and an IP name are given, so the certificate matches whichever form the
    // client dials.
    auto certificate = ca.serverCertificate("relay", "DNS:localhost,IP:127.0.0.1");
    startTLS(certificate, ca);
    auto listen = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    auto log = startLogged(*listen, loop.queue());
    // `closed` holds an optional inside an optional, and the two value_or calls flatten it to a
    // printable reason when the pipe failed to open.
    ASSERT_TRUE(log->waitReady()) << log->closed.value_or("").value_or("");
    auto offline = pipeTo(WelmoRelayURL::connect("mac2"));
    // A connect to a Mac that never listened gets the relay's own "Mac offline" answer, which
    // shows that requests pass through the TLS connection.
    EXPECT_EQ(startLogged(*offline, loop.queue())->waitClosed(), "Mac offline");
}

TEST_F(TLSRelayTest, ACertificateForAnotherHostIsRefused) {
    TestCA ca(dir.path());
    // The authority is trusted but the certificate only names relay.example, so the host check
    // against localhost must fail.
    auto certificate = ca.serverCertificate("elsewhere", "DNS:relay.example");
    startTLS(certificate, ca);
    auto listen = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    auto log = startLogged(*listen, loop.queue());
    auto reason = log->waitClosed();
    EXPECT_FALSE(log->ready);
    ASSERT_TRUE(reason);
    EXPECT_NE(*reason, "(still open)");
    // The refusal happens in the TLS handshake, before any HTTP status could be reported.
    EXPECT_NE(reason->substr(0, 5), "HTTP ");
}

TEST_F(TLSRelayTest, ACertificateOfAnUntrustedAuthorityIsRefused) {
    TestCA ca(dir.path());
    auto certificate = ca.serverCertificate("relay", "DNS:localhost,IP:127.0.0.1");
    std::string otherDir = dir.path() + "/other";
    // TestCA writes ca.key and ca.pem into its folder, so a second authority sharing the folder
    // would overwrite the first one's key and certificate.
    ASSERT_EQ(std::system(("mkdir -p '" + otherDir + "'").c_str()), 0);
    TestCA other(otherDir);
    // The client trusts only `other`, while the relay presents a certificate signed by `ca`, so
    // the chain cannot be verified.
    startTLS(certificate, other);
    auto listen = pipeTo(WelmoRelayURL::listen("mac1", "tok"));
    auto log = startLogged(*listen, loop.queue());
    auto reason = log->waitClosed();
    EXPECT_FALSE(log->ready);
    ASSERT_TRUE(reason);
    EXPECT_NE(*reason, "(still open)");
}

} // namespace
