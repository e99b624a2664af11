// welmo-probe explain PID: the classifier's diagnosis of one running process, or "no such pid".
#include "Commands.hpp"
#include "core/monitor/Classifier.hpp"

#include <cstdint>
#include <cstdio>

namespace welmo::probe {

int explain(const Args& args, const Streams& io) {
    std::string text = cli::Arguments(args, {}).positional(1, 1, "PID")[0];
    auto pid = int32_t(cli::integerArgument(text, "PID", INT32_MIN, INT32_MAX));
    std::string explanation = Classifier::explain(pid);
    std::fprintf(io.out, "%s\n", explanation.c_str());
    return explanation == "no such pid" ? 1 : 0;
}

} // namespace welmo::probe
