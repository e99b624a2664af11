#include "RemoteCore/RelayTLS.hpp"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <openssl/x509_vfy.h>
#include <utility>

namespace welmo {

boost::asio::ssl::context& relayTLS() {
    // One context per trust setting seen, so a change of SSL_CERT_FILE (a test's own authority) is
    // met by the next connection; a context is never freed while a connection may hold it.
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, std::unique_ptr<boost::asio::ssl::context>> contexts;
    auto setting = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    std::pair key(setting("SSL_CERT_FILE"), setting("SSL_CERT_DIR"));
    std::lock_guard lock(mutex);
    auto& context = contexts[key];
    if (!context) {
        context = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
        // The library reads SSL_CERT_FILE and SSL_CERT_DIR here, the system's store without them.
        context->set_default_verify_paths();
        context->set_verify_mode(boost::asio::ssl::verify_peer);
    }
    return *context;
}

bool prepareRelayTLS(SSL* ssl, const std::string& host) {
    if (!SSL_set_tlsext_host_name(ssl, host.c_str())) {
        return false;
    }
    // Checked by the library against the certificate's names (or its address for an IP literal).
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1) {
        return true;
    }
    return X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
}

std::string relayTLSFailure(SSL* ssl, const boost::system::error_code& ec) {
    std::string text = ec.message();
    long result = SSL_get_verify_result(ssl);
    if (result != X509_V_OK) {
        text += ": ";
        text += X509_verify_cert_error_string(result);
    }
    return text;
}

} // namespace welmo
