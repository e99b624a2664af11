/*
 * Turns an argument list into one POSIX shell line and back. quote leaves plain words bare,
 * single-quotes the rest and rejects control characters and overlong lines. unquote accepts only
 * that grammar, and isQuoted checks that a line round-trips byte for byte.
 */
#include "term/host/ShellWords.hpp"

namespace welmo::ShellWords {
namespace {

bool isPlain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

bool isControl(char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

} // namespace

std::optional<std::string> quote(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        return std::nullopt;
    }
    std::string line;
    for (const auto& word : arguments) {
        if (!line.empty()) {
            line += ' ';
        }
        // An empty word is never plain, so it is written as '' and keeps its place in the list.
        bool plain = !word.empty();
        for (char c : word) {
            if (isControl(c)) {
                return std::nullopt;
            }
            plain = plain && isPlain(c);
        }
        if (plain) {
            line += word;
        } else {
            line += '\'';
            for (char c : word) {
                // A quote inside is closed, escaped and reopened: it's becomes 'it'\''s'.
                line += c == '\'' ? std::string_view("'\\''") : std::string_view(&c, 1);
            }
            line += '\'';
        }
        // Checked after each word, so a line never grows far past kMaxLine before being refused.
        if (line.size() > kMaxLine) {
            return std::nullopt;
        }
    }
    return line;
}

std::optional<std::vector<std::string>> unquote(std::string_view line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        std::string word;
        bool any = false;
        while (i < line.size() && line[i] != ' ') {
            any = true;
            if (line[i] == '\'') {
                // Inside quotes any byte is taken until the next quote. An unclosed quote makes
                // the whole line invalid.
                size_t end = line.find('\'', i + 1);
                if (end == std::string_view::npos) {
                    return std::nullopt;
                }
                word.append(line.substr(i + 1, end - i - 1));
                i = end + 1;
            } else if (line.compare(i, 2, "\\'") == 0) {
                word += '\'';
                i += 2;
            } else if (isPlain(line[i])) {
                word += line[i++];
            } else {
                return std::nullopt;
            }
        }
        if (!any) {
            return std::nullopt; // two spaces in a row, or a space at either end
        }
        words.push_back(std::move(word));
        // Skips exactly one space. A space at the end of the line fails here.
        if (i < line.size()) {
            ++i;
            if (i == line.size()) {
                return std::nullopt;
            }
        }
    }
    if (words.empty()) {
        return std::nullopt;
    }
    return words;
}

bool isQuoted(std::string_view line) {
    auto words = unquote(line);
    if (!words) {
        return false;
    }
    // Rejects lines that unquote accepts but quote would not write, such as 'ls' where quote
    // writes ls.
    auto again = quote(*words);
    return again && *again == line;
}

} // namespace welmo::ShellWords
