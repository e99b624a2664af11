/*
 * Tests the file that keeps failed leftover deletions for a later retry. saveFailures writes the
 * failures that are kept, as JSON in the store, and removes the file when none are kept.
 * loadFailures reads it back, drops entries whose paths no longer exist, and gives nothing if any
 * entry is malformed. A protected failure is retryable only once its whole folder can be listed
 * again.
 */
#include "UninstallFixture.hpp"
#include "core/apps/LeftoversForRetry.hpp"
#include "core/common/Json.hpp"
#include "tests/common/WithoutFileRights.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace welmo;
using test::UninstallHome;
using K = Uninstall::Failure::Kind;
namespace fs = std::filesystem;

namespace {

// The same store path that saving and loading use.
std::string fileOf() {
    return WelmoStore::path(Uninstall::kLeftoversFile);
}

// The store writes "/" as "\/".
std::string slashes(const std::string& path) {
    std::string out;
    for (char c : path) {
        out += c == '/' ? std::string("\\/") : std::string(1, c);
    }
    return out;
}

} // namespace

TEST(LeftoversKeptForRetry, SavesAllButGoneAndRefusedInOrder) {
    UninstallHome h;
    std::string a = h.leftover("Caches/a"), b = h.leftover("Caches/b"), c = h.leftover("Caches/c");
    // The gone failure is dropped, and the other two keep their given order.
    Uninstall::saveFailures({{a, "no", K::permission, "A"}, {b, "", K::gone, "A"}, {c, "x", K::other, "C"}});
    auto text = WelmoStore::readBytes(fileOf());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"([{"app":"A","kind":"permission","path":")" + slashes(a) +
                         R"(","reason":"no"},{"app":"C","kind":"other","path":")" + slashes(c) +
                         R"(","reason":"x"}])");
    auto loaded = Uninstall::loadFailures();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].path, a);
    EXPECT_EQ(loaded[1].kind, K::other);
}

TEST(LeftoversKeptForRetry, APathThatIsNotUTF8IsKeptByItsExactBytes) {
    UninstallHome h;
    // A name in Latin-1, as an old archive leaves it: JSON text cannot carry it unchanged.
    std::string odd = h.leftover("Caches/caf\xe9");
    std::string plain = h.leftover("Caches/plain");
    // The Latin-1 byte in the first path must come back exactly after the save and load.
    Uninstall::saveFailures({{odd, "", K::permission, "A"}, {plain, "", K::other, "A"}});
    auto loaded = Uninstall::loadFailures();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].path, odd);
    EXPECT_EQ(loaded[1].path, plain);
}

TEST(LeftoversKeptForRetry, NothingToKeepRemovesTheFile) {
    UninstallHome h;
    std::string a = h.leftover("Caches/a");
    Uninstall::saveFailures({{a, "", K::other, "A"}});
    ASSERT_TRUE(fs::exists(fileOf()));
    // Gone and refused entries alone leave nothing to keep, so the file is removed, just as an
    // empty list removes it.
    Uninstall::saveFailures({{a, "", K::gone, "A"}, {a, "", K::refused, "A"}});
    EXPECT_FALSE(fs::exists(fileOf()));
    Uninstall::saveFailures({});
    EXPECT_FALSE(fs::exists(fileOf()));
    EXPECT_TRUE(Uninstall::loadFailures().empty());
}

TEST(LeftoversKeptForRetry, LoadKeepsExistingPathsAndOneBadEntrySpoilsTheFile) {
    UninstallHome h;
    std::string a = h.leftover("Caches/a");
    std::string entry = R"({"app":"A","kind":"other","path":")" + a + R"(","reason":""})";
    struct Case {
        std::string file;
        size_t count;
    } cases[] = {
        {"[" + entry + R"(,{"app":"B","kind":"other","path":"/nowhere/b","reason":""}])", 1},
        {"[" + entry + R"(,{"app":"B","kind":"lost","path":")" + a + R"(","reason":""}])", 0},
        {"[" + entry + R"(,{"app":"B","kind":"other","path":")" + a + R"("}])", 0},
        {"[" + entry + R"(,{"app":"B","kind":"gone","path":")" + a + R"(","reason":"","extra":1}])", 2},
        {"{}", 0},
        {"not json", 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WelmoStore::writeBytes(fileOf(), c.file));
        EXPECT_EQ(Uninstall::loadFailures().size(), c.count) << c.file;
        EXPECT_EQ(*WelmoStore::readBytes(fileOf()), c.file); // loading never rewrites it
    }
}

TEST(LeftoversKeptForRetry, AProtectedContainerIsRetryableOnlyOnceItCanBeListed) {
    // Root would list every folder.
    test_common::WithoutFileRights asOwner;
    ASSERT_TRUE(asOwner.held());
    UninstallHome h;
    std::string container = h.leftoverFolder("Containers/com.maker.app");
    fs::create_directories(container + "/Data");
    Uninstall::Failure f{container, "", K::protected_, "Maker"};
    ::chmod(container.c_str(), 0);
    EXPECT_FALSE(f.isRetryable());
    ::chmod(container.c_str(), 0700);
    ::chmod((container + "/Data").c_str(), 0);
    EXPECT_FALSE(f.isRetryable());
    ::chmod((container + "/Data").c_str(), 0700);
    EXPECT_TRUE(f.isRetryable());
}

TEST(LeftoversKeptForRetry, OtherKindsAreAlwaysRetryable) {
    // These kinds are retryable even for a path that does not exist, while protected is not.
    for (auto kind : {K::permission, K::gone, K::refused, K::other}) {
        EXPECT_TRUE((Uninstall::Failure{"/nowhere/at/all", "", kind, "X"}.isRetryable()));
    }
    EXPECT_FALSE((Uninstall::Failure{"/nowhere/at/all", "", K::protected_, "X"}.isRetryable()));
}
