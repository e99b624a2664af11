// welmo-probe explain PID: the classifier's diagnosis of one running process, or "no such pid".
#include "Probe.hpp"

#include "core/monitor/Classifier.hpp"

#include <charconv>
#include <cstdio>

using namespace welmo;

namespace {

int run(const std::vector<std::string>& args) {
    int32_t pid = 0;
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: welmo-probe explain PID\n");
        return 2;
    }
    const std::string& text = args[0];
    auto r = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
        std::fprintf(stderr, "welmo-probe explain: not a pid: %s\n", text.c_str());
        return 2;
    }
    std::string explanation = Classifier::explain(pid);
    std::printf("%s\n", explanation.c_str());
    return explanation == "no such pid" ? 1 : 0;
}

ProbeCommand command{"explain", "PID", run};

} // namespace
