// The low-disk limit has no control in the application: the owner writes "lowDiskGB" into the
// settings file by hand, while the application runs, and the next check goes by it.

#include "core/common/Json.hpp"
#include "platform/Files.hpp"
#include "tests/app/AppEnvironment.hpp"
#include "tests/app/Background.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <set>

using namespace welmo;
using namespace welmo::test_app;
using namespace std::chrono_literals;

namespace {

std::string statusStamp(const std::string& file) {
    auto text = platform::readFile(file);
    auto doc = text ? json::parse(*text) : std::nullopt;
    if (!doc || !doc->contains("metrics")) {
        return "";
    }
    return (*doc)["metrics"].value("timestamp", "");
}

int lowDiskWarnings(const std::string& log) {
    auto text = platform::readFile(log);
    int n = 0;
    for (size_t at = 0; text && (at = text->find("\"kind\":\"disk_low\"", at)) != std::string::npos; ++at) {
        ++n;
    }
    return n;
}

} // namespace

// Far above any disk's free space, then back down to 1 GB, five times over: each edit of the file,
// whether written in place or put there whole as editors do, takes effect at the next sample. Each
// limit above the free space warns once, which the check does again only after a limit that the
// free space is well above has reset it.
TEST(RunningApp, TakesTheLowDiskLimitFromTheSettingsFileWhenItChanges) {
    platform::fake::TempDir tmp;
    const std::string conf = tmp / "config/TovikWelmo/TovikWelmo.conf";
    const std::string status = tmp / "data/TovikWelmo/status.json";
    const std::string actions = tmp / "data/TovikWelmo/actions.jsonl";
    // As the owner edits it: the one line changed, whatever else the application keeps there.
    auto setLimit = [&](const std::string& gigabytes, bool inPlace) {
        std::string text = platform::readFile(conf).value_or("[General]\n");
        const std::string line = "lowDiskGB=" + gigabytes + "\n";
        if (auto at = text.find("lowDiskGB="); at != std::string::npos) {
            text.replace(at, text.find('\n', at) + 1 - at, line);
        } else {
            text += line;
        }
        if (inPlace) {
            std::ofstream(conf, std::ios::trunc) << text;
        } else {
            ASSERT_TRUE(platform::writeFileAtomically(conf, text));
        }
    };
    ASSERT_TRUE(platform::createDirectories(platform::parentPath(conf)));
    setLimit("1", false);
    Background app({TOVIK_WELMO}, with(environmentIn(tmp), {"QT_QPA_PLATFORM=offscreen"}), tmp / "app");
    // Two samples after an edit: the check of the first of them has run once the second is written.
    auto twoSamplesLater = [&] {
        std::set<std::string> seen{statusStamp(status)};
        return pollUntil([&] {
            seen.insert(statusStamp(status));
            return !app.running() || seen.size() >= 3;
        });
    };
    ASSERT_TRUE(twoSamplesLater());
    ASSERT_TRUE(app.running()) << app.errors();
    ASSERT_EQ(lowDiskWarnings(actions), 0) << "this machine has less than 3 GB free";

    const char* limits[] = {"1000000", "1", "1000000", "1", "1000000"};
    int warned = 0;
    for (size_t i = 0; i < std::size(limits); ++i) {
        setLimit(limits[i], i % 2 == 0);
        if (std::string(limits[i]) != "1") {
            ++warned;
            ASSERT_TRUE(pollUntil([&] { return lowDiskWarnings(actions) >= warned; }))
                << "edit " << i << " to " << limits[i] << " GB\n"
                << platform::readFile(actions).value_or("no action log") << app.errors();
        } else {
            ASSERT_TRUE(twoSamplesLater());
        }
        ASSERT_TRUE(app.running()) << app.errors();
    }
    EXPECT_EQ(lowDiskWarnings(actions), 3);
}
