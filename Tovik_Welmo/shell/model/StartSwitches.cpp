#include "Tovik_Welmo/shell/model/StartSwitches.hpp"

#include "core/common/Trim.hpp"

#include <algorithm>
#include <cctype>

namespace welmo {

namespace {

using namespace std::chrono_literals;

bool has(const std::vector<std::string>& args, const char* name) {
    return std::find(args.begin(), args.end(), name) != args.end();
}

// The element after the first occurrence; nothing when the switch is absent or last.
std::optional<std::string> valueOf(const std::vector<std::string>& args, const char* name) {
    auto it = std::find(args.begin(), args.end(), name);
    if (it == args.end() || it + 1 == args.end()) {
        return std::nullopt;
    }
    return *(it + 1);
}

} // namespace

StartSwitches StartSwitches::parse(const std::vector<std::string>& args) {
    using Kind = Deferred::Kind;
    StartSwitches s;
    if (has(args, "--fan-helper-register")) {
        s.ending = Ending::fanHelperRegister;
        return s;
    }
    if (has(args, "--fan-helper-reinstall")) {
        s.ending = Ending::fanHelperReinstall;
        return s;
    }
    if (has(args, "--fan-helper-ping")) {
        s.ending = Ending::fanHelperPing;
        return s;
    }
    if (has(args, "--new-terminal")) {
        s.deferred.push_back({Kind::newTerminal, {}, 1000ms});
    }
    if (auto link = valueOf(args, "--add-mac")) {
        s.deferred.push_back({Kind::addMac, *link, 1000ms});
    }
    if (has(args, "--my-macs")) {
        s.deferred.push_back({Kind::myMacs, {}, 1500ms});
    }
    if (auto id = valueOf(args, "--attach-terminal")) {
        s.deferred.push_back({Kind::attachTerminal, *id, 1000ms});
    }
    if (auto folder = valueOf(args, "--render")) {
        s.ending = Ending::render;
        s.renderFolder = *folder;
    }
    return s;
}

StartSwitches::LinkSource StartSwitches::linkSource(const std::string& value) {
    auto text = trimmedSpace(value);
    if (text == "-") {
        return LinkSource::standardInput;
    }
    auto colon = text.find(':');
    bool tovikLink = colon != std::string_view::npos && colon > 0 &&
                     std::equal(text.begin(), text.begin() + colon, "tovikwelmo", "tovikwelmo" + 10,
                                [](char a, char b) { return std::tolower((unsigned char)a) == b; });
    if (tovikLink || text.find("://") != std::string_view::npos) {
        return LinkSource::argument;
    }
    return LinkSource::file;
}

std::string StartSwitches::firstLine(const std::string& text) {
    auto line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

} // namespace welmo
