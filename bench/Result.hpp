#pragma once
// One line per figure beside a benchmark's own output, which scripts/bench gathers into one table:
//
//   result TAB BENCH TAB CASE TAB PEER TAB MEASURE TAB MIN TAB MEDIAN TAB MAX TAB LOAD TAB PROCS
//   skipped TAB BENCH TAB CASE TAB WHY
//
// With a peer, the figures are ours / the peer's of MEASURE, round by round (below 1 is cheaper for
// a time, memory or bytes; above 1 is faster for a throughput). Without one, PEER is "-" and MEASURE
// carries the figure's unit. LOAD is the machine's load over the last minute and PROCS its process
// count where the case ran.

#include "BenchChildren.hpp"

#include <cstdio>
#include <fstream>
#include <string>

namespace welmo::bench {

struct Machine {
    std::string load;      // "1.32", or the range a case saw, "1.30-2.10"
    std::string processes; // "236", or a range
};

inline Machine machineNow() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return {one.empty() ? "?" : one, std::to_string(processCount())};
}

namespace detail {

// A field never holds the separators of the line.
inline std::string field(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return text.empty() ? "-" : text;
}

inline std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

} // namespace detail

inline std::string resultLine(const std::string& bench, const std::string& what, const std::string& peer,
                              const std::string& measure, double min, double median, double max,
                              const Machine& at) {
    using detail::field, detail::number;
    return "result\t" + field(bench) + "\t" + field(what) + "\t" + field(peer) + "\t" + field(measure) +
           "\t" + number(min) + "\t" + number(median) + "\t" + number(max) + "\t" + field(at.load) + "\t" +
           field(at.processes) + "\n";
}

inline void result(const std::string& bench, const std::string& what, const std::string& peer,
                   const std::string& measure, double min, double median, double max,
                   const Machine& at = machineNow()) {
    std::fputs(resultLine(bench, what, peer, measure, min, median, max, at).c_str(), stdout);
    std::fflush(stdout);
}

// A figure measured once.
inline void result(const std::string& bench, const std::string& what, const std::string& measure,
                   double value, const Machine& at = machineNow()) {
    result(bench, what, "-", measure, value, value, value, at);
}

inline void skipped(const std::string& bench, const std::string& what, const std::string& why) {
    using detail::field;
    std::fputs(("skipped\t" + field(bench) + "\t" + field(what) + "\t" + field(why) + "\n").c_str(), stdout);
    std::fflush(stdout);
}

} // namespace welmo::bench
