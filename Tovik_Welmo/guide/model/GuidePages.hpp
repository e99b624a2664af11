#pragma once
// The guide: HTML pages shipped with the application, one folder per language, found beside the
// program; the language the owner reads them in; which links stay in the guide window; and the
// online guide, whose site is a setting (no site is built in).

#include "Tovik_Welmo/shell/model/Settings.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::GuidePages {

inline constexpr const char* kLanguages[] = {"ru", "he", "en"};
inline constexpr const char* kPage = "guide.html";
// The setting naming the host of the online guide ("guide.example.org").
inline constexpr const char* kHostKey = "guideHost";
inline constexpr const char* kOnlinePath = "/apps/welmo/guide.html";

// "ru" for a Russian interface; else "he" when the user's first language is Hebrew; else "en".
std::string language(bool russianInterface, const std::vector<std::string>& userLanguages);

// The guide folder of a program in `programDir`: "../share/tovik-welmo/Guide" from it, as installed
// and as laid out in the build tree. None when that folder holds no page in any language.
std::optional<std::string> folderBeside(const std::string& programDir);

// The page of a language in the guide folder, with the anchor after "#" when one is given.
std::string pagePath(const std::string& folder, const std::string& language);

// Whether a link the guide follows stays in the guide window (a file, or no address at all), goes
// to the default browser (a web page or a mail address), or is not followed at all: handing any
// other scheme to the desktop could start whatever program claims it.
enum class Navigation { stay, browser, refused };
Navigation navigation(std::string_view address);

struct OnlineGuide {
    std::optional<std::string> address;      // "https://HOST/apps/welmo/guide.html"
    std::optional<std::string> problem;      // why a stored host is not used
    std::optional<std::string> unusableHost; // that stored host, as written
};
// The online guide's address from the setting; none without a usable host.
OnlineGuide online(const Settings& settings);

// What the guide window shows when neither the shipped guide nor the online address is there; with
// the stored host that could not be used, it names that value and the setting.
std::string missingText(const std::optional<std::string>& unusableHost = std::nullopt);

} // namespace welmo::GuidePages
