/*
 * Parses the process arguments in two stages: firstFault walks them once, skipping the value of
 * each switch that takes one, to find an unknown switch or one of this program's switches without
 * its value; parse then looks for whole-element matches in a fixed order, the ending switches
 * first, then the deferred ones. Both stages read the shared tables of this program's and Qt's
 * switches, and valueNeeded reads the value descriptions from the same table for the error text.
 * linkSource and firstLine serve the "--add-mac" value afterwards.
 */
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

// This program's switches; the value of those that take one is never read as a switch.
struct Known {
    const char* name;
    // When true, the next argument is taken as this switch's value and skipped, even when it
    // starts with a dash.
    bool takesValue;
    const char* value = ""; // what the value is, for this program's own switches
};
constexpr Known kOwn[] = {{"--fan-helper-register", false},
                          {"--fan-helper-reinstall", false},
                          {"--fan-helper-ping", false},
                          {"--new-terminal", false},
                          {"--add-mac", true, "a pairing link, a file holding one, or -"},
                          {"--my-macs", false},
                          {"--attach-terminal", true, "a session id"},
                          {"--render", true, "a folder"},
                          {"--dark", false},
                          {"--help", false},
                          {"-h", false},
                          {"--version", false}};
// The switches Qt's application object reads itself.
constexpr Known kQt[] = {{"-platform", true},
                         {"-platformpluginpath", true},
                         {"-platformtheme", true},
                         {"-plugin", true},
                         {"-qwindowgeometry", true},
                         {"-qwindowicon", true},
                         {"-qwindowtitle", true},
                         {"-reverse", false},
                         {"-session", true},
                         {"-display", true},
                         {"-geometry", true},
                         {"-style", true},
                         {"-stylesheet", true},
                         {"-widgetcount", false},
                         {"-nograb", false},
                         {"-dograb", false},
                         {"-sync", false}};

// Only whole, case-sensitive names match, so "--Help" or "--render=out" is unknown.
const Known* known(const std::string& arg) {
    for (const auto& k : kOwn) {
        if (arg == k.name) {
            return &k;
        }
    }
    for (const auto& k : kQt) {
        if (arg == k.name) {
            return &k;
        }
    }
    return nullptr;
}

// Tells this program's switches from Qt's by the entry's address within kOwn.
bool own(const Known* k) {
    return k >= std::begin(kOwn) && k < std::end(kOwn);
}

// The first argument after the program's path that looks like a switch and is none, or one of
// this program's switches without its value: last, or followed by a switch this program or Qt
// knows ("--render --dark" lacks its folder, and would read "--dark" both ways).
std::optional<std::pair<StartSwitches::Ending, std::string>>
firstFault(const std::vector<std::string>& args) {
    // Starts at 1, so the program path is never taken for a switch.
    for (size_t i = 1; i < args.size(); ++i) {
        const auto* k = known(args[i]);
        // A Qt switch that takes a value is not checked here, so "-style --dark" passes and
        // "--dark" is skipped as the style.
        if (k && k->takesValue && own(k) && (i + 1 == args.size() || known(args[i + 1]))) {
            return std::pair{StartSwitches::Ending::missingValue, args[i]};
        }
        if (k) {
            // For "app -platform offscreen --foo", "offscreen" is skipped as the value and "--foo"
            // is returned as unknown.
            i += k->takesValue ? 1 : 0;
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            return std::pair{StartSwitches::Ending::unknown, args[i]};
        }
    }
    return std::nullopt;
}

} // namespace

std::string StartSwitches::helpText() {
    return "Usage: tovik-welmo [switch]\n"
           "Starts Tovik Welmo, or brings up the panel of the copy already running.\n"
           "\n"
           "  --new-terminal             open a terminal window on a new session\n"
           "  --attach-terminal <id>     open a terminal window on a running session\n"
           "  --add-mac <link|file|->    add the computer of a pairing link to My Macs\n"
           "  --my-macs                  show the My Macs window\n"
           "  --render <folder> [--dark] draw the guide pictures into the folder and end\n"
           "  --fan-helper-register      register the fan helper and end\n"
           "  --fan-helper-reinstall     install the fan helper again and end\n"
           "  --fan-helper-ping          ask the fan helper for its status and end\n"
           "  --version                  print the version and end\n"
           "  --help, -h                 print this help and end\n";
}

StartSwitches StartSwitches::parse(const std::vector<std::string>& args) {
    using Kind = Deferred::Kind;
    StartSwitches s;
    // A fault ends the process before any other switch is looked at, so "--help --bogus" reports
    // "--bogus".
    if (auto fault = firstFault(args)) {
        s.ending = fault->first;
        s.unknownSwitch = fault->second;
        return s;
    }
    if (has(args, "--help") || has(args, "-h")) {
        s.ending = Ending::help;
        return s;
    }
    if (has(args, "--version")) {
        s.ending = Ending::version;
        return s;
    }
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
    // The deferred switches are queued in this fixed order whatever their order on the command
    // line; only "--my-macs" waits 1500 ms, the others 1000 ms.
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
    // Checked last, so the deferred switches given with "--render" stay queued alongside the
    // render ending.
    if (auto folder = valueOf(args, "--render")) {
        s.ending = Ending::render;
        s.renderFolder = *folder;
    }
    return s;
}

std::string StartSwitches::valueNeeded(const std::string& name) {
    // Returns empty for a name that is not one of this program's switches, and for one that takes
    // no value.
    for (const auto& k : kOwn) {
        if (name == k.name) {
            return k.value;
        }
    }
    return {};
}

StartSwitches::LinkSource StartSwitches::linkSource(const std::string& value) {
    // The value is trimmed with trimmedSpace before any test.
    auto text = trimmedSpace(value);
    if (text == "-") {
        return LinkSource::standardInput;
    }
    auto colon = text.find(':');
    // The text before the first colon must have the scheme's exact length and match it letter for
    // letter in any case; an empty, shorter or longer prefix fails.
    bool tovikLink = colon != std::string_view::npos && colon > 0 &&
                     std::equal(text.begin(), text.begin() + colon, "tovikwelmo", "tovikwelmo" + 10,
                                [](char a, char b) { return std::tolower((unsigned char)a) == b; });
    if (tovikLink || text.find("://") != std::string_view::npos) {
        return LinkSource::argument;
    }
    return LinkSource::file;
}

std::string StartSwitches::firstLine(const std::string& text) {
    // With no newline, find gives npos and the whole text is kept; "abc\r\ndef" gives "abc".
    auto line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

} // namespace welmo
