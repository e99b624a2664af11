#include "LoopbackHttps.hpp"
#include "core/common/ChildProcess.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using test::LoopbackHttps;
using test::Reply;

TEST(ProbeSelfUpdateCheck, PrintsTheReleaseOrTheFailure) {
    const std::string digest(64, 'b');
    LoopbackHttps server([&](const test::ServedRequest& r) {
        if (r.path == "/broken/version.json") {
            return Reply{500, "oops"};
        }
        // The case list expects the feed naming another host to fail with "cannot parse response".
        std::string host = r.path == "/elsewhere/version.json" ? "mirror.example" : "127.0.0.1";
        return Reply{200, R"({"version":"2.1","build":210,"url":"https://)" + host +
                              R"(/rel/a.tar","sha256":")" + digest + "\"}"};
    });
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{server.url("/apps/welmo/version.json")},
         0,
         R"({"build":"210","sha256":")" + digest +
             R"(","url":"https:\/\/127.0.0.1\/rel\/a.tar","version":"2.1"})"
             "\n",
         ""},
        {{server.url("/apps/welmo/version.json"), "--version", "2.1", "--build", "210"},
         0,
         "no newer release\n",
         ""},
        {{server.url("/elsewhere/version.json")}, 1, "", "error: cannot parse response\n"},
        {{server.url("/broken/version.json")}, 1, "", "error: bad server response: status 500\n"},
    };
    for (const auto& c : cases) {
        ChildSpec spec{PROBE, {"self-update-check"}};
        spec.arguments.insert(spec.arguments.end(), c.args.begin(), c.args.end());
        // The server's own CA file is passed so the child trusts the certificate made for this
        // run.
        spec.arguments.insert(spec.arguments.end(), {"--ca", server.caFile()});
        spec.captureError = true;
        auto result = runChild(spec);
        // Each expectation is labelled with the case's feed URL.
        EXPECT_EQ(result.exitCode, c.status) << c.args[0];
        EXPECT_EQ(result.output, c.out) << c.args[0];
        EXPECT_EQ(result.error, c.err) << c.args[0];
    }
}
