// The companion tool is started for every status an AI tool asks for: what it loads at start is
// part of every answer's cost. The HTTP library and what it brings are loaded at the first
// request instead.

#include "core/common/ChildProcess.hpp"

#include <gtest/gtest.h>

using namespace welmo;

TEST(TovwelmoStartsLight, LoadsNoHttpLibraryAtStart) {
    // The dynamic loader lists what it would load and stops before the program runs.
    ChildSpec spec{TOVWELMO, {"--version"}};
    spec.environment = std::vector<std::string>{"LD_TRACE_LOADED_OBJECTS=1"};
    spec.timeout = std::chrono::seconds(20);
    auto r = runChild(spec);
    ASSERT_TRUE(r.succeeded());
    ASSERT_NE(r.output.find("libc.so"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("libcurl"), std::string::npos) << r.output;
}
