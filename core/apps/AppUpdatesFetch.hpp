#pragma once
// The requests of the update engines: the fetch function every check goes through and the
// retrying fetch around it, with its waits on a sleeper that tests replace.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace welmo::AppUpdates {

// Every request of the update engines names itself with this user agent.
inline constexpr const char* userAgent = "TovikWelmo";

// A fetch: the body of the URL's response, or an exception of whatever kind. It gives up with a
// `cancelled` error when `cancel` is requested while it runs.
using Fetch = std::function<std::string(const std::string& url, std::stop_token cancel)>;

// One GET through the platform's HTTPS client with a 15-second idle time-out: the body of a 200
// response; any other status fails with `badServerResponse`, transport failures as they come.
std::string defaultFetch(const std::string& url, std::stop_token cancel);

class Sleeper {
  public:
    virtual ~Sleeper() = default;
    // Waits for `duration`; false at once when `cancel` is requested before or during the wait.
    virtual bool sleep(std::chrono::milliseconds duration, std::stop_token cancel) const = 0;
};
const Sleeper& realSleeper();

// At most three calls of `fetch`, 3 s and then 6 s apart; nothing when all three failed or the
// wait between them was cancelled. The error itself is dropped: callers only report the program.
std::optional<std::string> fetchWithRetry(const std::string& url, const Fetch& fetch,
                                          std::stop_token cancel = {},
                                          const Sleeper& sleeper = realSleeper());

} // namespace welmo::AppUpdates
