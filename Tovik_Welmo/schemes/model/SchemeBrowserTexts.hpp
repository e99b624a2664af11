#pragma once
// The texts and colour roles of the scheme browser's views: filter and export titles, where a
// scheme comes from, the collection's credit, and the sample screen's lines.

#include "Tovik_Welmo/schemes/model/TerminalScheme.hpp"
#include "term/text/SchemeFormat.hpp"

#include <optional>
#include <string>
#include <vector>

namespace welmo::SchemeBrowserTexts {

std::vector<std::string> filterTitles(); // all, dark, light
std::string exportTitle(SchemeFormat format);

struct Credit {
    std::string line;                // "Лицензия: MIT", or the built-in / imported note
    std::optional<std::string> link; // the source, only when it is an https address
};
Credit credit(const TerminalScheme& scheme);
// The library's collection, its licence and its author.
std::string collectionCredit();

// One piece of a sample line: its text and colour (a palette index, or the foreground when none);
// `selected` pieces lie on the selection colour, and the cursor block is a piece of its own.
struct Piece {
    std::string text;
    std::optional<int> ansi;
    bool selected = false;
    bool cursor = false;
};
std::vector<std::vector<Piece>> sampleLines();
// A palette entry's colour text; the foreground for a palette too short to hold it.
std::string ansiOr(const TerminalScheme& scheme, int index);

} // namespace welmo::SchemeBrowserTexts
