// The status file written as the application writes it every cycle, by the two ways a whole file
// is replaced: a new temporary file renamed over the old one (writeFileAtomically, never synced)
// and the pair kept open that trades names (RewrittenFile). The bytes are one real snapshot of this
// machine, encoded as the store encodes it, in two lengths taken in turns. Rounds alternate the two
// ways, each first in half of them; a round is `writes` writes `gap` ms apart, so the kernel's
// caches cool a little between them as they do between cycles. Counted: the writing thread's
// processor time (user and system), which includes the writeback a rename starts and the freeing of
// the old file, not the flusher threads' later work. Prints min/median/max per write and of the
// ratio pair / rename, round by round. Then the text itself, made as writeStatus makes it (written
// straight from the field tables into a text kept between cycles) and as it was made before (a tree
// built, then written), each encode after the same gap. Last the whole of a cycle's status write,
// writeStatus itself against the same write of the tree's text, for this machine's snapshot and for
// one filled to what the sampler keeps (30 processes, 40 AI tasks, 20 programs). Never fails.
// Usage: bench-status-write [folder] [rounds] [writes] [gap ms]

#include "bench/BenchChildren.hpp"
#include "bench/Result.hpp"
#include "bench/startup/StatusFiles.hpp"
#include "core/common/Json.hpp"
#include "core/common/Numbers.hpp"
#include "core/monitor/Sampler.hpp"
#include "core/store/StatusFile.hpp"
#include "core/store/StoreJson.hpp"
#include "platform/Files.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

using namespace welmo;
using namespace welmo::bench;

namespace {

double threadCpu() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Processor seconds of one round of `writes` writes through `write`.
template <class Write> double round(const Write& write, const std::string bytes[2], int writes, int gapMs) {
    double cpu = 0;
    for (int i = 0; i < writes; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        const double start = threadCpu();
        if (!write(bytes[i % 2])) {
            std::fprintf(stderr, "bench-status-write: a write failed\n");
            std::exit(1);
        }
        cpu += threadCpu() - start;
    }
    return cpu;
}

std::string us(double seconds) {
    return formatFixed(seconds * 1e6, 1) + " µs";
}

// Rounds of `writes` calls of each side, which goes first alternating round by round: prints what a
// call of each cost and the ratio b / a, and gives the ratio's spread.
template <class A, class B>
auto alternated(const A& a, const char* aName, const B& b, const char* bName, const char* per,
                const std::string bytes[2], int rounds, int writes, int gapMs) {
    std::vector<double> as, bs, ratios;
    for (int r = 0; r < rounds; ++r) {
        double x = 0, y = 0;
        if (r % 2 == 0) {
            x = round(a, bytes, writes, gapMs);
            y = round(b, bytes, writes, gapMs);
        } else {
            y = round(b, bytes, writes, gapMs);
            x = round(a, bytes, writes, gapMs);
        }
        as.push_back(x / writes);
        bs.push_back(y / writes);
        ratios.push_back(y / std::max(x, 1e-9));
    }
    const auto o = spread(as), n = spread(bs), q = spread(ratios);
    std::printf("  %-16s min %s, median %s, max %s %s\n", aName, us(o.min).c_str(), us(o.median).c_str(),
                us(o.max).c_str(), per);
    std::printf("  %-16s min %s, median %s, max %s %s\n", bName, us(n.min).c_str(), us(n.median).c_str(),
                us(n.max).c_str(), per);
    const std::string ratioName = std::string(bName) + " / " + aName + ":";
    std::printf("  %s min %s, median %s, max %s\n", ratioName.c_str(), formatFixed(q.min, 2).c_str(),
                formatFixed(q.median, 2).c_str(), formatFixed(q.max, 2).c_str());
    return q;
}

} // namespace

int main(int argc, char** argv) {
    std::string base = argc > 1 ? argv[1] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    const int rounds = argc > 2 ? std::max(2, std::atoi(argv[2])) : 10;
    const int writes = argc > 3 ? std::max(1, std::atoi(argv[3])) : 30;
    const int gapMs = argc > 4 ? std::max(0, std::atoi(argv[4])) : 20;

    std::string folder = base + "/bench-status-write-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        std::fprintf(stderr, "bench-status-write: no folder under %s\n", base.c_str());
        return 2;
    }
    auto snapshot = Sampler::snapshotOnce(WelmoConfig{}, 0.2);
    std::string bytes[2];
    bytes[0] = WelmoStore::encode(snapshot).value_or("");
    // The other length: one process fewer, as from one cycle to the next.
    if (!snapshot.processes.empty()) {
        snapshot.processes.pop_back();
    }
    bytes[1] = WelmoStore::encode(snapshot).value_or("");
    std::printf("status file of %zu and %zu bytes in %s, %d rounds of %d writes %d ms apart\n",
                bytes[0].size(), bytes[1].size(), base.c_str(), rounds, writes, gapMs);

    const std::string renamed = folder + "/renamed/status.json", paired = folder + "/paired/status.json";
    platform::createDirectories(platform::parentPath(renamed));
    platform::createDirectories(platform::parentPath(paired));
    platform::RewrittenFile pair(paired);
    auto byRename = [&](const std::string& b) {
        return platform::writeFileAtomically(renamed, b, 0600, platform::Durability::replaceOnly);
    };
    auto byPair = [&](const std::string& b) { return pair.write(b); };
    // Both files exist before the first counted write.
    byRename(bytes[0]);
    byPair(bytes[0]);
    byPair(bytes[1]);

    auto q = alternated(byRename, "rename over", byPair, "pair kept open", "a write", bytes, rounds, writes,
                        gapMs);
    bench::result("bench-status-write", "a status file write, the pair of files kept open",
                  "a new file renamed over the old", "processor time", q.min, q.median, q.max);

    // The encode: the same snapshot by both writers, rounds alternating which goes first.
    snapshot = Sampler::snapshotOnce(WelmoConfig{}, 0.2);
    std::string kept;
    auto streamed = [&](const std::string&) { return json::encodeInto(kept, snapshot); };
    auto tree = [&](const std::string&) { return json::encodeThroughTree(snapshot).has_value(); };
    if (!streamed("") || json::encodeThroughTree(snapshot) != kept) {
        std::fprintf(stderr, "bench-status-write: the two writers disagree\n");
        return 1;
    }
    std::printf("encode of a %zu-byte snapshot, %d rounds of %d encodes %d ms apart\n", kept.size(), rounds,
                writes, gapMs);
    q = alternated(tree, "through a tree", streamed, "streamed", "an encode", bytes, rounds, writes, gapMs);
    bench::result("bench-status-write", "the status text's encode, streamed", "built through a tree",
                  "processor time", q.min, q.median, q.max);

    // A cycle's whole status write: writeStatus as the sampler calls it, against the same write of
    // the text the tree gives, into a pair of files kept open as writeStatus keeps its own.
    WelmoStore::setDirectory(folder + "/store");
    const std::string treeFile = folder + "/tree/status.json";
    platform::createDirectories(platform::parentPath(treeFile), 0700);
    platform::RewrittenFile treePair(treeFile);
    std::string treeText;
    for (const auto& [name, sampled] :
         {std::pair{"this machine's snapshot", snapshot},
          std::pair{"a snapshot filled to what the sampler keeps", filled(snapshot)}}) {
        // Two snapshots in turns, one process apart, as from one cycle to the next.
        WelmoSnapshot cycles[2] = {sampled, sampled};
        if (!cycles[1].processes.empty()) {
            cycles[1].processes.pop_back();
        }
        size_t turn = 0;
        auto written = [&](const std::string&) { return !WelmoStore::writeStatus(cycles[turn++ % 2]); };
        auto throughTree = [&](const std::string&) {
            auto text = json::encodeThroughTree(cycles[turn++ % 2]);
            if (!text) {
                return false;
            }
            treeText = std::move(*text);
            return WelmoStore::writeBytes(treePair, treeText);
        };
        const bool wrote = written("");
        turn = 0;
        if (!wrote || !throughTree("") ||
            platform::readFile(WelmoStore::path("status.json")) != platform::readFile(treeFile)) {
            std::fprintf(stderr, "bench-status-write: the two status writes disagree\n");
            return 1;
        }
        std::printf("a cycle's status write, %s of %zu bytes: %d rounds of %d writes %d ms apart\n", name,
                    treeText.size(), rounds, writes, gapMs);
        q = alternated(throughTree, "tree", written, "writeStatus", "a write", bytes, rounds, writes, gapMs);
        bench::result("bench-status-write", std::string("a cycle's status write, ") + name,
                      "the same write of the tree's text", "processor time", q.min, q.median, q.max);
    }

    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
