/*
 * Builds a fake home folder with four application bundles, serves a store lookup, an appcast feed
 * and the application's own version feed from a loopback server, then runs the probe's updates
 * command with HOME pointed at the fake home. Finally it parses the JSON report and checks the
 * counts and the three updates found.
 */
#include "LoopbackHttps.hpp"
#include "core/common/ChildProcess.hpp"
#include "core/common/Json.hpp"
#include "platform/fake/TempDir.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace welmo;
using test::LoopbackHttps;
using test::Reply;
namespace fs = std::filesystem;

namespace {

// Writes a minimal Info.plist holding the given key/string pairs. When asked, it also writes a
// receipt file under the bundle's Contents.
void bundle(const std::string& path, const std::string& keys, bool receipt) {
    fs::create_directories(path + "/Contents");
    std::ofstream(path + "/Contents/Info.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" << keys
        << "</dict></plist>";
    if (receipt) {
        fs::create_directories(path + "/Contents/_MASReceipt");
        std::ofstream(path + "/Contents/_MASReceipt/receipt") << "receipt";
    }
}

// One key/string pair in plist form.
std::string key(const std::string& name, const std::string& value) {
    return "<key>" + name + "</key><string>" + value + "</string>";
}

} // namespace

TEST(ProbeUpdates, ChecksTheInstalledProgramsAndTheApplication) {
    const std::string digest(64, 'd');
    LoopbackHttps server([&](const test::ServedRequest& r) {
        // The server keeps the query in the path, so only this exact parameter order matches, with
        // country=GB.
        if (r.path == "/lookup?bundleId=com.maker.editor&country=GB") {
            return Reply{200, R"({"results":[{"version":"1.4","trackViewUrl":"https://apps.test/editor"}]})"};
        }
        // The store answers 3.0, the same version installed below, so this bundle should give no
        // update.
        if (r.path == "/lookup?bundleId=com.maker.current&country=GB") {
            return Reply{200, R"({"results":[{"version":"3.0"}]})"};
        }
        // The feed offers build 120 and version 1.2, against Viewer's installed 100 and 1.0.
        if (r.path == "/appcast.xml") {
            return Reply{
                200, R"(<rss><channel><item><sparkle:version>120</sparkle:version>)"
                     "<sparkle:shortVersionString>1.2</sparkle:shortVersionString></item></channel></rss>"};
        }
        if (r.path == "/apps/welmo/version.json") {
            return Reply{200,
                         R"({"version":"2.0","build":200,"url":"https://127.0.0.1/rel/a.tar","sha256":")" +
                             digest + "\"}"};
        }
        // Any other request gets an empty 404.
        return Reply{404, ""};
    });
    platform::fake::TempDir tmp;
    std::string apps = tmp / "home/Applications";
    bundle(apps + "/Editor.app",
           key("CFBundleIdentifier", "com.maker.editor") + key("CFBundleShortVersionString", "1.0"), true);
    bundle(apps + "/Current.app",
           key("CFBundleIdentifier", "com.maker.current") + key("CFBundleShortVersionString", "3.0"), true);
    bundle(apps + "/Viewer.app",
           key("CFBundleShortVersionString", "1.0") + key("CFBundleVersion", "100") +
               key("SUFeedURL", server.url("/appcast.xml")),
           false);
    // This bundle has no identifier or version, only a feed URL over plain http on port 1.
    bundle(apps + "/Old.app", key("SUFeedURL", "http://127.0.0.1:1/appcast.xml"), false);

    ChildSpec spec{PROBE,
                   {"updates", "--lookup", server.url("/lookup"), "--feed",
                    server.url("/apps/welmo/version.json"), "--ca", server.caFile(), "--version", "1.0",
                    "--build", "100", "--app", "/opt/Tovik Welmo.app"}};
    // HOME makes the probe look in the fake home's Applications folder. LANG is set to
    // en_GB.UTF-8, and the handler only answers lookups carrying country=GB.
    spec.environment = std::vector<std::string>{"HOME=" + (tmp / "home"), "LANG=en_GB.UTF-8"};
    spec.captureError = true;
    auto result = runChild(spec);
    // Stops here on failure, so an empty output is never parsed; the child's error text is shown.
    ASSERT_EQ(result.exitCode, 0) << result.error;
    auto report = json::parse(result.output).value();
    EXPECT_EQ(report["checked"], 4);
    EXPECT_EQ(report["notChecked"], 1);
    EXPECT_EQ(report["failed"], json::Value::array());
    EXPECT_EQ(report["tooNew"], json::Value::array());
    // The checks below expect the updates in this order: Editor, the application itself, then
    // Viewer.
    ASSERT_EQ(report["updates"].size(), 3u);
    EXPECT_EQ(report["updates"][0]["name"], "Editor");
    EXPECT_EQ(report["updates"][0]["available"], "1.4");
    EXPECT_EQ(report["updates"][0]["link"], "https://apps.test/editor");
    EXPECT_EQ(report["updates"][0]["source"], "appStore");
    EXPECT_EQ(report["updates"][1]["name"], "Tovik Welmo");
    EXPECT_EQ(report["updates"][1]["path"], "/opt/Tovik Welmo.app");
    EXPECT_EQ(report["updates"][1]["release"]["build"], "200");
    EXPECT_EQ(report["updates"][2]["name"], "Viewer");
    EXPECT_EQ(report["updates"][2]["installed"], "1.0");
    EXPECT_EQ(report["updates"][2]["available"], "1.2");
    EXPECT_EQ(report["updates"][2]["source"], "sparkle");
}
