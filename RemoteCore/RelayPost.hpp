#pragma once
// One HTTP POST to the relay, over the relay's own trust (RelayTLS.hpp) for https: the push sender's
// request, whose only answer of interest is the status. http and https only, never a redirect; the
// whole exchange has one time limit.

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace welmo {

struct RelayPost {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body; // none: a POST without a body
    std::chrono::milliseconds timeout{20'000};
};

// The response's status; or none, with why no response came (the address, the name lookup, the
// connection, the certificate, the time limit, a stop request, or a header holding a line break or
// NUL, which would smuggle another header into the request).
struct RelayPostAnswer {
    std::optional<int> status;
    std::string failure;
};

// Blocks until the answer; `cancel` ends it early.
RelayPostAnswer relayPost(const RelayPost& request, std::stop_token cancel = {});

} // namespace welmo
