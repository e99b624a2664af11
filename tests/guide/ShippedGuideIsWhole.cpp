// The guide as shipped: a page in each language, each showing every picture the renderer draws and
// nothing else, its links to its own sections and to the other languages all leading somewhere.

#include "Tovik_Welmo/guide/model/GuidePages.hpp"
#include "Tovik_Welmo/guide/model/GuidePictures.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

using namespace welmo;
namespace fs = std::filesystem;

namespace {

const fs::path kGuide = fs::path(WELMO_FIXTURES) / ".." / ".." / "Tovik_Welmo" / "guide" / "pages";

std::string slurp(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::set<std::string> matches(const std::string& text, const std::string& pattern) {
    std::set<std::string> out;
    std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
        out.insert((*it)[1].str());
    }
    return out;
}

} // namespace

TEST(ShippedGuide, EachLanguageShowsEveryPictureAndOnlyThose) {
    std::set<std::string> drawn;
    for (const auto& file : GuidePictures::files()) {
        drawn.insert("../pictures/" + file);
    }
    for (const char* lang : GuidePages::kLanguages) {
        const std::string page = slurp(kGuide / lang / GuidePages::kPage);
        ASSERT_FALSE(page.empty()) << lang;
        EXPECT_EQ(matches(page, "<img src=\"([^\"]+)\""), drawn) << lang;
        EXPECT_NE(page.find("<html lang=\"" + std::string(lang) + "\""), std::string::npos) << lang;
    }
}

TEST(ShippedGuide, EveryLinkLeadsSomewhere) {
    for (const char* lang : GuidePages::kLanguages) {
        const fs::path file = kGuide / lang / GuidePages::kPage;
        const std::string page = slurp(file);
        const auto anchors = matches(page, "<a name=\"([^\"]+)\"");
        for (const auto& href : matches(page, "href=\"([^\"]+)\"")) {
            if (href.starts_with("#")) {
                EXPECT_TRUE(anchors.count(href.substr(1))) << lang << ": " << href;
            } else {
                // The guide links only to its own files; nothing on the network.
                EXPECT_EQ(GuidePages::navigation(href), GuidePages::Navigation::stay) << lang << ": " << href;
                EXPECT_TRUE(fs::is_regular_file(file.parent_path() / href)) << lang << ": " << href;
            }
        }
        // The same sections in every language, so a link with an anchor works in each.
        EXPECT_EQ(anchors, matches(slurp(kGuide / "ru" / GuidePages::kPage), "<a name=\"([^\"]+)\"")) << lang;
    }
}
