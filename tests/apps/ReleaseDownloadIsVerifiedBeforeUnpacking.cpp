/*
 * Exercises SelfUpdate::download end to end against a loopback HTTPS server: a signed release is
 * staged, while bad signatures or digests, failed or misdirected downloads, wrong bundle contents,
 * oversized archives and unpacking limits are refused. It also checks that a parked copy is
 * restored. The fixture installs its own Http and Settings overrides for each test, held in
 * optionals so a test can swap in new settings. Two final tests check the file digest helper and
 * the tool runner.
 */
#include "FakeHome.hpp"
#include "LoopbackHttps.hpp"
#include "MakerKey.hpp"
#include "TarBuilder.hpp"
#include "core/apps/SelfUpdateDownload.hpp"
#include "core/common/Bytes.hpp"
#include "platform/Files.hpp"
#include "platform/Http.hpp"
#include "platform/fake/FakeFolders.hpp"
#include "platform/fake/TempDir.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>

using namespace welmo;
using SelfUpdate::Release;
using SelfUpdate::Step;
using test::LoopbackHttps;
using test::Reply;

namespace {

namespace fs = std::filesystem;

using KeyPair = test::MakerKey;
using test::sha256Hex;

// Gives the sorted names of a folder's direct entries. A missing folder gives an empty list,
// because the error_code overload ends the iteration instead of throwing.
std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// One release served by the loopback server: its archive, its signature, and the files the
// update folder holds after a download of it.
struct DownloadFixture : ::testing::Test {
    // Declared first because `installed` and `home` are initialised from it.
    platform::fake::TempDir tmp;
    KeyPair maker;
    std::map<std::string, std::string> files;
    std::unique_ptr<LoopbackHttps> server;
    std::string installed = tmp / "Applications/Tovik Welmo.app";
    test::FakeHome home{tmp.path()};
    // Re-emplacing one of these optionals destroys the old override before the new one is
    // installed.
    std::optional<platform::ScopedOverride<const platform::Http>> http;
    std::optional<platform::ScopedOverride<const SelfUpdate::Settings>> settings;

    void SetUp() override {
        // The handler reads `files` on each request, so tests can change what is served between
        // runs.
        server = std::make_unique<LoopbackHttps>([this](const test::ServedRequest& r) {
            if (r.path == "/moved.tar") {
                // A redirect to the real archive; the redirect case expects an HTTP error rather
                // than the file.
                return Reply{302, "", {{"Location", "/rel/TovikWelmo.tar"}}};
            }
            auto it = files.find(r.path);
            return it == files.end() ? Reply{404, "not here"} : Reply{200, it->second};
        });
        // Http that trusts only this server's certificate.
        http.emplace(platform::httpSlot(), platform::makeLinuxHttp({server->caFile()}));
        settings.emplace(SelfUpdate::settingsSlot(),
                         std::make_shared<SelfUpdate::Settings>(
                             SelfUpdate::Settings{server->url("/apps/welmo/version.json"), maker.publicKey}));
        // The installed bundle folder must exist; the staging folder is derived from its path.
        fs::create_directories(installed);
    }

    // Serves the archive and a signature of it, and gives the release the feed would name.
    Release serve(const std::string& archive, const std::string& signature,
                  const std::string& version = "2.1") {
        // Fixed paths, so each call replaces what the previous one served. The signature sits at
        // the archive URL plus ".sig".
        files["/rel/TovikWelmo.tar"] = archive;
        files["/rel/TovikWelmo.tar.sig"] = signature;
        // The digest is taken from the archive served here, so changing `files` afterwards makes
        // it stale.
        return {version, "210", server->url("/rel/TovikWelmo.tar"), sha256Hex(archive)};
    }
    Release serveSigned(const std::string& archive) { return serve(archive, maker.sign(archive)); }

    // Runs the download; gives the steps seen and the failure's text ("" on success).
    std::pair<std::vector<Step>, std::string> run(const Release& release) {
        std::vector<Step> steps;
        try {
            std::string staged = SelfUpdate::download(
                release, [&](Step s) { steps.push_back(s); }, installed);
            EXPECT_EQ(staged, staging() + "/new/Tovik Welmo.app");
            return {steps, ""};
        } catch (const std::exception& e) {
            return {steps, e.what()};
        }
    }

    std::string folder() const { return SelfUpdate::updateFolder(); }
    std::string staging() const { return SelfUpdate::stagingFolder(installed); }
};

// Failures during the download report only the first step; failures found while verifying report
// both.
const std::vector<Step> downloading{Step::downloading};
const std::vector<Step> verifying{Step::downloading, Step::verifying};

} // namespace

TEST_F(DownloadFixture, StagesTheSignedReleaseAndReportsEachStep) {
    auto release = serveSigned(test::tarOf(test::bundleMembers("com.ravek.TovikWelmo", "2.1")));
    // Leftovers from an earlier attempt: the checks below expect `new` to hold only the new bundle
    // and `mount` to be empty.
    fs::create_directories(staging() + "/new/Tovik Welmo.app/stale-from-last-time");
    fs::create_directories(staging() + "/mount/Tovik Welmo.app/stale-from-last-time");
    auto [steps, error] = run(release);
    ASSERT_EQ(error, "");
    EXPECT_EQ(steps, (std::vector<Step>{Step::downloading, Step::verifying, Step::ready}));
    // The archive is gone; the release waits beside the installed copy, on its file system.
    EXPECT_EQ(entriesOf(folder()), std::vector<std::string>{});
    EXPECT_EQ(entriesOf(staging()), (std::vector<std::string>{"mount", "new"}));
    EXPECT_EQ(entriesOf(staging() + "/mount"), std::vector<std::string>{});
    EXPECT_EQ(entriesOf(staging() + "/new/Tovik Welmo.app"), std::vector<std::string>{"Contents"});
    // Every request, archive and signature alike, must carry this user agent; at() throws if the
    // header is missing.
    for (const auto& request : server->requests()) {
        EXPECT_EQ(request.headers.at("user-agent"), "TovikWelmo");
    }
}

TEST_F(DownloadFixture, RefusesWhatTheMakerDidNotSignBeforeUnpackingAnything) {
    std::string archive = test::tarOf(test::bundleMembers("com.ravek.TovikWelmo", "2.1"));
    std::string byteOff = archive;
    // Flips the lowest bit of one byte, keeping the length but changing the digest.
    byteOff[600] ^= 1;
    KeyPair stranger;
    struct Case {
        const char* what;
        std::function<Release()> serveRelease;
        std::string error;
    } cases[] = {
        {"one byte off, digest of the original",
         [&] {
             Release r = serveSigned(archive);
             // Replaced after the digest was taken. Both the digest and the signature now fail,
             // and the expected error shows the digest is checked first.
             files["/rel/TovikWelmo.tar"] = byteOff;
             return r;
         },
         "SHA-256 does not match version.json"},
        // Whoever can change the feed can give the digest of their own archive: only the signature holds.
        {"one byte off with its own digest", [&] { return serve(byteOff, maker.sign(archive)); },
         "the signature is not Tovik Welmo's"},
        {"signed by another key", [&] { return serve(archive, stranger.sign(archive)); },
         "the signature is not Tovik Welmo's"},
        {"another key's archive with its digest", [&] { return serve(byteOff, stranger.sign(byteOff)); },
         "the signature is not Tovik Welmo's"},
        {"signature cut short", [&] { return serve(archive, maker.sign(archive).substr(0, 63)); },
         "the signature is not Tovik Welmo's"},
        {"digest one digit off",
         [&] {
             Release r = serveSigned(archive);
             // Always changes one digit: a '0' becomes '1', and anything else becomes '0'.
             r.sha256[10] = r.sha256[10] == '0' ? '1' : '0';
             return r;
         },
         "SHA-256 does not match version.json"},
    };
    for (const auto& c : cases) {
        auto [steps, error] = run(c.serveRelease());
        // Every refusal comes after the verifying step, and the downloaded archive stays in the
        // update folder.
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(steps, verifying) << c.what;
        // The archive stays for the next attempt; nothing of it was unpacked.
        EXPECT_EQ(entriesOf(folder()), std::vector<std::string>{"update.dmg"}) << c.what;
    }
}

TEST_F(DownloadFixture, ReportsTheDownloadFailureAfterTheDownloadingStep) {
    std::string archive = test::tarOf(test::bundleMembers("com.ravek.TovikWelmo", "2.1"));
    // A valid release whose digest each case reuses.
    Release good = serveSigned(archive);
    struct Case {
        const char* what;
        std::function<Release()> release;
        std::string error;
    } cases[] = {
        {"archive 404",
         [&] {
             return Release{"2.1", "210", server->url("/rel/missing.tar"), good.sha256};
         },
         "download: HTTP error"},
        {"signature 404",
         [&] {
             // The erase persists into the cases that follow.
             files.erase("/rel/TovikWelmo.tar.sig");
             return good;
         },
         "download: HTTP error"},
        {"redirected archive",
         [&] {
             return Release{"2.1", "210", server->url("/moved.tar"), good.sha256};
         },
         "download: HTTP error"},
        {"not a URL",
         [&] {
             return Release{"2.1", "210", "not a url", good.sha256};
         },
         "bad url"},
        {"plain http",
         [&] {
             return Release{"2.1", "210", "http://127.0.0.1/rel/TovikWelmo.tar", good.sha256};
         },
         "bad url"},
        {"another host",
         [&] {
             // Refused even though both hosts name this machine, since the host differs from the
             // feed's 127.0.0.1.
             return Release{"2.1", "210", "https://localhost/rel/TovikWelmo.tar", good.sha256};
         },
         "bad url"},
    };
    for (const auto& c : cases) {
        auto [steps, error] = run(c.release());
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(steps, downloading) << c.what;
        // A failed download leaves nothing in the update folder.
        EXPECT_EQ(entriesOf(folder()), std::vector<std::string>{}) << c.what;
    }
}

TEST_F(DownloadFixture, RefusesSignedArchivesWithoutThisApplicationInside) {
    auto other = test::bundleMembers("com.ravek.TovikWelmo", "2.1");
    for (auto& m : other) {
        // Replaces the bundle folder name at the start of each member name with "Other Thing.app".
        m.name.replace(0, 15, "Other Thing.app");
    }
    auto leaving = test::bundleMembers("com.ravek.TovikWelmo", "2.1");
    // A symbolic link member (tar type '2') inside the bundle, pointing four levels up.
    leaving.push_back({"Tovik Welmo.app/Contents/out", '2', "", "../../../../escaped"});
    // A directory member (type '5'), and a bundle name that is only a link to that directory.
    auto linked = std::vector<test::TarMember>{{"Real.app/", '5'}, {"Tovik Welmo.app", '2', "", "Real.app"}};
    struct Case {
        const char* what;
        std::vector<test::TarMember> members;
        std::string error;
    } cases[] = {
        {"other bundle name", other, "no Tovik Welmo.app in the DMG"},
        {"bundle is a link", linked, "no Tovik Welmo.app in the DMG"},
        {"link out of the folder", leaving, "the DMG did not open"},
        {"another identifier", test::bundleMembers("com.example.Other", "2.1"), "not Tovik Welmo"},
        {"older version inside", test::bundleMembers("com.ravek.TovikWelmo", "2.0"), "version is not 2.1"},
    };
    for (const auto& c : cases) {
        auto [steps, error] = run(serveSigned(test::tarOf(c.members)));
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(steps, verifying) << c.what;
        // Whatever was unpacked is gone again: the image counts as detached.
        EXPECT_EQ(entriesOf(staging() + "/mount"), std::vector<std::string>{}) << c.what;
        // The escaping link created nothing outside the staging area.
        EXPECT_FALSE(platform::pathExists(tmp / "escaped")) << c.what;
    }
}

TEST_F(DownloadFixture, PutsAParkedApplicationBackWhenTheInstalledPlaceHoldsNoWholeOne) {
    // A swap stopped between its moves: "old.app" is the only whole copy. The download puts it
    // back whatever lies in the installed place, and never deletes it.
    auto release = serveSigned(test::tarOf(test::bundleMembers("com.ravek.TovikWelmo", "2.1")));
    struct Case {
        const char* what;
        std::function<void()> installedPlace;
    } cases[] = {
        {"empty", [&] { fs::remove_all(installed); }},
        {"a copy cut short", [&] { fs::create_directories(installed + "/Contents/Resources"); }},
        {"the old copy nested in a new one cut short",
         [&] {
             fs::create_directories(installed + "/Contents/MacOS");
             fs::create_directories(installed + "/old.app/Contents");
         }},
    };
    for (const auto& c : cases) {
        // Each case starts from a removed installed place, and the parked copy is recreated each
        // time, since a successful download moves it.
        fs::remove_all(installed);
        c.installedPlace();
        std::string parked = staging() + "/old.app";
        fs::create_directories(parked + "/Contents/MacOS");
        std::ofstream(parked + "/Contents/Info.plist") << "the only copy";
        std::ofstream(parked + "/Contents/MacOS/Tovik Welmo") << "#!/bin/sh\n";
        // Gives the parked executable owner read, write and execute permission.
        fs::permissions(parked + "/Contents/MacOS/Tovik Welmo", fs::perms::owner_all);
        ASSERT_EQ(run(release).second, "") << c.what;
        EXPECT_EQ(platform::readFile(installed + "/Contents/Info.plist"), "the only copy") << c.what;
        EXPECT_TRUE(SelfUpdate::isWholeBundle(installed)) << c.what;
        EXPECT_FALSE(platform::pathExists(parked)) << c.what;
        // The parked copy is moved, not set aside as ".broken".
        EXPECT_FALSE(platform::pathExists(parked + ".broken")) << c.what;
    }
}

TEST_F(DownloadFixture, StopsAnArchiveLargerThanTheFeedSaysOrTheCeiling) {
    std::string archive = test::tarOf(test::bundleMembers("com.ravek.TovikWelmo", "2.1"));
    // Replaces the settings with a download ceiling in bytes.
    auto ceiling = [&](uint64_t bytes) {
        settings.emplace(SelfUpdate::settingsSlot(),
                         std::make_shared<SelfUpdate::Settings>(SelfUpdate::Settings{
                             server->url("/apps/welmo/version.json"), maker.publicKey, bytes}));
    };
    struct Case {
        const char* what;
        std::optional<uint64_t> length;
        uint64_t ceiling;
        std::string error;
    } cases[] = {
        {"one byte over the feed's length", archive.size() - 1, 1 << 30,
         "download: the archive is larger than " + std::to_string(archive.size() - 1) + " bytes"},
        {"no length, over the ceiling", std::nullopt, 1024,
         "download: the archive is larger than 1024 bytes"},
        {"a length above the ceiling", uint64_t(1) << 40, 1024,
         "download: the archive is larger than 1024 bytes"},
        {"exactly the feed's length", archive.size(), 1 << 30, ""},
    };
    for (const auto& c : cases) {
        ceiling(c.ceiling);
        Release release = serveSigned(archive);
        release.length = c.length;
        auto [steps, error] = run(release);
        EXPECT_EQ(error, c.error) << c.what;
        // Steps and folder contents are checked only for the failing cases.
        if (!c.error.empty()) {
            EXPECT_EQ(steps, downloading) << c.what;
            EXPECT_EQ(entriesOf(folder()), std::vector<std::string>{}) << c.what;
        }
    }
}

TEST_F(DownloadFixture, StopsATransferOnceItPassesTheLimit) {
    // 1 MiB comes, then nothing more on an open connection: only a download that stops itself at
    // 256 KiB ends before the minute of silence that a stalled transfer is given.
    test::LoopbackHttps stalling([](const test::ServedRequest&) {
        // Eight MiB promised, but only 1 MiB is sent before the connection goes quiet.
        Reply reply{200, std::string(8 << 20, 'x')};
        reply.stallAfter = 1 << 20;
        return reply;
    });
    // Points Http at the stalling server's certificate; the fixture's own server is no longer
    // used.
    http.emplace(platform::httpSlot(), platform::makeLinuxHttp({stalling.caFile()}));
    settings.emplace(SelfUpdate::settingsSlot(),
                     std::make_shared<SelfUpdate::Settings>(SelfUpdate::Settings{
                         stalling.url("/apps/welmo/version.json"), maker.publicKey, 256 * 1024}));
    auto [steps, error] =
        run(Release{"2.1", "210", stalling.url("/rel/TovikWelmo.tar"), std::string(64, 'a')});
    // 256 KiB is 262144 bytes, the ceiling set above.
    EXPECT_EQ(error, "download: the archive is larger than 262144 bytes");
    EXPECT_EQ(steps, downloading);
    EXPECT_EQ(entriesOf(folder()), std::vector<std::string>{});
}

TEST_F(DownloadFixture, RefusesAnArchiveThatUnpacksPastItsLimits) {
    auto members = test::bundleMembers("com.ravek.TovikWelmo", "2.1");
    // An extra regular file (tar type '0') of 5000 bytes.
    members.push_back({"Tovik Welmo.app/Contents/big", '0', std::string(5000, 'b')});
    std::string archive = test::tarOf(members);
    struct Case {
        const char* what;
        uint64_t bytes;
        uint64_t members;
        std::string error;
    } cases[] = {
        {"one member too many", 1 << 20, 5, "the DMG did not open"},
        {"one byte too many", 5000 + 200, 100, "the DMG did not open"},
        {"within both", 1 << 20, 6, ""},
    };
    for (const auto& c : cases) {
        SelfUpdate::Settings s{server->url("/apps/welmo/version.json"), maker.publicKey};
        s.unpackedLimit = c.bytes;
        s.memberLimit = c.members;
        settings.emplace(SelfUpdate::settingsSlot(), std::make_shared<SelfUpdate::Settings>(s));
        auto [steps, error] = run(serveSigned(archive));
        EXPECT_EQ(error, c.error) << c.what;
        // The mount folder ends empty whether unpacking succeeds or is refused.
        EXPECT_EQ(entriesOf(staging() + "/mount"), std::vector<std::string>{}) << c.what;
    }
}

TEST(ReleaseDigest, IsTheLowerCaseHexOfTheWholeFile) {
    platform::fake::TempDir tmp;
    // Across the 1 MiB read size, so the pieces must join up.
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // A varied byte pattern, so a missing, repeated or misplaced piece changes the digest.
        bytes[i] = char(i * 7 + i / 1000);
    }
    std::ofstream(tmp / "f", std::ios::binary) << bytes;
    EXPECT_EQ(SelfUpdate::sha256Hex(tmp / "f"), sha256Hex(bytes));
    // Creates an empty file; its expected digest is the fixed value below.
    std::ofstream(tmp / "empty");
    EXPECT_EQ(SelfUpdate::sha256Hex(tmp / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A missing file throws instead of giving a digest.
    EXPECT_THROW(SelfUpdate::sha256Hex(tmp / "missing"), std::system_error);
}

TEST(ReleaseTools, RunGivesTheExitStatusOrMinusOne) {
    struct Case {
        std::string tool;
        std::vector<std::string> arguments;
        int32_t status;
    } cases[] = {
        {"/bin/sh", {"-c", "echo noise; echo more >&2"}, 0},
        {"/bin/sh", {"-c", "exit 7"}, 7},
        {"/bin/sh", {"-c", "kill -TERM $$"}, SIGTERM},
        {"/nonexistent/tool", {}, -1},
    };
    for (const auto& c : cases) {
        // Expected results: the exit status for a normal exit, the signal number for a killed
        // child, and -1 when the tool cannot start.
        EXPECT_EQ(SelfUpdate::run(c.tool, c.arguments), c.status)
            << c.tool << " " << testing::PrintToString(c.arguments);
    }
}
