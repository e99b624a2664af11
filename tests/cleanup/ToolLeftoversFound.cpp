/*
 * Tests the simulator-runtime, Homebrew and tool-version finders and their specialRemoval
 * branches. runtime() builds one member of the runtime listing as JSON, and runtimes() installs a
 * fake xcrun that prints the members only for the exact arguments "simctl runtime list -j" and
 * otherwise exits with 3. The Homebrew tests first feed readBrewDryRun text directly, then use a
 * fake brew script that checks its environment. The tool-version tests create sibling version
 * folders in the fake home.
 */
#include "CleanupFixture.hpp"
#include "core/common/Date.hpp"

using namespace welmo;

namespace {

class ToolLeftovers : public test::CleanupFixture {
  protected:
    // One runtime object of `simctl runtime list -j`.
    static std::string runtime(const std::string& id, const std::string& platform, const std::string& version,
                               std::optional<double> usedDaysAgo, bool deletable = true,
                               int64_t bytes = 1000) {
        // The platform is given as a suffix of com.apple.platform.
        std::string o = "\"" + id + "\":{\"identifier\":\"" + id +
                        "\",\"platformIdentifier\":\"com.apple.platform." + platform + "\",\"version\":\"" +
                        version + "\",\"sizeBytes\":" + std::to_string(bytes) +
                        ",\"deletable\":" + (deletable ? "true" : "false");
        // When usedDaysAgo is std::nullopt, lastUsedAt is left out, which reads as never used.
        if (usedDaysAgo) {
            // Fractional days become whole seconds, truncated: 1.5 days gives 129600.
            auto when = Clock::now() - std::chrono::seconds(int64_t(*usedDaysAgo * 86400));
            o += ",\"lastUsedAt\":\"" + welmo::iso8601(when) + "\"";
        }
        return o + "}";
    }
    void runtimes(const std::vector<std::string>& objects) {
        std::string body;
        for (const auto& o : objects) {
            // Joins the members with commas, and the braces are added around them when the script
            // is written.
            body += (body.empty() ? "" : ",") + o;
        }
        // The quoted heredoc delimiter stops the shell from expanding anything inside the JSON.
        program("xcrun", "test \"$*\" = 'simctl runtime list -j' || exit 3\ncat <<'J'\n{" + body + "}\nJ");
    }
    std::vector<std::string> offeredIDs() {
        std::vector<std::string> out;
        for (const auto& r : Cleanup::oldSimulatorRuntimes(Clock::now())) {
            out.push_back(r.id);
        }
        return out;
    }
};

TEST_F(ToolLeftovers, RuntimesKeepTheNewestAndTheLastUsed) {
    // C is the newest and B the most recently used, so both stay, leaving only A. W is its
    // platform's only runtime.
    runtimes({runtime("A", "iphonesimulator", "16.4", 40), runtime("B", "iphonesimulator", "17.0", 10),
              runtime("C", "iphonesimulator", "17.2", std::nullopt),
              runtime("W", "watchsimulator", "9.0", 400)});
    auto found = Cleanup::oldSimulatorRuntimes(Clock::now());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, "A");
    // The label is the platform name, the version, a middle dot and the id.
    EXPECT_EQ(found[0].label, "iOS 16.4 \u00b7 A");
    EXPECT_EQ(found[0].bytes, 1000);

    runtimes({runtime("A", "iphonesimulator", "16.4", std::nullopt),
              runtime("B", "iphonesimulator", "17.0", 10),
              runtime("C", "iphonesimulator", "17.2", std::nullopt)});
    // A is offered even though it was never used, because it is neither the newest nor the last
    // used.
    EXPECT_EQ(offeredIDs(), std::vector<std::string>{"A"});
    runtimes({runtime("A", "iphonesimulator", "16.4", std::nullopt, false),
              runtime("B", "iphonesimulator", "17.0", 10),
              runtime("C", "iphonesimulator", "17.2", std::nullopt)});
    EXPECT_TRUE(offeredIDs().empty()) << "not deletable";
    runtimes({runtime("W", "watchsimulator", "9.0", 400)});
    EXPECT_TRUE(offeredIDs().empty()) << "a platform's only runtime";
    // Two equal versions still yield one newest one, and xrsimulator is labelled visionOS.
    runtimes({runtime("A", "xrsimulator", "1.0", 100), runtime("B", "xrsimulator", "1.0", 100)});
    auto equal = Cleanup::oldSimulatorRuntimes(Clock::now());
    ASSERT_EQ(equal.size(), 1u) << "of two equal versions one is the newest";
    EXPECT_EQ(equal[0].label.substr(0, 13), "visionOS 1.0 ");
}

TEST_F(ToolLeftovers, AFractionalLastUseCountsAsNeverUsed) {
    // A was used just now, but its timestamp has a fraction of a second, and it is expected to
    // read as never used. The platform is matched by the part after the last dot, and sizeBytes
    // may be missing.
    runtimes({"\"A\":{\"identifier\":\"A\",\"platformIdentifier\":\"x.iphonesimulator\",\"version\":\"16.0\","
              "\"deletable\":true,\"lastUsedAt\":\"" +
                  welmo::iso8601(Clock::now()).substr(0, 19) + ".5Z\"}",
              runtime("B", "iphonesimulator", "17.0", std::nullopt)});
    EXPECT_EQ(offeredIDs(), std::vector<std::string>{"A"});
}

TEST_F(ToolLeftovers, RuntimeOutputThatIsNotObjectsGivesNothing) {
    // A member that is not an object, and text that is not JSON, both give an empty result.
    program("xcrun", "echo '{\"a\":[1]}'");
    EXPECT_TRUE(offeredIDs().empty());
    program("xcrun", "echo 'not json'");
    EXPECT_TRUE(offeredIDs().empty());
}

TEST_F(ToolLeftovers, RuntimeRemovalDeletesByTheIdAfterTheLastDot) {
    // The script logs its arguments and exits with 4 when the fourth argument, the runtime id, is
    // "bad".
    program("xcrun", "echo \"$*\" >> '" + t / "xcrun.log" + "'\ntest \"$4\" = bad && exit 4\nexit 0");
    Cleanup::Item item;
    item.id = "old-simulator-runtimes";
    // The id is taken after the last middle dot, and a label with no dot is used whole. For "iOS
    // 16 · x · DEF", that gives DEF.
    item.paths = {"iOS 17.0 \u00b7 ABC-1", "bad", "iOS 16 \u00b7 x \u00b7 DEF"};
    auto errors = Cleanup::specialRemoval(item);
    ASSERT_TRUE(errors);
    EXPECT_EQ(*errors, std::vector<std::string>{t / "bin/xcrun" + " simctl runtime delete bad failed (4)"});
    std::ifstream log(t / "xcrun.log");
    std::string all((std::istreambuf_iterator<char>(log)), {});
    // Every label is still tried in order after one fails.
    EXPECT_EQ(all, "simctl runtime delete ABC-1\nsimctl runtime delete bad\nsimctl runtime delete DEF\n");
}

TEST(BrewDryRun, PathsAndDecimalSize) {
    // The size in parentheses is cut from the first path, blank lines are skipped, and a path may
    // hold spaces. Sizes use decimal units, so 1.2GB is 1.2 × 10^9 = 1200000000.
    auto r = Cleanup::readBrewDryRun(
        "Would remove: /c/a.tar.gz (12MB)\nWould remove: /c/b\n\nWould remove: /c/c d\n"
        "==> This operation would free approximately 1.2GB of disk space.\n");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->paths, (std::vector<std::string>{"/c/a.tar.gz", "/c/b", "/c/c d"}));
    EXPECT_EQ(r->bytes, 1200000000);

    // No size line gives 0, and no "Would remove:" line at all gives std::nullopt. A malformed or
    // overflowing size gives 0, and 5KB gives 5000.
    auto noSize = Cleanup::readBrewDryRun("Would remove: /c/a\n");
    ASSERT_TRUE(noSize);
    EXPECT_EQ(noSize->bytes, 0);
    EXPECT_FALSE(Cleanup::readBrewDryRun("Nothing to do\n"));
    EXPECT_EQ(Cleanup::readBrewDryRun("Would remove: /a\napproximately 1.2.3MB\n")->bytes, 0);
    EXPECT_EQ(Cleanup::readBrewDryRun("Would remove: /a\napproximately 5KB\n")->bytes, 5000);
    EXPECT_EQ(Cleanup::readBrewDryRun("Would remove: /a\napproximately 99999999999TB\n")->bytes, 0);
}

TEST_F(ToolLeftovers, BrewMissingOrPresent) {
    // No brew script exists yet, so there is no path, no dry run, and removal reports "brew not
    // found".
    EXPECT_FALSE(Cleanup::brewPath());
    EXPECT_FALSE(Cleanup::brewDryRun());
    Cleanup::Item item;
    item.id = "homebrew-old";
    EXPECT_EQ(Cleanup::specialRemoval(item), std::vector<std::string>{"brew not found"});

    // Every call must carry HOMEBREW_NO_AUTO_UPDATE=1. The dry run, with -n as the third argument,
    // also needs HOMEBREW_NO_ENV_HINTS=1. Any other call exits with 7, which is the status the
    // removal error shows.
    program("brew", "test \"$HOMEBREW_NO_AUTO_UPDATE\" = 1 || exit 5\n"
                    "if [ \"$3\" = -n ]; then test \"$HOMEBREW_NO_ENV_HINTS\" = 1 || exit 6; "
                    "echo 'Would remove: /opt/x'; echo 'approximately 2MB'; else exit 7; fi");
    auto dry = Cleanup::brewDryRun();
    ASSERT_TRUE(dry);
    EXPECT_EQ(dry->paths, std::vector<std::string>{"/opt/x"});
    EXPECT_EQ(dry->bytes, 2000000);
    EXPECT_EQ(Cleanup::specialRemoval(item),
              std::vector<std::string>{t / "bin/brew" + " cleanup --prune=all failed (7)"});
    // With "brew" passed as running, the item keeps the dry run's 2000000 bytes but is marked
    // skipped.
    auto items = Cleanup::oldThings({"brew"}, {}, false, Clock::now());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].bytes, 2000000);
    EXPECT_EQ(items[0].skipped, "brew is running");
}

TEST_F(ToolLeftovers, ToolVersionFoldersSideBySide) {
    std::string share = home + "/.local/share";
    // By number, 1.0.35 is newest and 1.0.4 is older, although 1.0.4 would sort last as text.
    for (const char* v : {"1.0.30", "1.0.35", "1.0.4"}) {
        folder(share + "/claude/versions/" + v);
    }
    EXPECT_EQ(Cleanup::oldToolVersions({}), (std::vector<std::string>{share + "/claude/versions/1.0.30",
                                                                      share + "/claude/versions/1.0.4"}));
    // A running program inside 1.0.4 keeps that folder.
    EXPECT_EQ(Cleanup::oldToolVersions({share + "/claude/versions/1.0.4/bin/claude"}),
              std::vector<std::string>{share + "/claude/versions/1.0.30"});
}

TEST_F(ToolLeftovers, ToolVersionSearchDepthAndNamesNeverEntered) {
    std::string cache = home + "/.cache";
    // Version folders three levels below .cache are found and four levels are not. node_modules,
    // .app bundles and hidden folders are never entered. v1.2 has no sibling and stays.
    for (const char* p :
         {"/a/b/1.0", "/a/b/2.0", "/a/b/c/3.0", "/a/b/c/4.0", "/node_modules/1.0", "/node_modules/2.0",
          "/X.app/1.0", "/X.app/2.0", "/.hidden/1.0", "/.hidden/2.0", "/one/v1.2", "/one/v1.2/5.0",
          "/one/v1.2/6.0", "/pat/1.2-beta.1", "/pat/1.3_x", "/pat/1.4.5.6.7", "/pat/x1.5"}) {
        folder(cache + p);
    }
    EXPECT_EQ(Cleanup::oldToolVersions({}),
              (std::vector<std::string>{cache + "/a/b/1.0", cache + "/one/v1.2/5.0",
                                        cache + "/pat/1.2-beta.1", cache + "/pat/1.3_x"}));
}

} // namespace
