#include "term/text/SchemeLibrary.hpp"

#include "term/text/ColorText.hpp"

#include <cmath>

namespace welmo::SchemeLibrary {

bool Entry::isDark() const {
    return SchemeLibrary::isDark(background);
}

std::optional<Entry> parseRow(std::string_view row) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (true) {
        size_t bar = row.find('|', start);
        fields.push_back(
            row.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos || fields.size() > 23) {
            break;
        }
        start = bar + 1;
    }
    if (fields.size() != 23) {
        return std::nullopt;
    }
    Entry e{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]), std::string(fields[3]),
            std::string(fields[4]), std::string(fields[5]), std::string(fields[6]), {}};
    for (size_t i = 7; i < 23; ++i) {
        e.ansi.emplace_back(fields[i]);
    }
    return e;
}

std::vector<Entry> parse(std::string_view table) {
    std::vector<Entry> out;
    size_t start = 0;
    while (start <= table.size()) {
        size_t end = table.find('\n', start);
        std::string_view row =
            table.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!row.empty()) {
            if (auto e = parseRow(row)) {
                out.push_back(std::move(*e));
            }
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return out;
}

const std::vector<Entry>& entries() {
    static const std::vector<Entry> parsed = parse(table());
    return parsed;
}

bool isDark(std::string_view colorText) {
    uint32_t n = TerminalText::colorNumber(colorText);
    auto linear = [](uint32_t byte) {
        double c = double(byte & 0xFF) / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    double luminance = 0.2126 * linear(n >> 16) + 0.7152 * linear(n >> 8) + 0.0722 * linear(n);
    return luminance < 0.18;
}

} // namespace welmo::SchemeLibrary
