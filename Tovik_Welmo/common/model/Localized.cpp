/*
 * Chooses the interface language from the environment. userLanguages collects language tags in
 * order of preference. preferredLocalizations matches them against the shipped localizations by
 * primary subtag and falls back to the first shipped one. uiIsRussian caches the outcome for the
 * process. localized returns its key unchanged.
 */
#include "Tovik_Welmo/common/model/Localized.hpp"

#include <algorithm>
#include <cstdlib>

namespace welmo {

namespace {

// "ru_RU.UTF-8@euro" → "ru_RU"; the language part decides a match.
std::string languageOf(std::string_view tag) {
    auto cut = tag.find_first_of(".@");
    return std::string(tag.substr(0, cut));
}

// Cuts at the first "_" or "-": "ru_RU" and "ru-RU" both give "ru".
std::string primary(std::string_view tag) {
    return std::string(tag.substr(0, tag.find_first_of("_-")));
}

} // namespace

std::string localized(std::string_view key) {
    return std::string(key);
}

const std::vector<std::string>& shippedLocalizations() {
    static const std::vector<std::string> shipped{"ru"};
    return shipped;
}

std::vector<std::string> userLanguages() {
    std::vector<std::string> out;
    // "C" and "POSIX" name no language and are skipped, as are empty entries such as the middle of
    // "de::ru".
    auto add = [&](std::string_view tag) {
        std::string lang = languageOf(tag);
        if (!lang.empty() && lang != "C" && lang != "POSIX") {
            out.push_back(lang);
        }
    };
    // LANGUAGE is a colon-separated list and counts before the locale itself.
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view rest(list);
        while (!rest.empty()) {
            auto colon = rest.find(':');
            add(rest.substr(0, colon));
            // With no colon left, the last entry has been taken and the loop ends.
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    // Only the first of these that is set and non-empty counts. With LANGUAGE="de:ru" and
    // LANG="en_US.UTF-8", the result is ["de", "ru", "en_US"].
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* v = std::getenv(name); v && *v) {
            add(v);
            break;
        }
    }
    return out;
}

// The result follows the order of `wanted`, each shipped entry at most once. With shipped ["ru"],
// wanted ["de", "ru_RU"] gives ["ru"], and wanted ["de"] also gives ["ru"] through the fallback.
std::vector<std::string> preferredLocalizations(const std::vector<std::string>& shipped,
                                                const std::vector<std::string>& wanted) {
    std::vector<std::string> out;
    for (const auto& w : wanted) {
        for (const auto& s : shipped) {
            if (primary(s) == primary(w) && std::find(out.begin(), out.end(), s) == out.end()) {
                out.push_back(s);
            }
        }
    }
    if (out.empty() && !shipped.empty()) {
        out.push_back(shipped.front());
    }
    return out;
}

bool uiIsRussian(const std::vector<std::string>& preferred) {
    // An empty list counts as Russian; otherwise the first entry must begin with "ru".
    return preferred.empty() || preferred.front().rfind("ru", 0) == 0;
}

bool uiIsRussian() {
    // Computed on the first call only, so later changes to the environment are not seen. With only
    // "ru" shipped, the preferred list is always ["ru"], so this is true.
    static const bool russian = uiIsRussian(preferredLocalizations(shippedLocalizations(), userLanguages()));
    return russian;
}

} // namespace welmo
