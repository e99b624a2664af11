#include "core/store/WelmoStore.hpp"
#include "platform/fake/TempDir.hpp"
#include "tools/tovwelmo/Commands.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace welmo;

namespace {

struct Outcome {
    int code;
    std::string out;
    std::string err;
};

std::string drain(FILE* f) {
    std::rewind(f);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
    }
    std::fclose(f);
    return text;
}

Outcome run(const tovwelmo::Args& args) {
    FILE* out = std::tmpfile();
    FILE* err = std::tmpfile();
    int code = tovwelmo::diskUsage(args, out, err);
    return {code, drain(out), drain(err)};
}

class CommandFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        WelmoStore::setDirectory(t / "store");
        std::filesystem::create_directories(t / "tree/sub");
        std::ofstream(t / "tree/sub/data") << std::string(3 << 20, 'x');
    }
    platform::fake::TempDir t;
};

} // namespace

TEST_F(CommandFixture, BadArgumentsAreRefused) {
    for (const tovwelmo::Args& args : std::vector<tovwelmo::Args>{{"--depth"},
                                                                  {"--depth", "x"},
                                                                  {"--depth", "-1"},
                                                                  {"--depth", "65"},
                                                                  {"--depth", "2x"},
                                                                  {"--frob"},
                                                                  {t.path(), t.path()}}) {
        auto o = run(args);
        EXPECT_EQ(o.code, 2) << args[0];
        EXPECT_EQ(o.err.rfind("error: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find("usage: tovwelmo disk-usage [PATH] [--depth N]"), std::string::npos);
        EXPECT_TRUE(o.out.empty());
    }
    auto missing = run({t / "missing"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err.rfind("error: cannot scan " + t / "missing", 0), 0u) << missing.err;
}

TEST_F(CommandFixture, PrintsTheCompactSummaryOfAFolder) {
    auto o = run({t / "tree", "--depth", "1"});
    ASSERT_EQ(o.code, 0) << o.err;
    ASSERT_EQ(o.out.back(), '\n');
    auto j = welmo::json::Value::parse(o.out);
    EXPECT_EQ(j["scanned"]["path"], t / "tree");
    EXPECT_EQ(j["complete"], true);
    EXPECT_EQ(j["grew_recently_basis"],
              "files created or changed in the last 7 days (no earlier scan to compare with yet)");
    EXPECT_FALSE(j["scanned"].contains("children")) << "3 MiB is below the tree's floor";
    EXPECT_EQ(o.out.find("\\/"), std::string::npos);
}

TEST_F(CommandFixture, RelativePathsAreReadFromTheWorkingFolder) {
    char before[4096];
    ASSERT_TRUE(::getcwd(before, sizeof before));
    ASSERT_EQ(::chdir(t.path().c_str()), 0);
    auto o = run({"tree/sub/../sub/"});
    ASSERT_EQ(::chdir(before), 0);
    ASSERT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(welmo::json::Value::parse(o.out)["scanned"]["path"], t / "tree/sub");
}
