// The hook's readings: of the status file, which the store's reader takes straight from its text
// where it is sure (json::quickDecode) and hands to the tree otherwise, and of the event. On every
// status file, whole or damaged, the quick reader must come to the verdict of the tree's reader
// alone (json::decode, which never tries the quick way first): the same snapshot or none, and so the
// same line from the hook.

#include "core/common/Json.hpp"
#include "core/compact/CompactStatus.hpp"
#include "core/monitor/Sampler.hpp"
#include "core/store/StatusFile.hpp"
#include "platform/Files.hpp"
#include "tests/monitor/Snapshots.hpp"
#include "tools/tovwelmo/Commands.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>

using namespace welmo;
using namespace test_snapshots;

namespace {

// The fixed instant every status file is judged against, used both by the tree-only path and by
// the store's reader. A timestamp of 13:04:49 is 21 s before it, past the 20 of kFresh, and its
// row expects a refusal. 13:06:00 lies 50 s ahead and is refused too.
const welmo::Date kNow = at("2026-12-12T13:05:10Z");
constexpr double kFresh = 20;
// A UserPromptSubmit event, one of the two names fullParserAsks counts as asking. Whether a line
// appears therefore turns on the snapshot the reader gave, not on the event.
const std::string kEvent = R"({"hook_event_name":"UserPromptSubmit","prompt":"build it"})";

// What the hook prints with the snapshot a reader gave.
std::optional<std::string> hookLine(std::optional<WelmoSnapshot> snapshot) {
    // The braced argument wraps a lambda that returns the captured snapshot. The hook sees exactly
    // what the reader gave, so two readers that agree on the snapshot must agree on the printed
    // line.
    return tovwelmo::hookAnswer(kEvent, {[snapshot] { return snapshot; }});
}

// Builds a command line that differs per entry by `i`. Cache paths are appended until at least 400
// bytes exist, then the text is cut to exactly 400 bytes. All of those bytes are ASCII, so the cut
// falls between characters.
std::string longArguments(int i) {
    std::string a = "/usr/lib/jvm/java-21/bin/java -Xmx4g -cp";
    while (a.size() < 400) {
        a += " /home/ana/.gradle/caches/modules-2/files-" + std::to_string(i);
    }
    // The ellipsis adds three UTF-8 bytes, so every entry's arguments carry non-ASCII text as well
    // as the "\/" paths the encoder writes.
    return a.substr(0, 400) + "\u2026";
}

// A busy desktop's file: `count` processes with long command lines, paths (written "\/"), Cyrillic
// and other non-ASCII names, AI tasks and programs.
WelmoSnapshot desktop(int count) {
    // The machine's own processes come first; the `count` desktop entries are appended after them.
    WelmoSnapshot s = busyMachine();
    for (int i = 0; i < count; ++i) {
        // When i % 3 is zero (i = 0, 3, 6, …) the name is the Cyrillic one with a check mark; all
        // other entries are "java".
        auto p = sample(1000 + i, i % 3 ? "java" : "Терминал ✓", ProcessCategory::userApp, i * 0.7,
                        uint64_t(i) * 1048576);
        p.arguments = longArguments(i);
        // When i % 5 is zero the ppid is 0, so zero ppids appear in a file that the whole-file row
        // still expects to be accepted.
        p.ppid = i % 5 ? 1 : 0;
        if (i % 4 == 0) {
            p.appName = "IntelliJ IDEA";
            p.bundleID = "jetbrains-idea.desktop";
        }
        s.processes.push_back(p);
    }
    for (int i = 0; i < 5; ++i) {
        // Five tasks with cpu 0, 12.5, 25, 37.5 and 50; only the last is orphaned.
        auto t = task(3000 + i, 12.5 * i, 1 << 20);
        t.orphaned = i == 4;
        s.aiTasks.push_back(t);
    }
    // A copy of the second task, so pids inside the assessment are also read and judged.
    s.assessment.heavyAITasks = {s.aiTasks[1]};
    s.apps = {app("Firefox", 30.5, 2 * GiB, ProcessCategory::userApp, "firefox.desktop"),
              app("Code", 12, GiB)};
    // A zero mainPid is zeroed before the copy on the next line, so the quit candidate carries it
    // too. The whole file is still expected to pass, while a negative mainPid is refused.
    s.apps[0].mainPid = 0; // its main process was not found
    s.assessment.quitCandidates = {s.apps[0]};
    return s;
}

std::string fileOf(const WelmoSnapshot& s) {
    // Dereferences the encoder's result, so it assumes encoding succeeds.
    return *json::encode(s);
}

// The file with one change made to its tree, written back in the store form.
std::string changed(const WelmoSnapshot& s, const std::function<void(json::Value&)>& change) {
    // Parses the file into a tree, lets the row alter it in place, and writes it back. Each row
    // starts from a fresh copy of the same snapshot.
    auto tree = *json::parse(fileOf(s));
    change(tree);
    return json::write(tree);
}

// The status file as the tree's reader alone judges it.
std::optional<WelmoSnapshot> treeAlone(const std::string& bytes) {
    // Decodes with the tree's reader alone. A decode failure yields no snapshot, and the freshness
    // and range judgement is never reached.
    auto snapshot = json::decode<WelmoSnapshot>(bytes);
    if (!snapshot) {
        return std::nullopt;
    }
    // The same judgement the store applies, with the same freshness window and instant as the
    // store's path.
    return WelmoStore::judgeDecoded(std::move(*snapshot), kFresh, kNow);
}

struct Verdict {
    bool accepted = false; // by the tree's reader
    bool quick = false;    // the quick reader was sure of the file
};

// Both readers on the same bytes: the quick reader gives the tree's record or is unsure, and the
// store's reader (quick first) comes to the tree's verdict, with the same snapshot and the same line.
Verdict expectAgreement(const std::string& bytes, const std::string& row) {
    // Four checks follow. Presence must match, the hook's line must match, the snapshots must
    // match, and a quick reading must never accept what the tree refuses.
    auto tree = treeAlone(bytes);
    auto store = WelmoStore::judgeStatus(bytes, kFresh, kNow);
    EXPECT_EQ(tree.has_value(), store.has_value()) << row;
    EXPECT_EQ(hookLine(tree), hookLine(store)) << row;
    if (tree && store) {
        // Snapshots are compared through their encoded text, so a difference in any encoded field
        // shows up.
        EXPECT_EQ(json::encode(*tree), json::encode(*store)) << row;
    }
    // The quick reader either decodes the file or declines. Rows such as "pid zero" expect quick
    // true and accepted false, which shows that the quick reader decodes such a file and the
    // refusal comes from the judgement afterwards.
    auto quick = json::quickDecode<WelmoSnapshot>(bytes);
    if (quick) {
        auto decoded = json::decode<WelmoSnapshot>(bytes);
        EXPECT_TRUE(decoded) << row << ": the quick reader took what the tree refuses";
        if (decoded) {
            EXPECT_EQ(json::encode(*quick), json::encode(*decoded)) << row;
        }
    }
    // Reports the tree's acceptance and whether the quick reader decoded, so each row can pin
    // both.
    return {tree.has_value(), quick.has_value()};
}

// Returns a reference, so a row's change writes into the tree. The default index picks the fourth
// entry of the list.
json::Value& process(json::Value& tree, size_t i = 3) {
    return tree["processes"][i];
}

} // namespace

TEST(HookStatusReader, AgreesWithTheFullReaderOnChangedEntries) {
    const WelmoSnapshot s = desktop(30);
    struct Row {
        const char* name;
        std::function<void(json::Value&)> change;
        bool accepted; // by the tree's reader
        bool quick;    // the quick reader is sure of the file
    };
    using V = json::Value;
    // Each row names a change, whether the tree's reader (with judgement) accepts the result, and
    // whether the quick reader decodes it. Paired rows mark bounds: memory at int64's maximum
    // passes and one above fails, and cpu at 6553600 passes while 6553600.5 fails, so both limits
    // are inclusive.
    const Row rows[] = {
        {"whole", [](V&) {}, true, true},
        {"stale timestamp", [](V& t) { t["metrics"]["timestamp"] = "2026-12-12T13:04:49Z"; }, false, true},
        {"timestamp far ahead", [](V& t) { t["metrics"]["timestamp"] = "2026-12-12T13:06:00Z"; }, false,
         true},
        {"timestamp not a date", [](V& t) { t["metrics"]["timestamp"] = "yesterday"; }, false, false},
        {"timestamp with a fraction", [](V& t) { t["metrics"]["timestamp"] = "2026-12-12T13:05:00.5Z"; },
         false, false},
        {"pid as text", [](V& t) { process(t)["pid"] = "1003"; }, false, false},
        {"pid zero", [](V& t) { process(t)["pid"] = 0; }, false, true},
        {"pid negative", [](V& t) { process(t)["pid"] = -4; }, false, true},
        {"pid beyond 32 bits", [](V& t) { process(t)["pid"] = 2147483648LL; }, false, false},
        {"pid with a fraction", [](V& t) { process(t)["pid"] = 1003.5; }, false, false},
        {"ppid negative", [](V& t) { process(t)["ppid"] = -1; }, false, true},
        {"memory negative", [](V& t) { process(t)["memoryBytes"] = -1; }, false, false},
        {"memory beyond int64", [](V& t) { process(t)["memoryBytes"] = 9223372036854775808ULL; }, false,
         true},
        {"memory at int64's end", [](V& t) { process(t)["memoryBytes"] = 9223372036854775807ULL; }, true,
         true},
        {"memory as a float", [](V& t) { process(t)["memoryBytes"] = 1e300; }, false, false},
        {"cpu as text", [](V& t) { process(t)["cpuPercent"] = "12"; }, false, false},
        {"cpu below zero", [](V& t) { process(t)["cpuPercent"] = -0.5; }, false, true},
        {"cpu beyond every core", [](V& t) { process(t)["cpuPercent"] = 6553600.5; }, false, true},
        {"cpu at every core", [](V& t) { process(t)["cpuPercent"] = 6553600; }, true, true},
        {"cpu an integer", [](V& t) { process(t)["cpuPercent"] = 250; }, true, true},
        {"unknown category", [](V& t) { process(t)["category"] = "daemon"; }, false, false},
        {"category as a number", [](V& t) { process(t)["category"] = 1; }, false, false},
        {"name as a number", [](V& t) { process(t)["name"] = 7; }, false, false},
        {"texts with every escape, control bytes and non-ASCII",
         [](V& t) {
             // Every JSON escape, control bytes, DEL and characters from one to four UTF-8 bytes,
             // so the writer's escaping and both readers' unescaping are exercised together.
             process(t)["name"] = "q\"b\\s/n\nr\rt\tb\bf\f\x01\x1f\x7f\u00e9\u4e2d\U0001F600";
             // The NUL goes in through std::string(1, '\0') because inside a single literal it
             // would end the C string early. U+2028 and U+2029 sit beside it.
             process(t)["arguments"] = std::string("a") + std::string(1, '\0') + "\u2028\u2029 \u2026";
             t["assessment"]["reasons"] = V::array({"\"quoted\" \\ \u0416"});
         },
         true, true},
        {"arguments null", [](V& t) { process(t)["arguments"] = nullptr; }, false, false},
        {"arguments missing", [](V& t) { process(t).erase("arguments"); }, false, false},
        {"orphaned missing", [](V& t) { process(t).erase("orphaned"); }, false, false},
        {"orphaned as 0", [](V& t) { process(t)["orphaned"] = 0; }, false, false},
        {"appName null", [](V& t) { process(t, 0)["appName"] = nullptr; }, true, true},
        {"appName missing", [](V& t) { process(t, 0).erase("appName"); }, true, true},
        {"appName as a number", [](V& t) { process(t, 0)["appName"] = 3; }, false, false},
        {"agentPid zero", [](V& t) { process(t)["agentPid"] = 0; }, false, true},
        {"agentPid null", [](V& t) { process(t)["agentPid"] = nullptr; }, true, true},
        {"an unknown key, nested",
         [](V& t) { process(t)["threads"] = V::parse(R"([{"id":1,"name":"main","t":[1.5e3,null,true]}])"); },
         true, true},
        {"an entry not an object", [](V& t) { process(t) = V::array(); }, false, false},
        {"processes null", [](V& t) { t["processes"] = nullptr; }, false, false},
        {"processes missing", [](V& t) { t.erase("processes"); }, false, false},
        {"processes empty", [](V& t) { t["processes"] = V::array(); }, true, true},
        {"AI task agentPid negative", [](V& t) { t["aiTasks"][1]["agentPid"] = -500; }, false, true},
        {"AI tasks missing", [](V& t) { t.erase("aiTasks"); }, false, false},
        {"program mainPid negative", [](V& t) { t["apps"][1]["mainPid"] = -1; }, false, true},
        {"program count as text", [](V& t) { t["apps"][1]["processCount"] = "1"; }, false, false},
        {"programs missing", [](V& t) { t.erase("apps"); }, false, false},
        {"heavy AI task pid zero", [](V& t) { t["assessment"]["heavyAITasks"][0]["pid"] = 0; }, false, true},
        {"health above 100", [](V& t) { t["health"]["score"] = 101; }, false, true},
        {"health missing", [](V& t) { t.erase("health"); }, true, true},
        {"sensors null", [](V& t) { t["sensors"] = nullptr; }, true, true},
        {"a battery's optional figures null",
         [](V& t) {
             // Null for optional battery figures is accepted, unlike null for a required list such
             // as "arguments".
             t["sensors"]["battery"] =
                 V::parse(R"({"percent":80,"charging":false,"onAC":true,"minutesLeft":null,"celsius":null})");
         },
         true, true},
        {"metrics missing", [](V& t) { t.erase("metrics"); }, false, false},
        {"an unknown top-level key", [](V& t) { t["zz"] = V::parse(R"({"a":[1,{"b":"\/"}]})"); }, true, true},
    };
    // Every row runs against the same 30-entry desktop, so only the row's change separates its
    // verdict from "whole".
    for (const auto& row : rows) {
        const auto verdict = expectAgreement(changed(s, row.change), row.name);
        EXPECT_EQ(verdict.accepted, row.accepted) << row.name;
        EXPECT_EQ(verdict.quick, row.quick) << row.name;
    }
}

// Files the sampler writes: this machine now, and the fixture of a rich desktop, each as written
// and filled to what the sampler keeps.
TEST(HookStatusReader, AgreesOnSampledAndFixtureFiles) {
    // A real sample of this machine; it must list processes for the filling below to have
    // something to copy.
    auto sampled = Sampler::snapshotOnce(WelmoConfig::defaults(), 0.2);
    ASSERT_FALSE(sampled.processes.empty());
    // A missing fixture file becomes empty text, which fails to decode and stops the test at the
    // assertion.
    auto rich = json::decode<WelmoSnapshot>(
        platform::readFile(std::string(WELMO_FIXTURES) + "/snapshots/rich.json").value_or(""));
    ASSERT_TRUE(rich);
    // The binding copies each pair, so the timestamp and filling below change a copy and leave the
    // sample and fixture untouched.
    for (auto [name, snapshot] : {std::pair{"sampled", sampled}, std::pair{"rich fixture", *rich}}) {
        // One second before kNow falls inside the 20 of kFresh, so freshness never causes a
        // refusal here.
        snapshot.metrics.timestamp = kNow - std::chrono::seconds(1);
        auto verdict = expectAgreement(fileOf(snapshot), name);
        EXPECT_TRUE(verdict.accepted) << name;
        EXPECT_TRUE(verdict.quick) << name;
        // Processes are the pool for filling unless the file has none; then the AI tasks serve,
        // and an empty pool fails the assertion.
        const auto seen = snapshot.processes.empty() ? snapshot.aiTasks : snapshot.processes;
        ASSERT_FALSE(seen.empty()) << name;
        // Tops the list up to 30 entries by cycling through the pool, giving each copy a new pid
        // counted from 70000.
        for (size_t i = snapshot.processes.size(); i < 30; ++i) {
            snapshot.processes.push_back(seen[i % seen.size()]);
            snapshot.processes.back().pid = int32_t(70000 + i);
        }
        // Tops the tasks up to 40; for i = 3 the task gets cpu 4.5 and 3 << 20 bytes.
        for (size_t i = snapshot.aiTasks.size(); i < 40; ++i) {
            snapshot.aiTasks.push_back(task(int32_t(80000 + i), 1.5 * double(i), uint64_t(i) << 20));
        }
        verdict = expectAgreement(fileOf(snapshot), std::string(name) + ", filled");
        EXPECT_TRUE(verdict.accepted) << name;
        EXPECT_TRUE(verdict.quick) << name;
    }
}

// Spellings the store's writer never makes but the tree's reader takes or refuses all the same.
TEST(HookStatusReader, AgreesOnHandWrittenText) {
    // Three desktop entries keep the text short while giving the hand edits entries to land in.
    const std::string whole = fileOf(desktop(3));
    const std::string category = R"("category":"user_app")";
    // Replaces the first occurrence of `from` at or after `after` in a fresh copy of the whole
    // file. The EXPECT names any pattern that is not found.
    auto replaced = [&](const std::string& from, const std::string& to, size_t after = 0) {
        std::string text = whole;
        auto at = text.find(from, after);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const std::string procs = "\"processes\":[";
    // The offset just inside the processes list, so edits given it land in an entry there rather
    // than on an earlier key of the same name.
    const auto list = whole.find(procs) + procs.size();
    struct Row {
        std::string name;
        std::string bytes;
        bool accepted;
    };
    // The duplicate rows show that the last occurrence of a key decides, for both a number and a
    // whole list. The -0 rows show that memory refuses it while ppid and cpu take it. The nesting
    // rows place a depth limit between 200 and 600 levels.
    const Row rows[] = {
        {"a byte order mark", "\xEF\xBB\xBF" + whole, true},
        {"half a byte order mark", "\xEF\xBB" + whole, false},
        {"white space around", " \n\t" + whole + "\r\n ", true},
        {"text after the end", whole + " {}", false},
        {"a root list", "[" + whole + "]", false},
        {"escaped category", replaced(category, R"("category":"user\u005fapp")", list), true},
        {"escaped key", replaced("\"pid\":", "\"pi\\u0064\":", list), true},
        {"escaped key of a list", replaced(procs, "\"proc\\u0065sses\":["), true},
        {"a key twice, the last good", replaced("\"pid\":", "\"pid\":0,\"pid\":", list), true},
        {"a key twice, the last bad", replaced("\"pid\":1001,", "\"pid\":1001,\"pid\":0,", list), false},
        {"a list twice, the last good", replaced(procs, "\"processes\":[{}],\"processes\":["), true},
        {"a list twice, the last bad", replaced("}],\"sensors\"", "}],\"processes\":[{}],\"sensors\""),
         false},
        {"a pid written 1001.0", replaced("\"pid\":1001,", "\"pid\":1001.0,", list), true},
        {"a ppid written -0", replaced("\"ppid\":1}", "\"ppid\":-0}", list), true},
        {"memory written -0", replaced("\"memoryBytes\":0,", "\"memoryBytes\":-0,", list), false},
        {"cpu written -0", replaced("\"cpuPercent\":0,", "\"cpuPercent\":-0,", list), true},
        {"cpu written -0.0", replaced("\"cpuPercent\":0,", "\"cpuPercent\":-0.0,", list), true},
        {"cpu written 2.5e1", replaced("\"cpuPercent\":0,", "\"cpuPercent\":2.5e1,", list), true},
        {"a ppid written 1e3", replaced("\"ppid\":1}", "\"ppid\":1e3}", list), true},
        {"a number with a leading zero", replaced("\"ppid\":1}", "\"ppid\":01}", list), false},
        {"a number without its digits", replaced("\"ppid\":1}", "\"ppid\":1.}", list), false},
        {"a number too large for a double", replaced("\"cpuPercent\":0,", "\"cpuPercent\":1e999,", list),
         false},
        {"NaN", replaced("\"cpuPercent\":0,", "\"cpuPercent\":NaN,", list), false},
        {"a lone surrogate", replaced("\"name\":\"", "\"name\":\"\\ud800", list), false},
        {"a surrogate pair", replaced("\"name\":\"", "\"name\":\"\\ud83d\\ude00", list), true},
        {"every escape in a name",
         replaced("\"name\":\"", R"("name":"\u0416\u00e9\u0041\u0000\u20AC\b\f\n\r\t\"\\\/)", list), true},
        {"a bad escape", replaced("\"name\":\"", "\"name\":\"\\x", list), false},
        {"a control byte", replaced("\"name\":\"", "\"name\":\"\x01", list), false},
        {"an overlong UTF-8 form", replaced("\"name\":\"", "\"name\":\"\xC0\xAF", list), false},
        {"a UTF-8 surrogate", replaced("\"name\":\"", "\"name\":\"\xED\xA0\x80", list), false},
        {"UTF-8 beyond U+10FFFF", replaced("\"name\":\"", "\"name\":\"\xF4\x90\x80\x80", list), false},
        {"a cut UTF-8 sequence", replaced("\"name\":\"", "\"name\":\"\xE2\x9C", list), false},
        {"a missing comma", replaced(",\"ppid\"", " \"ppid\"", list), false},
        {"a trailing comma", replaced("}],\"sensors\"", "},],\"sensors\""), false},
        {"a missing colon", replaced("\"pid\":", "\"pid\" ", list), false},
        {"True for true", replaced("\"orphaned\":false", "\"orphaned\":False", list), false},
        {"nesting too deep in an unknown key",
         replaced(
             "\"pid\":", "\"deep\":" + std::string(600, '[') + std::string(600, ']') + ",\"pid\":", list),
         false},
        {"nesting deep, within the limit",
         replaced(
             "\"pid\":", "\"deep\":" + std::string(200, '[') + std::string(200, ']') + ",\"pid\":", list),
         true},
    };
    // The unedited file must pass first; otherwise every refusal below could come from the base
    // file rather than the edit.
    ASSERT_TRUE(expectAgreement(whole, "whole").accepted);
    for (const auto& row : rows) {
        EXPECT_EQ(expectAgreement(row.bytes, row.name).accepted, row.accepted) << row.name;
    }
}

// Cut anywhere, the file gives no line from either reader; damaged anywhere in its lists, both
// readers still agree.
TEST(HookStatusReader, AgreesOnEveryCutAndDamagedByte) {
    // Two desktop entries keep the loops over every byte short.
    const std::string whole = fileOf(desktop(2));
    // Every strict prefix, from the empty text up to one byte short, must be refused; the full
    // length is never reached.
    for (size_t size = 0; size < whole.size(); ++size) {
        EXPECT_FALSE(expectAgreement(whole.substr(0, size), "cut at " + std::to_string(size)).accepted);
    }
    // Damage is confined to the stretch from the AI tasks to the assessment, and to everything
    // from the process list to the end.
    const size_t from = whole.find("\"aiTasks\"");
    const size_t to = whole.find("\"assessment\"");
    ASSERT_LT(from, to);
    const std::string_view text = whole;
    for (std::string_view region : {text.substr(from, to - from), text.substr(whole.find("\"processes\""))}) {
        // The view points into `whole`, so pointer difference gives the region's offset in the
        // file.
        const size_t base = size_t(region.data() - whole.data());
        for (size_t i = 0; i < region.size(); ++i) {
            // Structural characters, a digit, a minus, a space, a backslash, a control byte and a
            // UTF-8 lead byte. Here only agreement is checked; acceptance may go either way.
            for (char c : {'"', '}', ',', '1', '-', ' ', '\\', '\x01', '\xC3'}) {
                std::string damaged = whole;
                damaged[base + i] = c;
                expectAgreement(damaged,
                                "byte " + std::to_string(base + i) + " made " + std::to_string(int(c)));
            }
        }
    }
}

TEST(HookStatusReader, AgreesOnHugeProcessLists) {
    // Five thousand entries test the readers at size; the size assertion ensures the status limit
    // is not what decides.
    WelmoSnapshot s = desktop(5000);
    const std::string bytes = fileOf(s);
    ASSERT_LT(bytes.size(), WelmoStore::kStatusLimit);
    const auto verdict = expectAgreement(bytes, "5000 processes");
    EXPECT_TRUE(verdict.accepted);
    EXPECT_TRUE(verdict.quick);
    // Zeroing only the last pid means a refusal requires both readers to judge the list to its
    // very end.
    s.processes.back().pid = 0;
    EXPECT_FALSE(expectAgreement(fileOf(s), "5000 processes, the last with pid 0").accepted);
}

// The event as the full parser reads it: an object whose "hook_event_name" is one of the two.
bool fullParserAsks(const std::string& event) {
    // Text that fails to parse, or a root that is not an object, never asks; otherwise only the
    // two event names do.
    auto parsed = json::parse(event);
    if (!parsed || !parsed->is_object()) {
        return false;
    }
    auto name = parsed->find("hook_event_name");
    return name != parsed->end() && (*name == "SessionStart" || *name == "UserPromptSubmit");
}

TEST(HookEventReader, AgreesWithTheFullParser) {
    std::string prompt;
    // Over 100000 bytes of already-escaped JSON string content, with escaped quotes, slashes,
    // newlines and tabs mixed with non-ASCII.
    while (prompt.size() < 100000) {
        prompt += R"(Fix \"the build\" in \/src\/main.cpp: {\"a\": [1, 2]} — ещё раз ✓\n\t)";
    }
    const std::string event =
        R"({"session_id":"abc","transcript_path":"\/home\/ana\/t.jsonl","cwd":"\/home\/ana",)"
        R"("hook_event_name":"UserPromptSubmit","prompt":")" +
        prompt + R"(","permission_mode":"default","n":[1.5e3,-0,true,null,{}]})";
    // 600 levels fall past the limit and 100 within it, matching the status file's nesting rows.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const std::string nested = std::string(100, '[') + std::string(100, ']');
    struct Row {
        std::string name;
        std::string event;
        bool asks;
    };
    const Row rows[] = {
        {"a session start", R"({"hook_event_name":"SessionStart","source":"startup"})", true},
        {"a long prompt", event, true},
        {"a tool use", R"({"hook_event_name":"PreToolUse","tool_name":"Bash"})", false},
        {"an escaped key", R"({"hook\u005fevent_name":"SessionStart"})", true},
        {"an escaped name", R"({"hook_event_name":"Session\u0053tart"})", true},
        {"named twice, the last asks", R"({"hook_event_name":"Stop","hook_event_name":"SessionStart"})",
         true},
        {"named twice, the last does not", R"({"hook_event_name":"SessionStart","hook_event_name":"Stop"})",
         false},
        {"named twice, the last no text", R"({"hook_event_name":"SessionStart","hook_event_name":5})", false},
        {"a number for the name", R"({"hook_event_name":5})", false},
        {"null for the name", R"({"hook_event_name":null})", false},
        {"a list for the name", R"({"hook_event_name":["SessionStart"]})", false},
        {"no name", R"({"prompt":"SessionStart"})", false},
        {"another case", R"({"Hook_event_name":"SessionStart"})", false},
        {"empty", "", false},
        {"an empty object", "{}", false},
        {"a root list", R"([{"hook_event_name":"SessionStart"}])", false},
        {"a byte order mark", "\xEF\xBB\xBF" + event, true},
        {"white space around", "\n " + event + " \r\n", true},
        {"text after the end", event + "x", false},
        {"cut short", event.substr(0, event.size() - 1), false},
        {"cut inside the prompt", event.substr(0, event.size() / 2), false},
        {"a lone surrogate in the prompt", R"({"hook_event_name":"SessionStart","prompt":"\udc00"})", false},
        {"a surrogate pair in the prompt", R"({"hook_event_name":"SessionStart","prompt":"\ud83d\ude00"})",
         true},
        {"bad UTF-8 in the prompt", "{\"hook_event_name\":\"SessionStart\",\"prompt\":\"\xC0\xAF\"}", false},
        {"a raw line feed in the prompt", "{\"hook_event_name\":\"SessionStart\",\"prompt\":\"a\nb\"}",
         false},
        {"a number too large", R"({"hook_event_name":"SessionStart","n":1e999})", false},
        {"nesting too deep", R"({"hook_event_name":"SessionStart","x":)" + deep + "}", false},
        {"nesting deep, within the limit", R"({"hook_event_name":"SessionStart","x":)" + nested + "}", true},
    };
    // One fixed snapshot serves every row, so whether the hook prints anything depends only on how
    // it reads the event.
    const auto s = busyMachine();
    for (const auto& row : rows) {
        EXPECT_EQ(fullParserAsks(row.event), row.asks) << row.name;
        // The hook must give a line exactly when the full parser finds an asking event.
        EXPECT_EQ(tovwelmo::hookAnswer(row.event, {[s] { return std::optional(s); }}).has_value(), row.asks)
            << row.name;
    }
}
