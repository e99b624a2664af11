#pragma once
// The one trust the relay is met with, by its WebSocket addresses and by the push requests alike:
// the system's certificate authorities, or the file SSL_CERT_FILE (and folder SSL_CERT_DIR) names
// in their place, so that a relay under a private authority is reached on both paths or on neither.
// The peer's chain and its host name are always checked; nothing turns that off.

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <openssl/ssl.h>
#include <string>

namespace welmo {

boost::asio::ssl::context& relayTLS();

// Readies a client connection to `host`: its name for the server (SNI) and the host-name check of
// the certificate. False when the name cannot be set.
bool prepareRelayTLS(SSL* ssl, const std::string& host);

// The text a failed TLS handshake ends with: the library's, and the certificate check's own reason
// when that is what failed.
std::string relayTLSFailure(SSL* ssl, const boost::system::error_code& ec);

} // namespace welmo
