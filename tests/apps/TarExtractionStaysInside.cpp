/*
 * Tests extractTar on archives made by TarBuilder and by the system tar. It covers what the
 * extractor unpacks, which members it refuses and with what message, damaged archives, TarLimits,
 * and the system error number carried by a failed write. extract writes the archive to a.tar in a
 * temporary folder, unpacks it into out, and returns the TarError text or an empty string. The
 * cases therefore match messages by substring and then check that nothing appeared outside out.
 */
#include "TarBuilder.hpp"
#include "core/apps/TarExtractor.hpp"
#include "core/common/ChildProcess.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace welmo;
using test::TarMember;
using test::tarOf;

namespace {

namespace fs = std::filesystem;

std::string write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string contents(const std::string& path) {
    return platform::readFile(path).value_or("<missing>");
}

// The first header with its checksum written anew after a change.
std::string withChecksum(std::string a) {
    // Any edit to the header changes its byte sum, so without this the extractor would stop at the
    // checksum rather than at the field under test.
    std::memset(a.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i) {
        sum += static_cast<unsigned char>(a[i]);
    }
    std::snprintf(a.data() + 148, 8, "%06o", sum);
    return a;
}

// Extracts into tmp/out and tells the error, or "" when all went in.
std::string extract(const platform::fake::TempDir& tmp, const std::string& archive,
                    const TarLimits& limits = {}) {
    fs::create_directories(tmp / "out");
    try {
        extractTar(write(tmp / "a.tar", archive), tmp / "out", limits);
        return "";
    } catch (const TarError& e) {
        return e.what();
    }
}

} // namespace

// The expectations show several rules. Pax and GNU long names replace the placeholder name. Links
// that stay inside are made and can be read through: "up" resolves via Resources/.. to the
// executable. "./" segments are dropped, so both "twice" members name one file and the later one
// wins. Mode 06777 comes out as 0755.
TEST(TarExtraction, UnpacksFoldersFilesAndInsideLinks) {
    platform::fake::TempDir tmp;
    std::string longName = "Tovik Welmo.app/Contents/Resources/" + std::string(120, 'r') + ".txt";
    auto members = test::bundleMembers("com.ravek.TovikWelmo", "2.1");
    members.push_back({"Tovik Welmo.app/Contents/Resources/", '5'});
    members.push_back({longName, '0', "pax named", "", 0644, true});
    members.push_back({"Tovik Welmo.app/Contents/Resources/" + std::string(110, 'g'), '0', "gnu named", "",
                       0644, false, true});
    members.push_back({"Tovik Welmo.app/Contents/Current", '2', "", "MacOS"});
    members.push_back({"Tovik Welmo.app/Contents/Resources/up", '2', "", "../MacOS/Tovik Welmo"});
    members.push_back({"Tovik Welmo.app/Contents/MacOS/helper", '0', "x", "", 06777});
    members.push_back({"./Tovik Welmo.app/Contents/./twice", '0', "first"});
    members.push_back({"Tovik Welmo.app/Contents/twice", '0', "second"});

    ASSERT_EQ(extract(tmp, tarOf(members)), "");
    std::string app = tmp / "out/Tovik Welmo.app";
    EXPECT_NE(contents(app + "/Contents/Info.plist").find("<string>2.1</string>"), std::string::npos);
    EXPECT_EQ(contents(app + "/Contents/Resources/" + std::string(120, 'r') + ".txt"), "pax named");
    EXPECT_EQ(contents(app + "/Contents/Resources/" + std::string(110, 'g')), "gnu named");
    EXPECT_EQ(fs::read_symlink(app + "/Contents/Current"), "MacOS");
    EXPECT_EQ(contents(app + "/Contents/Resources/up"), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(contents(app + "/Contents/twice"), "second");

    struct stat st {};
    ASSERT_EQ(::stat((app + "/Contents/MacOS/Tovik Welmo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // Set-id, sticky and write rights for others never come out of an archive.
    ASSERT_EQ(::stat((app + "/Contents/MacOS/helper").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// Each case must fail with a message containing the given text. None of the listed names may then
// exist in tmp, one level above out, or at the root. In the chain case, d/l points to "..", which
// is out, so x pointing to d/l/.. names out/.., which is tmp.
TEST(TarExtraction, RefusesMembersThatLeaveTheFolderOrAreNoPlainFiles) {
    struct Case {
        const char* what;
        std::vector<TarMember> members;
        const char* error;
    } cases[] = {
        {"absolute name", {{"/abs-escape", '0', "x"}}, "absolute"},
        {"dot-dot name", {{"a/../../dotdot-escape", '0', "x"}}, "leaves the folder"},
        {"leading dot-dot", {{"../dotdot-escape", '0', "x"}}, "leaves the folder"},
        {"pax dot-dot name", {{"../pax-escape", '0', "x", "", 0644, true}}, "leaves the folder"},
        {"absolute link", {{"l", '2', "", "/etc/passwd"}}, "link leads out"},
        {"link climbing out", {{"d/", '5'}, {"d/l", '2', "", "../../link-escape"}}, "link leads out"},
        // Each link alone stays inside; followed one after the other they climb out.
        {"chain of links", {{"d/", '5'}, {"x", '2', "", "d/l/.."}, {"d/l", '2', "", ".."}}, "link leads out"},
        {"write through a link",
         {{"d/", '5'}, {"l", '2', "", "d"}, {"l/through", '0', "x"}},
         "goes through a link"},
        {"folder over a link", {{"l", '2', "", "."}, {"l", '5'}}, "replaces a link or a file"},
        {"file over a folder", {{"d/", '5'}, {"d", '0', "x"}}, "replaces a folder"},
        {"hard link", {{"f", '0', "x"}, {"h", '1', "", "f"}}, "hard link"},
        {"character device", {{"c", '3'}}, "device"},
        {"block device", {{"b", '4'}}, "device"},
        {"FIFO", {{"p", '6'}}, "FIFO"},
        {"unknown type", {{"s", 'S'}}, "unknown type"},
        {"file without a name", {{"./", '0', "x"}}, "without a name"},
    };
    for (const auto& c : cases) {
        platform::fake::TempDir tmp;
        std::string error = extract(tmp, tarOf(c.members));
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        for (const char* escaped : {"abs-escape", "dotdot-escape", "pax-escape", "link-escape", "through"}) {
            EXPECT_FALSE(platform::pathExists(tmp / escaped)) << c.what;
        }
        EXPECT_FALSE(platform::pathExists("/abs-escape"));
    }
}

// good's header fills bytes 0-511 and its 1000 data bytes run to 1511, padded to 1535. Cutting at
// 512+700 ends inside the data, and cutting at 300 ends inside the header. An empty file is
// reported as a missing end marker.
TEST(TarExtraction, RefusesDamagedArchives) {
    std::string good = tarOf({{"f", '0', std::string(1000, 'x')}});
    struct Case {
        const char* what;
        std::string archive;
        const char* error;
    } cases[] = {
        {"empty file", "", "end marker"},
        {"no end marker", tarOf({{"f", '0', "x"}}, {.endMarker = false}), "end marker"},
        {"cut in the data", good.substr(0, 512 + 700), "cut off"},
        {"cut in a header", good.substr(0, 300), "cut off"},
        {"bad checksum", tarOf({{"f", '0', "x"}}, {.breakChecksum = true}), "checksum"},
        {"not ustar",
         [] {
             std::string a = tarOf({{"f", '0', "x"}});
             // Overwrites the six-byte magic at offset 257.
             a.replace(257, 6, "xxxxx\0", 6);
             return withChecksum(a);
         }(),
         "not a ustar"},
        {"malformed size",
         [] {
             std::string a = tarOf({{"f", '0', "x"}});
             // Offset 124 is the first digit of the size field, and 9 is not an octal digit.
             a[124] = '9';
             return withChecksum(a);
         }(),
         "malformed number"},
    };
    for (const auto& c : cases) {
        platform::fake::TempDir tmp;
        std::string error = extract(tmp, c.archive);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

// Each format has to carry a 70000-byte file, a folder link, a file link that passes through it,
// and a path longer than the 100-byte name field. The extracted file contents must match what went
// in.
TEST(TarExtraction, ReadsWhatTheSystemTarWrites) {
    for (const char* format : {"--format=gnu", "--format=pax", "--format=ustar"}) {
        platform::fake::TempDir tmp;
        std::string app = tmp / "src/Tovik Welmo.app";
        fs::create_directories(app + "/Contents/Frameworks/Kit.framework/Versions/A");
        write(app + "/Contents/Frameworks/Kit.framework/Versions/A/Kit", std::string(70000, 'k'));
        fs::create_directory_symlink("A", app + "/Contents/Frameworks/Kit.framework/Versions/Current");
        fs::create_symlink("Versions/Current/Kit", app + "/Contents/Frameworks/Kit.framework/Kit");
        std::string deep = app + "/Contents/Resources/" + std::string(60, 'd') + "/" + std::string(60, 'e');
        fs::create_directories(deep);
        write(deep + "/deep.txt", "deep");

        ChildSpec spec{"/bin/tar", {format, "-cf", tmp / "sys.tar", "-C", tmp / "src", "Tovik Welmo.app"}};
        ASSERT_TRUE(runChild(spec).succeeded()) << format;
        fs::create_directories(tmp / "out");
        ASSERT_NO_THROW(extractTar(tmp / "sys.tar", tmp / "out")) << format;
        std::string out = tmp / "out/Tovik Welmo.app";
        EXPECT_EQ(contents(out + "/Contents/Frameworks/Kit.framework/Kit"), std::string(70000, 'k'))
            << format;
        EXPECT_EQ(contents(out + "/Contents/Resources/" + std::string(60, 'd') + "/" + std::string(60, 'e') +
                           "/deep.txt"),
                  "deep")
            << format;
    }
}

// Judging by the messages, the limits are given as bytes first, then members, and both bounds are
// inclusive: 2000 bytes and 4 members pass. With 3 members the link, which is the fourth, is
// refused before it is made. With 1999 bytes, "two" would bring the total to 2000, so only "one"
// exists. With 0 bytes the folder is still made, but no file is.
TEST(TarExtraction, StopsAtItsMemberAndByteLimitsBeforeMakingTheMember) {
    const std::vector<TarMember> members = {
        {"a/", '5'},
        {"a/one", '0', std::string(1000, '1')},
        {"a/two", '0', std::string(1000, '2')},
        {"a/l", '2', "", "one"},
    };
    struct Case {
        TarLimits limits;
        std::string error;
        std::vector<std::string> made;
    } cases[] = {
        {{2000, 4}, "", {"l", "one", "two"}},
        {{2000, 3}, "the archive holds more than 3 members", {"one", "two"}},
        {{1999, 4}, "the archive unpacks to more than 1999 bytes", {"one"}},
        {{0, 4}, "the archive unpacks to more than 0 bytes", {}},
    };
    for (const auto& c : cases) {
        platform::fake::TempDir tmp;
        EXPECT_EQ(extract(tmp, tarOf(members), c.limits), c.error) << c.error;
        std::vector<std::string> made;
        // Every case relies on the folder a being made before any limit applies, since iterating a
        // missing out/a would throw.
        for (const auto& e : fs::directory_iterator(tmp / "out/a")) {
            made.push_back(e.path().filename());
        }
        std::sort(made.begin(), made.end());
        EXPECT_EQ(made, c.made) << c.error;
    }
}

// TarError::error is 0 when the extractor refuses a member by its own rule, and the system's error
// number when a write fails. The second part reuses the first archive, so it is the folder member
// dir that cannot be made inside the read-only folder locked.
TEST(TarExtraction, TellsAFailedWriteByTheSystemsError) {
    platform::fake::TempDir tmp;
    fs::create_directories(tmp / "out");
    // The member's place is taken by a folder that cannot be replaced: no system error there.
    try {
        extractTar(write(tmp / "a.tar", tarOf({{"dir/", '5'}, {"dir", '0', "x"}})), tmp / "out");
        ADD_FAILURE() << "a file replaced a folder";
    } catch (const TarError& e) {
        EXPECT_EQ(e.error, 0) << e.what();
    }
    // Writing into a folder this process cannot write to: the system's error comes along. The
    // superuser writes anywhere, so it tries as nobody.
    fs::create_directories(tmp / "locked");
    ::chmod((tmp / "locked").c_str(), 0555);
    ::chmod(tmp.path().c_str(), 0755);
    ::chmod((tmp / "a.tar").c_str(), 0644);
    // The superuser passes permission checks, so the effective user is lowered while extracting;
    // the chmods above let that user reach tmp and read a.tar.
    bool asNobody = ::geteuid() == 0;
    if (asNobody) {
        ASSERT_EQ(::seteuid(65534), 0);
    }
    int error = 0;
    try {
        extractTar(tmp / "a.tar", tmp / "locked");
    } catch (const TarError& e) {
        error = e.error;
    }
    if (asNobody) {
        ASSERT_EQ(::seteuid(0), 0);
    }
    EXPECT_EQ(error, EACCES);
    ::chmod((tmp / "locked").c_str(), 0755);
}
