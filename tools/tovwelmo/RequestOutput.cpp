// What the request commands share: the machine's sources, the printed JSON, the reason option.

#include "Commands.hpp"

namespace welmo::tovwelmo {

cli::Command::Handler onMachine(int (*command)(const Args&, const Sources&, const cli::Streams&)) {
    return
        [command](const Args& args, const cli::Streams& io) { return command(args, Sources::machine(), io); };
}

void printJSON(const Compact::Value& value, const cli::Streams& io) {
    std::string text = Compact::jsonText(value) + "\n";
    std::fwrite(text.data(), 1, text.size(), io.out);
}

std::string requiredReason(const cli::Arguments& arguments) {
    auto reason = arguments.value("--reason");
    if (!reason) {
        throw cli::UsageError("--reason TEXT is required: the owner reads it");
    }
    return *reason;
}

} // namespace welmo::tovwelmo
