// The widget's reading of "widget.json": a recent snapshot, or the reason it shows its placeholder
// instead (no file, one it cannot read, a broken one, an old one), never a crash.

#include "Tovik_Welmo/widget/model/WidgetFile.hpp"
#include "core/common/Json.hpp"
#include "platform/Files.hpp"
#include "platform/fake/TempDir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace welmo;

namespace {

// A fixed "now" handed to readWidgetFile, so every age here is measured against it, not against
// the real clock.
const Date kNow = *parseISO8601("2026-12-12T13:05:00Z");

// A minimal snapshot. Its level, overloaded, is the word the unknown-level case replaces.
WidgetSnapshot sampleAt(Date date) {
    WidgetSnapshot s;
    s.date = date;
    s.level = LoadLevel::overloaded;
    s.cpu = 0.93;
    s.memoryTotal = 1 << 30;
    s.pressure = "normal";
    return s;
}

// Dereferences json::encode's optional, so an encoding failure here would be undefined, not a test
// failure.
std::string encoded(Date date) {
    return *json::encode(sampleAt(date));
}

using Kind = WidgetFileState::Kind;

} // namespace

// Ages of 0, 3 and 300 seconds, and 300 seconds ahead of the clock, all read fresh; the 301-second
// case below is already old. goesOldAt lies more than kWidgetMaxAge after the writing, and reading
// at that instant gives old.
TEST(WidgetFile, ReadsARecentSnapshotAndKnowsWhenItGoesOld) {
    platform::fake::TempDir tmp;
    std::string path = tmp / "widget.json";
    for (double age : {0.0, 3.0, 300.0, -300.0}) {
        Date written = kNow - std::chrono::milliseconds(int64_t(age * 1000));
        ASSERT_TRUE(platform::writeFileAtomically(path, encoded(written), 0600));
        auto s = readWidgetFile(path, kNow);
        ASSERT_EQ(s.kind, Kind::fresh) << age << ": " << s.problem;
        ASSERT_TRUE(s.snapshot);
        EXPECT_EQ(s.snapshot->level, LoadLevel::overloaded);
        EXPECT_TRUE(s.problem.empty());
        ASSERT_TRUE(s.goesOldAt);
        EXPECT_GT(secondsBetween(written, *s.goesOldAt), kWidgetMaxAge);
        EXPECT_EQ(readWidgetFile(path, *s.goesOldAt).kind, Kind::old) << age;
    }
}

TEST(WidgetFile, EachReasonForThePlaceholderIsNamed) {
    platform::fake::TempDir tmp;
    std::string path = tmp / "widget.json";
    std::string good = encoded(kNow);
    std::string noLevel = good;
    // Seven characters are the key with its quotes, so the text stays valid JSON but has no level
    // key.
    noLevel.replace(noLevel.find("\"level\""), 7, "\"lavel\"");

    struct Case {
        const char* name;
        std::function<void()> make;
        Kind kind;
        std::string says;
    } cases[] = {
        {"no file", [] {}, Kind::missing, "no " + path + " yet"},
        {"empty", [&] { platform::writeFileAtomically(path, "", 0600); }, Kind::broken,
         "not valid JSON (empty)"},
        {"cut short", [&] { platform::writeFileAtomically(path, good.substr(0, good.size() / 2), 0600); },
         Kind::broken, "not valid JSON"},
        {"not an object", [&] { platform::writeFileAtomically(path, "[1,2]", 0600); }, Kind::broken,
         "is broken: "},
        {"a key missing", [&] { platform::writeFileAtomically(path, noLevel, 0600); }, Kind::broken, "level"},
        {"a level no one knows",
         [&] {
             std::string text = good;
             // Twelve characters are "overloaded" with its quotes, swapped for a level name no one
             // knows.
             text.replace(text.find("\"overloaded\""), 12, "\"melting\"");
             platform::writeFileAtomically(path, text, 0600);
         },
         Kind::broken, "is broken: "},
        {"a folder in its place", [&] { ::mkdir(path.c_str(), 0700); }, Kind::unreadable,
         "cannot read " + path},
        {"a link in its place",
         [&] {
             // The link points at a good file, yet the state is unreadable: the reader refuses a
             // link in the file's place.
             platform::writeFileAtomically(tmp / "elsewhere.json", good, 0600);
             ASSERT_EQ(::symlink((tmp / "elsewhere.json").c_str(), path.c_str()), 0);
         },
         Kind::unreadable, "cannot read"},
        {"larger than a megabyte",
         [&] { platform::writeFileAtomically(path, good + std::string(2 << 20, ' '), 0600); },
         Kind::unreadable, "larger than 1 MiB"},
        {"five minutes and a second old",
         [&] { platform::writeFileAtomically(path, encoded(kNow - std::chrono::seconds(301)), 0600); },
         Kind::old, "5 min old: is Tovik Welmo running?"},
        {"two days old",
         [&] { platform::writeFileAtomically(path, encoded(kNow - std::chrono::hours(49)), 0600); },
         Kind::old, "2026-12-10T12:05:00Z, 2 days old"},
        {"dated ahead of the clock",
         [&] { platform::writeFileAtomically(path, encoded(kNow + std::chrono::hours(1)), 0600); }, Kind::old,
         "ahead of the clock"},
    };
    // Each case starts from nothing, removing the file or folder the case before left. Every
    // non-fresh state has no snapshot, no goesOldAt and a one-line problem. A megabyte means 1
    // MiB: 2 << 20 spaces are 2 MiB. The two-day case is 49 hours, cut to whole days.
    for (const auto& c : cases) {
        ::unlink(path.c_str());
        ::rmdir(path.c_str());
        c.make();
        auto s = readWidgetFile(path, kNow);
        EXPECT_EQ(s.kind, c.kind) << c.name << ": " << s.problem;
        EXPECT_FALSE(s.snapshot) << c.name;
        EXPECT_FALSE(s.goesOldAt) << c.name;
        EXPECT_NE(s.problem.find(c.says), std::string::npos) << c.name << ": " << s.problem;
        EXPECT_EQ(s.problem.find('\n'), std::string::npos) << c.name << ": one line";
    }
}
