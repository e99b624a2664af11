/*
 * Builds the scheme browser's fixed texts: the filter and export titles, a scheme's origin line
 * with an optional https link, the collection credit, and the sample screen, whose pieces name
 * palette indices that ansiOr later turns into colours.
 */
#include "Tovik_Welmo/schemes/model/SchemeBrowserTexts.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "core/common/Url.hpp"

namespace welmo::SchemeBrowserTexts {

std::vector<std::string> filterTitles() {
    return {localized("Все"), localized("Тёмные"), localized("Светлые")};
}

std::string exportTitle(SchemeFormat format) {
    switch (format) {
    case SchemeFormat::iTerm:
        return "iTerm2 (.itermcolors)";
    case SchemeFormat::ghostty:
        return "Ghostty";
    case SchemeFormat::kitty:
        return "kitty (.conf)";
    case SchemeFormat::warp:
        return "Warp (.yaml)";
    }
    return "";
}

Credit credit(const TerminalScheme& scheme) {
    // A scheme without a licence gets the built-in note only when its name matches a built-in
    // scheme; any other unlicensed name gets the imported note.
    if (!scheme.license) {
        for (const auto& b : TerminalScheme::builtIn()) {
            if (b.name == scheme.name) {
                return {localized("Встроенная схема Tovik Welmo"), std::nullopt};
            }
        }
        return {localized("Импортированная схема"), std::nullopt};
    }
    Credit c{localized("Лицензия: ") + *scheme.license, std::nullopt};
    if (scheme.source) {
        // The link is kept only when the source parses as a URL whose scheme is https; any other
        // source still shows the licence line, just without a link.
        if (auto url = Url::parse(*scheme.source); url && url->scheme == "https") {
            c.link = *scheme.source;
        }
    }
    return c;
}

std::string collectionCredit() {
    return localized("Схемы из коллекции iTerm2-Color-Schemes (MIT, ") + "\u00A9 Mark Badolato" +
           localized("), только со свободной лицензией; у каждой свой автор.");
}

// Colours are palette indices 1 to 9, or none for the foreground; the last line's empty piece,
// marked as cursor, stands for the cursor block.
std::vector<std::vector<Piece>> sampleLines() {
    auto prompt = [](const std::string& command) {
        return std::vector<Piece>{{"olga@mac ", 2}, {"~/projects", 4}, {command, std::nullopt}};
    };
    return {
        prompt(" % ls"),
        {{"README.md  ", std::nullopt}, {"src/  ", 4}, {"build.sh  ", 2}, {"link@", 6}},
        prompt(" % git status"),
        {{"  modified:   src/main.cpp", 1}},
        {{"  new file:   src/theme.cpp", 2}},
        {{"warning: ", 3}, {"2 issues  ", std::nullopt}, {"error: ", 9}, {"build failed", std::nullopt}},
        {{"selected", std::nullopt, true}, {" text  ", std::nullopt}, {"magenta ", 5}, {"dim", 8}},
        {{"% ", std::nullopt}, {"", std::nullopt, false, true}},
    };
}

std::string ansiOr(const TerminalScheme& scheme, int index) {
    // With an eight-entry palette the sample's index 9 fails the size check and falls back to the
    // foreground, as does any negative index.
    return index >= 0 && size_t(index) < scheme.ansi.size() ? scheme.ansi[size_t(index)] : scheme.foreground;
}

} // namespace welmo::SchemeBrowserTexts
