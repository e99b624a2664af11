/*
 * Finds and addresses the guide's HTML pages. It picks the reading language from the interface and
 * the user's language list, and locates the shipped guide folder relative to the program's
 * directory. It classifies each link the guide window is asked to follow. It also builds the
 * online guide's address from a stored host setting, or produces the texts that explain why no
 * guide can be shown.
 */
#include "Tovik_Welmo/guide/model/GuidePages.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/ShownName.hpp"
#include "core/common/Url.hpp"

#include <filesystem>
#include <system_error>

namespace welmo::GuidePages {

namespace fs = std::filesystem;

// The Russian interface wins regardless of the user's language list. Otherwise only the first
// listed language counts. An empty list yields an empty string and so "en".
std::string language(bool russianInterface, const std::vector<std::string>& userLanguages) {
    if (russianInterface) {
        return "ru";
    }
    const std::string first = userLanguages.empty() ? std::string() : userLanguages.front();
    // `rfind` from position 0 is a prefix test: "he-IL" gives "he", and "en-US" gives "en".
    return first.rfind("he", 0) == 0 ? "he" : "en";
}

std::optional<std::string> folderBeside(const std::string& programDir) {
    std::error_code ec;
    // weakly_canonical collapses the ".." step without requiring every part to exist. Any error it
    // reports means no folder.
    fs::path folder =
        fs::weakly_canonical(fs::path(programDir) / ".." / "share" / "tovik-welmo" / "Guide", ec);
    if (ec) {
        return std::nullopt;
    }
    // The folder is accepted as soon as any one language in kLanguages has its page. A filesystem
    // error in the check counts as the file not being there.
    for (const char* lang : kLanguages) {
        if (fs::is_regular_file(folder / lang / kPage, ec)) {
            return folder.string();
        }
    }
    return std::nullopt;
}

std::string pagePath(const std::string& folder, const std::string& language) {
    return (fs::path(folder) / language / kPage).string();
}

Navigation navigation(std::string_view address) {
    if (address.empty()) {
        return Navigation::stay;
    }
    // A scheme is letters, digits, "+", "-" and "." before the first ":"; a relative link has none
    // and resolves against the page, which is a file.
    auto colon = address.find(':');
    auto slash = address.find_first_of("/?#");
    // "guide.html#fans" has no colon, and in "docs/a:b" a slash comes before the colon. Both are
    // treated as relative links and stay in the window.
    if (colon == std::string_view::npos || (slash != std::string_view::npos && slash < colon)) {
        return Navigation::stay;
    }
    std::string scheme;
    // Everything before the first colon is taken as the scheme. ASCII upper-case letters are
    // lowered so that "HTTPS:" and "https:" are treated alike.
    for (char c : address.substr(0, colon)) {
        scheme += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (scheme == "file") {
        return Navigation::stay;
    }
    if (scheme == "http" || scheme == "https" || scheme == "mailto") {
        return Navigation::browser;
    }
    // Any other scheme, such as "javascript:" or a custom handler, is refused.
    return Navigation::refused;
}

OnlineGuide online(const Settings& settings) {
    OnlineGuide g;
    auto host = settings.text(kHostKey);
    // An unset or empty host is not a problem: the result then has no address, no problem and no
    // unusable host.
    if (!host || host->empty()) {
        return g;
    }
    auto url = Url::parse("https://" + *host + kOnlinePath);
    // The host is accepted only if it survives as a bare host. Text such as "a/b" changes the
    // parsed path, and "x?y" or "x#y" add a query or fragment, so each of these is rejected and
    // reported together with the stored value.
    if (!url || url->host.empty() || url->path != kOnlinePath || url->query || url->fragment) {
        g.problem = std::string("the setting ") + kHostKey + " (" + shownName(*host) +
                    ") is not a host name; the online guide is not opened";
        g.unusableHost = *host;
        return g;
    }
    g.address = url->text();
    return g;
}

// With a stored but unusable host, the message names that value through shownName and asks for a
// bare server name. Without one, it says the setting is not set.
std::string missingText(const std::optional<std::string>& unusableHost) {
    if (unusableHost) {
        return localized("Инструкция не установлена вместе с программой, а в настройке «guideHost» "
                         "записано не имя сервера:") +
               " «" + shownName(*unusableHost) + "». " +
               localized("Укажите там только имя сервера, например guide.example.org.");
    }
    return localized("Инструкция не установлена вместе с программой, а адрес инструкции в сети не задан "
                     "(настройка «guideHost»).");
}

} // namespace welmo::GuidePages
