#include "core/monitor/Sampler.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/fake/StartedChild.hpp"
#include "platform/fake/TempDir.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace welmo;
using namespace welmo::platform::fake;

namespace {

// What the long-lived sampler shows of the process, once it shows what `wanted` accepts; the last
// thing it showed when that does not come within a generous deadline (or nothing).
std::optional<ProcessSample> sampleOnce(Sampler& sampler, int32_t pid,
                                        const std::function<bool(const ProcessSample&)>& wanted) {
    std::optional<ProcessSample> last;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        sampler.sample();
        for (const auto& s : sampler.lastSamples()) {
            if (s.pid == pid) {
                last = s;
            }
        }
        if (last && wanted(*last)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return last;
}

} // namespace

// A process keeps its pid and start time when it starts another program, and the kernel's name
// stays when the new program is named as the old one was (to 15 bytes): the sampler shows the new
// program's path, command line and category all the same, at every step, with the addresses laid
// out at random or (as under `setarch -R`) the same each time.
TEST(SamplerFollowsExec, AProgramStartedInThePlaceOfAnotherUnderTheSameName) {
    TempDir tmp;
    WelmoStore::setDirectory(tmp / "store");
    const std::string bin = tmp / "bin";
    const std::string lib = tmp / "lib";
    writeScript(bin + "/myviewer", kLauncherScript);
    writeScript(bin + "/welmo-long-name-first", kLauncherScript);
    writeScript(bin + "/counter", kCounterScript);
    std::filesystem::create_directories(lib);
    std::filesystem::create_symlink("/bin/sleep", lib + "/myviewer");
    std::filesystem::create_symlink("/bin/sleep", lib + "/welmo-long-name-second");

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        // The arguments shown before the first step and after each step, and the category and
        // name after the last.
        std::vector<std::string> shown;
        ProcessCategory category;
        std::string name;
    } cases[] = {
        {"a launcher script that ends in the real program",
         {bin + "/myviewer", lib + "/myviewer", "600"},
         {"/bin/sh " + bin + "/myviewer " + lib + "/myviewer 600", lib + "/myviewer 600"},
         ProcessCategory::userApp,
         "myviewer"},
        {"two programs whose names share their first 15 bytes",
         {bin + "/welmo-long-name-first", lib + "/welmo-long-name-second", "600"},
         {"/bin/sh " + bin + "/welmo-long-name-first " + lib + "/welmo-long-name-second 600",
          lib + "/welmo-long-name-second 600"},
         ProcessCategory::userApp,
         "welmo-long-name-second"},
        {"a program that starts itself again, twice",
         {bin + "/counter", "1"},
         {"/bin/sh " + bin + "/counter 1", "/bin/sh " + bin + "/counter 2", "/bin/sh " + bin + "/counter 3"},
         ProcessCategory::system,
         "sh"},
        {"a program that starts itself again, five times",
         {bin + "/counter", "1"},
         {"/bin/sh " + bin + "/counter 1", "/bin/sh " + bin + "/counter 2", "/bin/sh " + bin + "/counter 3",
          "/bin/sh " + bin + "/counter 4", "/bin/sh " + bin + "/counter 5", "/bin/sh " + bin + "/counter 6"},
         ProcessCategory::system,
         "sh"},
    };
    for (const bool fixedLayout : {false, true}) {
        for (const auto& c : cases) {
            const std::string what =
                std::string(c.what) + (fixedLayout ? ", laid out the same each time" : "");
            Sampler sampler(WelmoConfig::defaults());
            StartedChild child(c.arguments.front(), c.arguments, "", {"PATH=/usr/bin:/bin"},
                               StartedChild::Steps{fixedLayout});
            ASSERT_TRUE(child) << what;
            for (size_t step = 0; step < c.shown.size(); ++step) {
                if (step > 0) {
                    ASSERT_TRUE(child.step()) << what;
                }
                auto shown = sampleOnce(sampler, child.pid(),
                                        [&](const ProcessSample& s) { return s.arguments == c.shown[step]; });
                ASSERT_TRUE(shown) << what;
                ASSERT_EQ(shown->arguments, c.shown[step]) << what << ", step " << step;
            }
            auto last = sampleOnce(sampler, child.pid(), [](const ProcessSample&) { return true; });
            ASSERT_TRUE(last) << what;
            EXPECT_EQ(last->name, c.name) << what;
            EXPECT_EQ(last->category, c.category) << what;
        }
    }
}
