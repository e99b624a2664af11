/*
 * Supplies the HTTPS fetch, a cancellable sleeper and the retry loop that joins them for the
 * update checks.
 */
#include "core/apps/AppUpdatesFetch.hpp"

#include "platform/Http.hpp"

#include <condition_variable>
#include <mutex>

namespace welmo::AppUpdates {

namespace {

constexpr int maxTries = 3;
constexpr std::chrono::seconds firstWait{3};
constexpr std::chrono::seconds fetchIdleTimeout{15};

class RealSleeper final : public Sleeper {
  public:
    // The predicate never holds, so only the duration passing or a stop request ends the wait; the
    // mutex and condition variable are local to each call.
    bool sleep(std::chrono::milliseconds duration, std::stop_token cancel) const override {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        woken.wait_for(lock, cancel, duration, [] { return false; });
        return !cancel.stop_requested();
    }
};

} // namespace

std::string defaultFetch(const std::string& url, std::stop_token cancel) {
    platform::HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", userAgent}};
    request.idleTimeout = fetchIdleTimeout;
    auto response = platform::http()->get(request, std::move(cancel));
    // Only status 200 counts; e.g. a 204 throws badServerResponse even with a body.
    if (response.status != 200) {
        throw platform::UrlError(platform::UrlError::Code::badServerResponse,
                                 "status " + std::to_string(response.status));
    }
    return std::move(response.body);
}

const Sleeper& realSleeper() {
    static const RealSleeper sleeper;
    return sleeper;
}

std::optional<std::string> fetchWithRetry(const std::string& url, const Fetch& fetch, std::stop_token cancel,
                                          const Sleeper& sleeper) {
    std::chrono::milliseconds wait = firstWait;
    for (int tries = 1;; ++tries) {
        try {
            return fetch(url, cancel);
        } catch (...) {
            // Any failure is retried alike; the caller only learns that the program failed.
        }
        // The third failure returns nothing without sleeping; a cancelled wait also ends the loop
        // early, e.g. a stop during the first 3 s wait gives up after one try.
        if (tries == maxTries || !sleeper.sleep(wait, cancel)) {
            return std::nullopt;
        }
        wait *= 2;
    }
}

} // namespace welmo::AppUpdates
