/*
 * Tests for `fetchWithRetry` and `defaultFetch`. A loopback HTTPS server answers scripted
 * statuses, and a fake sleeper records waits and keeps a clock, so no test really sleeps. The
 * retry tests check the number of tries, the delays of 3s and then 6s before the second and third
 * tries, and that cancellation ends retrying. The last test checks that `defaultFetch` fails on
 * any status but 200 and sends its User-Agent.
 */
#include "LoopbackHttps.hpp"
#include "UpdateTestDoubles.hpp"
#include "core/apps/AppUpdatesFetch.hpp"
#include "platform/Http.hpp"

#include <atomic>
#include <gtest/gtest.h>

using namespace welmo;
using namespace std::chrono_literals;
using platform::UrlError;
using test::FakeSleeper;
using test::LoopbackHttps;
using test::Reply;
using test::TrustServer;

namespace {

// A server that answers with the statuses in order, then 200 with "data".
LoopbackHttps::Handler statuses(std::vector<int> answers) {
    // The counter is shared and atomic, so every copy of the handler moves through one sequence
    // even if requests are served concurrently. For example, {500} gives 500 first and then 200
    // "data".
    auto next = std::make_shared<std::atomic<size_t>>(0);
    return [answers, next](const test::ServedRequest&) {
        size_t i = (*next)++;
        return i < answers.size() ? Reply{answers[i], "error page"} : Reply{200, "data"};
    };
}

} // namespace

TEST(FetchWithRetry, AsksThreeTimesThreeAndNineSecondsAfterTheFirstThenFails) {
    LoopbackHttps server(statuses({500, 500, 500, 500}));
    TrustServer trust(server);
    FakeSleeper sleeper;
    std::vector<std::chrono::milliseconds> calls;
    AppUpdates::Fetch fetch = [&](const std::string& url, std::stop_token cancel) {
        // Records the fake clock at each try. Start times of 0s, 3s and 9s mean waits of 3s and
        // then 6s.
        calls.push_back(sleeper.now);
        return AppUpdates::defaultFetch(url, cancel);
    };
    EXPECT_EQ(AppUpdates::fetchWithRetry(server.url("/feed"), fetch, {}, sleeper), std::nullopt);
    EXPECT_EQ(calls, (std::vector<std::chrono::milliseconds>{0s, 3s, 9s}));
    // Four 500s are queued, but only three requests arrive, so the fourth try never happens.
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(FetchWithRetry, GivesTheDataOfTheFirstSuccess) {
    LoopbackHttps server(statuses({500}));
    TrustServer trust(server);
    FakeSleeper sleeper;
    EXPECT_EQ(AppUpdates::fetchWithRetry(server.url("/feed"), AppUpdates::defaultFetch, {}, sleeper), "data");
    EXPECT_EQ(sleeper.waits, (std::vector<std::chrono::milliseconds>{3s}));
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(FetchWithRetry, EndsAtOnceWhenCancelledBetweenTries) {
    std::stop_source stop;
    int calls = 0;
    AppUpdates::Fetch failing = [&](const std::string&, std::stop_token) -> std::string {
        ++calls;
        // Stops inside the first try, so the wait before the second try is already cancelled when
        // it begins.
        stop.request_stop();
        throw std::runtime_error("offline");
    };
    // The real sleeper: a cancelled wait must come back without waiting its three seconds.
    EXPECT_EQ(AppUpdates::fetchWithRetry("https://example.invalid/", failing, stop.get_token()),
              std::nullopt);
    EXPECT_EQ(calls, 1);
}

TEST(FetchWithRetry, RetriesFailuresOfAnyKind) {
    FakeSleeper sleeper;
    int calls = 0;
    AppUpdates::Fetch odd = [&](const std::string&, std::stop_token) -> std::string {
        if (++calls < 3) {
            // The waits below match the 3s-then-6s pattern, so a non-exception throw counts as a
            // failed try.
            throw 42; // not even an exception class
        }
        return "third time";
    };
    EXPECT_EQ(AppUpdates::fetchWithRetry("https://example.invalid/", odd, {}, sleeper), "third time");
    EXPECT_EQ(sleeper.waits, (std::vector<std::chrono::milliseconds>{3s, 6s}));
}

TEST(DefaultFetch, FailsOnEveryStatusBut200AndNamesItself) {
    LoopbackHttps server([](const test::ServedRequest& r) {
        // The status comes from the path, so "/404" answers 404 with an empty body.
        return Reply{std::stoi(r.path.substr(1)), r.path == "/200" ? "body" : ""};
    });
    TrustServer trust(server);
    for (int status : {204, 304, 404, 500, 503}) {
        try {
            AppUpdates::defaultFetch(server.url("/" + std::to_string(status)), {});
            ADD_FAILURE() << status << " was taken as success";
        } catch (const UrlError& e) {
            EXPECT_EQ(e.code, UrlError::Code::badServerResponse) << status;
        }
    }
    EXPECT_EQ(AppUpdates::defaultFetch(server.url("/200"), {}), "body");
    for (const auto& request : server.requests()) {
        // The header is looked up by its lowercase name in the recorded request.
        EXPECT_EQ(request.headers.at("user-agent"), "TovikWelmo") << request.path;
    }
}
