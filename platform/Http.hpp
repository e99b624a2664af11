#pragma once
// HTTPS requests and downloads. Every request is https only (redirects too), verifies the peer's
// certificate and host name, and ends when no byte moves for its idle time: a slow but moving
// download is never cut by a total time limit.

#include "platform/Slot.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace welmo::platform {

// A failed request, kinds named as the URL-loading errors the callers tell apart.
struct UrlError : std::runtime_error {
    enum class Code {
        badURL,
        unsupportedURL,
        cannotFindHost,
        cannotConnectToHost,
        secureConnectionFailed,
        timedOut,
        networkConnectionLost,
        httpTooManyRedirects,
        dataLengthExceedsMaximum,
        cannotWriteToFile,
        cancelled,
        badServerResponse,
        cannotParseResponse,
        unknown,
    };
    UrlError(Code code, const std::string& detail);
    Code code;
};

// The English name of a code, as the errors' messages start.
const char* urlErrorName(UrlError::Code code);

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // Connecting, or a transfer that moves no byte, for this long ends the request as timed out.
    std::chrono::seconds idleTimeout{60};
    bool followRedirects = true;
    // A body held in memory that grows past this ends the request (downloads go to a file instead).
    size_t bodyLimit = size_t(16) << 20;
};

struct HttpResponse {
    int status = 0;
    std::string body;
};

class Http {
  public:
    virtual ~Http() = default;
    // The response of any status with its body in memory. Throws UrlError for transport failures
    // and when `cancel` is requested.
    virtual HttpResponse get(const HttpRequest& request, std::stop_token cancel = {}) const = 0;
    // Writes the body of a 200 response to `file` (created 0600 or truncated) and returns the
    // status; the body of any other status is not written. Throws UrlError.
    virtual int download(const HttpRequest& request, const std::string& file,
                         std::stop_token cancel = {}) const = 0;
};

// The process-wide instance: libcurl with the system's certificate authorities unless a test put
// another in the slot.
Slot<const Http>& httpSlot();
inline std::shared_ptr<const Http> http() {
    return httpSlot().get();
}

struct CurlHttpOptions {
    // A bundle of certificate authorities to trust besides the system's: the owner's update setting, or a
    // test's.
    std::optional<std::string> caFile;
};
std::shared_ptr<const Http> makeLinuxHttp(CurlHttpOptions options = {});

} // namespace welmo::platform
