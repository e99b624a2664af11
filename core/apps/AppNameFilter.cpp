#include "core/apps/AppNameFilter.hpp"

#include "core/apps/UnicodeTrim.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace welmo::Uninstall {

namespace {

icu::UnicodeString folded(std::string_view text) {
    auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    s.foldCase(U_FOLD_CASE_DEFAULT);
    return s;
}

} // namespace

std::vector<App> appsNamed(const std::vector<App>& apps, std::string_view query) {
    std::string trimmed = trimmedWhere(query, [](char32_t c) { return u_isblank(UChar32(c)) != 0; });
    if (trimmed.empty()) {
        return apps;
    }
    icu::UnicodeString wanted = folded(trimmed);
    std::vector<App> out;
    for (const auto& app : apps) {
        if (folded(app.name).indexOf(wanted) >= 0) {
            out.push_back(app);
        }
    }
    return out;
}

} // namespace welmo::Uninstall
