// scripts/bench's table: the lines the benchmarks print (bench/Result.hpp) become one markdown row
// each beside the command that repeats it, and a benchmark that cannot run or fails is a row that
// says so while the run goes on. Fake benchmarks in a build folder of the test's own stand for the
// real ones, so the run takes no time and measures nothing.

#include "bench/Result.hpp"
#include "platform/fake/TempDir.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using welmo::platform::fake::TempDir;

const std::string kScript = std::string(WELMO_FIXTURES) + "/../../scripts/bench";

struct Ran {
    int status = -1;
    std::string out;
};

// The script with `args`, both its outputs together; `path` replaces PATH when given.
Ran bench(const std::string& args, const std::string& path = "") {
    std::string command =
        (path.empty() ? "" : "PATH='" + path + "' ") + "bash '" + kScript + "' " + args + " 2>&1";
    Ran ran;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return ran;
    }
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) {
        ran.out.append(buf, n);
    }
    const int status = ::pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

void write(const std::string& path, const std::string& text, bool program = false) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
    if (program) {
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
}

std::vector<std::string> rowsOf(const std::string& table) {
    std::vector<std::string> rows;
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| bench", 0) == 0 && line.rfind("| benchmark |", 0) != 0) {
            rows.push_back(line);
        }
    }
    return rows;
}

TEST(BenchTable, MakesOneRowPerLineTheBenchmarksPrinted) {
    TempDir tmp;
    const welmo::bench::Machine at{"1.32", "236"};
    // As two runs kept them: notes, then each benchmark's command and the lines it printed.
    write(tmp / "lines.tsv",
          "note\tCommit abc on a test machine.\n"
          "run\tbench-startup\tbuild/bench/startup/bench-startup 200\n" +
              welmo::bench::resultLine("bench-startup", "tovwelmo status", "static C program", "wall", 0.5,
                                       0.754, 1.25, at) +
              welmo::bench::resultLine("bench-startup", "a case | with\ta tab", "static C program",
                                       "processor time", 2, 2, 2, at) +
              "run\tbench_relay\tbuild/bench/relay/bench_relay 7 20\n" +
              welmo::bench::resultLine("bench_relay", "flood", "-", "resident memory growth, MiB", 0.5, 12.5,
                                       1500, {"0.80-2.10", "150 each side"}) +
              "skipped\tbench_relay\tits cases with socat\tsocat not installed\n"
              "failed\tbench_relay\texit 3, see build/bench-results/bench_relay.log\n");
    auto ran = bench("--table '" + (tmp / "lines.tsv") + "'");
    ASSERT_EQ(ran.status, 0) << ran.out;
    EXPECT_EQ(ran.out.rfind("Commit abc on a test machine.\n", 0), 0u) << ran.out;

    const std::vector<std::string> expected = {
        // A ratio to two places, beside the load and process count it was measured at.
        "| bench-startup | tovwelmo status | static C program | wall | 0.50 / 0.75 / 1.25 | 1.32 | 236 | "
        "`build/bench/startup/bench-startup 200` |",
        // Neither a bar nor a tab of a case breaks its row; a single figure says so.
        "| bench-startup | a case \\| with a tab | static C program | processor time | 2.00 (one figure) | "
        "1.32 | 236 | `build/bench/startup/bench-startup 200` |",
        // A figure without a peer keeps its size; each row repeats with its own benchmark's command.
        "| bench_relay | flood | - | resident memory growth, MiB | 0.50 / 12.5 / 1500 | 0.80-2.10 | "
        "150 each side | `build/bench/relay/bench_relay 7 20` |",
        "| bench_relay | its cases with socat | - | - | skipped: socat not installed | - | - | "
        "`build/bench/relay/bench_relay 7 20` |",
        "| bench_relay | - | - | - | failed: exit 3, see build/bench-results/bench_relay.log | - | - | "
        "`build/bench/relay/bench_relay 7 20` |",
    };
    EXPECT_EQ(rowsOf(ran.out), expected) << ran.out;
}

TEST(BenchTable, RunGoesOnPastWhatCannotRunOrFails) {
    TempDir tmp;
    const std::string build = tmp / "build";
    // Says a little of its own, as every benchmark does, beside its one result.
    write(build + "/bench/noise/bench_noise",
          "#!/bin/sh\necho 'noise: 41 rounds'\n"
          "printf 'result\\tbench_noise\\ttransport\\tOpenSSL\\twall\\t1\\t1.1\\t1.2\\t0.5\\t99\\n'\n"
          "echo '  transport / raw min 1 median 1.1 max 1.2'\n",
          true);
    // Prints a figure, then fails.
    write(build + "/bench/status-write/bench-status-write",
          "#!/bin/sh\nprintf 'result\\tbench-status-write\\twrite\\trename\\tprocessor "
          "time\\t1\\t1\\t1\\t0.5\\t99\\n'\n"
          "exit 3\n",
          true);
    // Ends well without a figure: its last words say why.
    write(build + "/bench/startup/bench-startup", "#!/bin/sh\necho 'starting'\necho 'no display here'\n",
          true);
    // Needs socat, which the PATH below lacks.
    write(build + "/bench/relay/bench_relay", "#!/bin/sh\necho ran >\"$0.ran\"\n", true);
    // tmux is a peer it may lack: it runs without it.
    write(build + "/bench/term-host/bench_term_host",
          "#!/bin/sh\nprintf 'skipped\\tbench_term_host\\tcat\\tno round measured both sides\\n'\n", true);
    // bench-process-table is not built at all.

    // What the script itself calls, and no benchmark's tools.
    const std::string bin = tmp / "bin";
    std::filesystem::create_directories(bin);
    for (const char* tool : {"bash", "sh", "awk", "grep", "sed", "wc", "tail", "tr", "date", "uname", "nproc",
                             "id", "timeout", "mkdir", "cat", "dirname", "head", "git", "lscpu"}) {
        for (const char* dir : {"/usr/bin/", "/bin/"}) {
            if (std::filesystem::exists(std::string(dir) + tool)) {
                std::filesystem::create_symlink(std::string(dir) + tool, bin + "/" + tool);
                break;
            }
        }
    }
    auto ran = bench("--quick --build-dir '" + build +
                         "' --only noise,status-write,startup,relay,term-host,process-table",
                     bin);
    ASSERT_EQ(ran.status, 0) << ran.out;
    const std::string logs = build + "/bench-results/";
    const std::vector<std::string> expected = {
        "| bench_noise | transport | OpenSSL | wall | 1.00 / 1.10 / 1.20 | 0.5 | 99 | `" + build +
            "/bench/noise/bench_noise` |",
        "| bench-status-write | write | rename | processor time | 1.00 (one figure) | 0.5 | 99 | `" + build +
            "/bench/status-write/bench-status-write /tmp 2 5 5` |",
        "| bench-status-write | - | - | - | failed: exit 3, see " + logs +
            "bench-status-write.log | - | - | `" + build +
            "/bench/status-write/bench-status-write /tmp 2 5 5` |",
        "| bench-startup | - | - | - | skipped: no display here | - | - | `" + build +
            "/bench/startup/bench-startup 5` |",
        "| bench_relay | - | - | - | skipped: socat not installed | - | - | `" + build +
            "/bench/relay/bench_relay 1 2` |",
        "| bench_term_host | its cases with tmux | - | - | skipped: tmux not installed | - | - | `" + build +
            "/bench/term-host/bench_term_host 5 1` |",
        "| bench_term_host | cat | - | - | skipped: no round measured both sides | - | - | `" + build +
            "/bench/term-host/bench_term_host 5 1` |",
        "| bench-process-table | - | - | - | skipped: not built (scripts/build) | - | - | `" + build +
            "/bench/process-table/bench-process-table 3 10` |",
    };
    EXPECT_EQ(rowsOf(ran.out), expected) << ran.out;
    EXPECT_FALSE(std::filesystem::exists(build + "/bench/relay/bench_relay.ran"));
    // The whole output is kept, and the table can be made again from the kept lines.
    std::ifstream log(logs + "bench_noise.log");
    std::string kept((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(kept.find("noise: 41 rounds"), std::string::npos);
    auto again = bench("--table '" + logs + "lines.tsv'");
    EXPECT_EQ(rowsOf(again.out), expected);
}

TEST(BenchTable, RefusesWhatItCannotRun) {
    TempDir tmp;
    const std::vector<std::string> cases = {
        "--only no-such-bench",
        "--build-dir '" + (tmp / "missing") + "'",
        "--frobnicate",
        "--table '" + (tmp / "missing.tsv") + "'",
        "--build-dir '" + tmp.path() + "'", // a build folder without benchmarks
    };
    for (const std::string& args : cases) {
        auto ran = bench(args);
        EXPECT_EQ(ran.status, 2) << args;
        EXPECT_EQ(ran.out.rfind("error: ", 0), 0u) << args << ": " << ran.out;
    }
}

} // namespace
