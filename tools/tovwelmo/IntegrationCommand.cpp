// `tovwelmo integration status|connect|disconnect`: what the application's AI-tool switch does,
// from the command line: the status record, or the report lines of a change.

#include "Commands.hpp"
#include "platform/Files.hpp"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo::tovwelmo {

namespace {

// What the link and the AI tools' settings name: `tovwelmo` beside this program (this program runs
// as the full tool it hands commands to), or this program itself when it stands alone.
std::string toolToLink() {
    if (auto front = platform::auxiliaryExecutable(kFrontProgram)) {
        return *front;
    }
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string toolOption(const std::string& given) {
    std::error_code ec;
    auto p = std::filesystem::absolute(given, ec).lexically_normal().string();
    struct stat st {};
    if (ec || given.empty() || ::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode) ||
        ::access(p.c_str(), X_OK) != 0) {
        throw cli::UsageError("--tool must name an executable file, not \"" + given + "\"");
    }
    return p;
}

void printLines(const std::vector<std::string>& lines, const cli::Streams& io) {
    for (const auto& line : lines) {
        // A program's output in a line may end in a line break and hold control characters.
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        text = Compact::terminalText(text) + "\n";
        std::fwrite(text.data(), 1, text.size(), io.out);
    }
}

} // namespace

int integration(const Args& args, const Integration::Places& places, const std::string& tool,
                const cli::Streams& io) {
    cli::Arguments a(args, {{"--tool", cli::Option::value}});
    auto what = cli::choiceArgument(a.positional(1, 1, "status|connect|disconnect")[0], "the action",
                                    {"status", "connect", "disconnect"});
    auto given = a.value("--tool");
    if (given && what != "connect") {
        throw cli::UsageError("--tool goes only with connect");
    }
    if (what == "status") {
        printJSON(welmo::json::toValue(Integration::status(places)), io);
        return 0;
    }
    std::vector<std::string> lines;
    if (what == "connect") {
        std::string path = given ? toolOption(*given) : tool;
        if (path.empty()) {
            std::fputs("tovwelmo: cannot tell where this program is; name it with --tool PATH\n", io.err);
            return 1;
        }
        lines = Integration::connect(path, places);
    } else {
        lines = Integration::disconnect(places);
    }
    Integration::logChange(what == "connect", lines);
    printLines(lines, io);
    return 0;
}

int integrationCommand(const Args& args, const cli::Streams& io) {
    return integration(args, Integration::Places::machine(), toolToLink(), io);
}

} // namespace welmo::tovwelmo
