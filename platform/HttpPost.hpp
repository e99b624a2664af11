#pragma once
// One HTTP POST whose only answer of interest is the status code. http and https only, never a
// redirect; https verifies the peer's certificate and host name. The request ends when connecting,
// or a transfer that moves no byte, takes longer than its idle time.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace welmo::platform {

struct HttpPost {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body; // none: a POST without a body
    std::chrono::seconds idleTimeout{60};
};

// The status of the response, or nothing when no response came: a connection failure, the idle
// time, a stop request, a bad address, or a header name or value holding a line break or NUL
// (which would smuggle another header into the request). The response body is read and dropped.
std::optional<int> httpPost(const HttpPost& request, std::stop_token cancel = {});

} // namespace welmo::platform
