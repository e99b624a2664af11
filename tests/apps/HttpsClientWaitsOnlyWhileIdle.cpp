/*
 * Tests for the Linux HTTPS client from `makeLinuxHttp` against a loopback HTTPS server whose
 * certificate authority file is passed in explicitly. The tests check status and body handling,
 * refusal of unverified or non-https addresses, redirect following, the idle timeout, the
 * in-memory body cap, downloads to a file, and cancellation through a stop token. `requestFor`
 * builds a request with an idle limit, and `errorOf` turns a thrown UrlError into its code, so
 * each case compares one value.
 */
#include "LoopbackHttps.hpp"
#include "platform/Files.hpp"
#include "platform/Http.hpp"
#include "platform/fake/TempDir.hpp"

#include <gtest/gtest.h>
#include <thread>

using namespace welmo;
using platform::HttpRequest;
using platform::UrlError;
using test::LoopbackHttps;
using test::Reply;

namespace {

// The idle limit is 10s unless a test sets a shorter one, as the stall test does, or a longer one,
// as the cancel test does.
HttpRequest requestFor(const std::string& url, std::chrono::seconds idle = std::chrono::seconds(10)) {
    HttpRequest r;
    r.url = url;
    r.idleTimeout = idle;
    return r;
}

// The code of the error a request ends with, or nothing when it succeeds.
std::optional<UrlError::Code> errorOf(const std::function<void()>& request) {
    try {
        request();
        return std::nullopt;
    } catch (const UrlError& e) {
        // Only UrlError is caught; any other exception leaves this function and fails the test.
        return e.code;
    }
}

} // namespace

TEST(HttpsClient, AnswersEveryStatusWithItsBodyAndSendsTheHeaders) {
    LoopbackHttps server([](const test::ServedRequest& r) {
        return r.path == "/missing" ? Reply{404, "gone"} : Reply{200, "hello"};
    });
    auto http = platform::makeLinuxHttp({server.caFile()});
    auto request = requestFor(server.url("/feed"));
    request.headers = {{"User-Agent", "TovikWelmo"}};
    auto ok = http->get(request);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "hello");
    EXPECT_EQ(server.requests().at(0).headers.at("user-agent"), "TovikWelmo");
    auto missing = http->get(requestFor(server.url("/missing")));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "gone");
}

TEST(HttpsClient, TrustsOnlyVerifiedHttps) {
    LoopbackHttps server([](const test::ServedRequest& r) {
        if (r.path == "/to-plain") {
            return Reply{302, "", {{"Location", "http://127.0.0.1:1/plain"}}};
        }
        return Reply{200, "secret"};
    });
    auto trusting = platform::makeLinuxHttp({server.caFile()});
    // With only the system authorities, the loopback server's certificate is not trusted, which
    // the first case expects.
    auto system = platform::makeLinuxHttp();
    struct Case {
        const char* what;
        std::shared_ptr<const platform::Http> http;
        std::string url;
        UrlError::Code code;
    } cases[] = {
        {"certificate of no known authority", system, server.url("/x"),
         UrlError::Code::secureConnectionFailed},
        {"plain http", trusting, "http://127.0.0.1:" + std::to_string(server.port()) + "/x",
         UrlError::Code::unsupportedURL},
        {"redirect to plain http", trusting, server.url("/to-plain"), UrlError::Code::unsupportedURL},
        {"file address", trusting, "file:///etc/passwd", UrlError::Code::unsupportedURL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] { c.http->get(requestFor(c.url)); }), c.code) << c.what;
    }
}

TEST(HttpsClient, FollowsHttpsRedirectsOnlyWhenAsked) {
    LoopbackHttps server([](const test::ServedRequest& r) {
        return r.path == "/old" ? Reply{301, "", {{"Location", "/new"}}} : Reply{200, "moved here"};
    });
    auto http = platform::makeLinuxHttp({server.caFile()});
    auto request = requestFor(server.url("/old"));
    EXPECT_EQ(http->get(request).body, "moved here");
    request.followRedirects = false;
    // With redirects off, the 301 itself is returned as a response, not an error.
    EXPECT_EQ(http->get(request).status, 301);
}

TEST(HttpsClient, EndsAStalledTransferButNotASlowOne) {
    const std::string body = "0123456789ab";
    LoopbackHttps server([&](const test::ServedRequest& r) {
        Reply reply{200, body};
        if (r.path == "/stall") {
            reply.stallAfter = 3;
        } else {
            // Three seconds in all, a byte every quarter second: longer than the idle limit.
            reply.piece = 1;
            // Twelve bytes at 250ms each take 3s, over the 2s idle limit, but no single gap is
            // longer than 250ms, so the idle limit never ends the transfer.
            reply.pause = std::chrono::milliseconds(250);
        }
        return reply;
    });
    auto http = platform::makeLinuxHttp({server.caFile()});
    // Two seconds, so that a test machine busy with other tests never stalls the slow body that long.
    auto idle = std::chrono::seconds(2);
    // The stalled reply ends with timedOut, while the slow one below completes, both for `get` and
    // for `download`.
    EXPECT_EQ(errorOf([&] { http->get(requestFor(server.url("/stall"), idle)); }), UrlError::Code::timedOut);
    EXPECT_EQ(http->get(requestFor(server.url("/slow"), idle)).body, body);
    platform::fake::TempDir tmp;
    EXPECT_EQ(http->download(requestFor(server.url("/slow"), idle), tmp / "slow"), 200);
}

TEST(HttpsClient, CapsBodiesHeldInMemory) {
    LoopbackHttps server([](const test::ServedRequest&) { return Reply{200, std::string(5000, 'x')}; });
    auto http = platform::makeLinuxHttp({server.caFile()});
    auto request = requestFor(server.url("/big"));
    request.bodyLimit = 4999;
    // A limit of 4999 fails on the 5000-byte body and a limit of 5000 passes, so a body exactly at
    // the limit is accepted.
    EXPECT_EQ(errorOf([&] { http->get(request); }), UrlError::Code::dataLengthExceedsMaximum);
    request.bodyLimit = 5000;
    EXPECT_EQ(http->get(request).body.size(), 5000u);
}

TEST(HttpsClient, DownloadsOnlyTheBodyOfA200) {
    LoopbackHttps server(LoopbackHttps::files({{"/archive", std::string(300000, 'a')}}));
    auto http = platform::makeLinuxHttp({server.caFile()});
    platform::fake::TempDir tmp;
    EXPECT_EQ(http->download(requestFor(server.url("/archive")), tmp / "archive"), 200);
    EXPECT_EQ(platform::readFile(tmp / "archive"), std::string(300000, 'a'));
    EXPECT_EQ(http->download(requestFor(server.url("/nothing")), tmp / "nothing"), 404);
    // After the 404 the file exists and is empty, so a non-200 body is not written.
    EXPECT_EQ(platform::readFile(tmp / "nothing"), "");
    EXPECT_EQ(errorOf([&] { http->download(requestFor(server.url("/archive")), tmp / "no/such/folder"); }),
              UrlError::Code::cannotWriteToFile);
}

TEST(HttpsClient, GivesUpWhenCancelled) {
    LoopbackHttps server(
        [](const test::ServedRequest&) { return Reply{200, "never all of it", {}, 0, {}, 1}; });
    auto http = platform::makeLinuxHttp({server.caFile()});
    std::stop_source stop;
    std::thread canceller([&] {
        while (server.requests().empty()) {
            // Waits until the server has recorded the request, so the stop comes while the
            // transfer is underway.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop.request_stop();
    });
    auto code =
        errorOf([&] { http->get(requestFor(server.url("/x"), std::chrono::seconds(60)), stop.get_token()); });
    // Joined before the check, so the thread never outlives the stop source and server it uses.
    canceller.join();
    EXPECT_EQ(code, UrlError::Code::cancelled);
}
