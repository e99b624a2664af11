// termctl schemes: the built-in scheme library and the scheme file formats from the command line.
#include "Commands.hpp"
#include "platform/Files.hpp"
#include "term/text/SchemeFormat.hpp"
#include "term/text/SchemeLibrary.hpp"
#include "term/text/TextLines.hpp"

#include <cstdio>

namespace welmo::termctl {
namespace {

// Scheme files larger than 1 MiB are refused.
constexpr size_t kMaxFile = 1u << 20;

int list(const cli::Streams& io) {
    for (const auto& e : SchemeLibrary::entries()) {
        std::fprintf(io.out, "%s\n", e.name.c_str());
    }
    return 0;
}

int exportScheme(const std::string& name, const std::string& formatName, const cli::Streams& io) {
    // An unknown format name is a usage error.
    auto format = SchemeFormats::fromRaw(formatName);
    if (!format) {
        throw cli::UsageError("FORMAT is one of iTerm, ghostty, kitty, warp, not \"" + formatName + "\"");
    }
    // The first library entry whose name matches exactly is exported.
    for (const auto& e : SchemeLibrary::entries()) {
        if (e.name == name) {
            std::string bytes = SchemeFormats::exportColors(
                *format, TerminalText::Colors{e.ansi, e.foreground, e.background, e.cursor, e.selection},
                e.name);
            // Empty output from the exporter means the scheme cannot be written in that format.
            if (bytes.empty()) {
                std::fprintf(io.err, "error: the scheme could not be written as %s\n", formatName.c_str());
                return 1;
            }
            std::fwrite(bytes.data(), 1, bytes.size(), io.out);
            return std::fflush(io.out) == 0 ? 0 : 1;
        }
    }
    std::fprintf(io.err, "error: the library has no scheme named \"%s\"\n", name.c_str());
    return 1;
}

// A file name as one line of plain text: its line breaks become spaces and other control characters
// "?", so a hostile name can neither add an output line nor send the terminal an escape sequence.
std::string printable(std::string_view text) {
    std::string out = TextLines::withoutLineBreaks(text);
    for (size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        // C0 controls and DEL each become "?".
        if (c < 0x20 || c == 0x7F) {
            out[i] = '?';
        } else if (c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(out[i + 1]) <= 0x9F) {
            out.replace(i, 2, "?"); // C1 controls
        }
    }
    return out;
}

int read(const std::string& path, const cli::Streams& io) {
    // The printable form is made before reading, so no error message ever carries the raw path.
    const std::string shown = printable(path);
    auto bytes = platform::readRegularFile(path, kMaxFile, platform::OpenRules{std::nullopt, true});
    if (!bytes) {
        std::fprintf(io.err, "error: %s cannot be read (a regular file of at most 1 MiB)\n", shown.c_str());
        return 1;
    }
    auto format = SchemeFormats::detect(*bytes);
    auto colors = SchemeFormats::importColors(*bytes);
    // The file must be both recognized as a format and imported; either failing gives the same
    // error.
    if (!format || !colors) {
        std::fprintf(io.err, "error: %s is no scheme file that can be read\n", shown.c_str());
        return 1;
    }
    // The name is the last path component without its extension: "/a/Dracula.itermcolors" gives
    // "Dracula". Because dot must be past 0, ".hidden" stays as it is.
    std::string name =
        path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    if (auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    name = printable(name);
    // rawValue is printed with an explicit length, so it needs no terminating null. Missing cursor
    // or selection colors print as "none".
    std::fprintf(io.out,
                 "format: %.*s\nname: %s\nforeground: %s\nbackground: %s\ncursor: %s\nselection: %s\nansi:",
                 int(SchemeFormats::rawValue(*format).size()), SchemeFormats::rawValue(*format).data(),
                 name.c_str(), colors->foreground.c_str(), colors->background.c_str(),
                 colors->cursor.value_or("none").c_str(), colors->selection.value_or("none").c_str());
    for (const auto& c : colors->ansi) {
        std::fprintf(io.out, " %s", c.c_str());
    }
    std::fprintf(io.out, "\n");
    return 0;
}

} // namespace

int schemesCommand(const cli::Args& args, const cli::Streams& io) {
    if (args.empty()) {
        throw cli::UsageError("schemes takes list, export NAME FORMAT or read FILE");
    }
    // Each action needs an exact number of arguments; for example, "list extra" falls through to
    // the usage error at the end.
    std::string what = cli::choiceArgument(args[0], "ACTION", {"list", "export", "read"});
    if (what == "list" && args.size() == 1) {
        return list(io);
    }
    if (what == "export" && args.size() == 3) {
        return exportScheme(args[1], args[2], io);
    }
    if (what == "read" && args.size() == 2) {
        return read(args[1], io);
    }
    throw cli::UsageError("schemes takes list, export NAME FORMAT or read FILE");
}

} // namespace welmo::termctl
