/*
 * Checks the XML property-list reader. A fixture Info.plist must yield every value kind. Many
 * broken or non-XML texts must each be refused outright, and so must any document with entity
 * declarations. Predefined entities, character references and a root without a plist element must
 * still be read. The plist helper wraps a body in the usual prolog, doctype and plist element, so
 * each case differs only in its body.
 */
#include "core/common/PropertyList.hpp"

#include <cmath>
#include <gtest/gtest.h>

using welmo::parsePropertyList;
using welmo::PropertyList;

namespace {

// The fixture bundles sit under the folder named by the WELMO_FIXTURES macro.
const std::string kBundles = std::string(WELMO_FIXTURES) + "/sampler/bundles";

std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">" +
           body + "</plist>";
}

// Gives depth opening array tags, then as many closing ones; nested(2) is
// <array><array></array></array>.
std::string nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) {
        s += "<array>";
    }
    for (int i = 0; i < depth; ++i) {
        s += "</array>";
    }
    return s;
}

} // namespace

TEST(PropertyList, ReadsEveryValueKindOfAnInfoPlist) {
    auto p = welmo::readPropertyList(kBundles + "/Notes.app/Contents/Info.plist");
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->dictionary());
    EXPECT_EQ(p->stringFor("CFBundleIdentifier"), "com.example.Notes");
    EXPECT_EQ(p->stringFor("CFBundleShortVersionString"), "4.11 & more");
    // Each value is asked for by the C++ type of its kind and dereferenced at once, so a value
    // read as another kind fails the test.
    EXPECT_EQ(*p->find("CFBundleVersion")->as<int64_t>(), 2417);
    EXPECT_EQ(*p->find("LSRequiresNativeExecution")->as<bool>(), true);
    EXPECT_EQ(*p->find("NSHighResolutionCapable")->as<bool>(), false);
    EXPECT_DOUBLE_EQ(*p->find("LSMinimumSystemVersion")->as<double>(), 14.5);
    // The date is compared through its ISO 8601 text in UTC, to whole seconds.
    EXPECT_EQ(welmo::iso8601(*p->find("BuildDate")->as<welmo::Date>()), "2026-12-12T13:05:00Z");
    EXPECT_EQ(p->find("Blob")->as<PropertyList::Data>()->bytes, "Hello, world");
    const auto* types = p->find("CFBundleDocumentTypes")->array();
    ASSERT_TRUE(types);
    ASSERT_EQ(types->size(), 2u);
    EXPECT_EQ((*types)[0].stringFor("CFBundleTypeName"), "Note");
    // A string's leading and trailing spaces are kept as written.
    EXPECT_EQ(*(*types)[1].string(), "  kept as written  ");
    // Only a <string> is text: a number under a text key gives nothing.
    EXPECT_EQ(p->stringFor("CFBundleVersion"), std::nullopt);
    // A missing key gives nullopt, the same as a key whose value is not a string.
    EXPECT_EQ(p->stringFor("NoSuchKey"), std::nullopt);
}

TEST(PropertyList, RefusesWhatIsNoXmlPropertyList) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each text breaks one rule. Some are not XML at all. Others have keys and values that don't
    // pair up in a dict, an element or loose text where a value belongs, a number, real, date or
    // base64 the reader can't take, 200 levels of nesting, or a key as the root.
    const Case cases[] = {
        {"binary", "bplist00\xd1\x01\x02_\x10\x12"},
        {"old-style text", "{ CFBundleIdentifier = \"x\"; }"},
        {"empty", ""},
        {"truncated", plist("<dict><key>a</key><string>b</string>")},
        {"key without value", plist("<dict><key>a</key></dict>")},
        {"two values for one key", plist("<dict><key>a</key><string>b</string><string>c</string></dict>")},
        {"value without key", plist("<dict><string>b</string></dict>")},
        {"key outside a dict", plist("<array><key>a</key></array>")},
        {"two roots", plist("<string>a</string><string>b</string>")},
        {"empty plist", plist("")},
        {"unknown element", plist("<dict><key>a</key><thing/></dict>")},
        {"text between values", plist("<array>loose<string>a</string></array>")},
        {"bad integer", plist("<integer>12x</integer>")},
        {"integer too large", plist("<integer>9223372036854775808</integer>")},
        {"bad real", plist("<real>1,5</real>")},
        {"date with fraction", plist("<date>2026-12-12T13:05:00.5Z</date>")},
        {"bad base64", plist("<data>SGV*</data>")},
        {"nested plist", plist("<array><plist/></array>")},
        {"deep nesting", plist(nested(200))},
        {"key as the root", "<key>x</key>"},
        {"key as the root after a prolog", "<?xml version=\"1.0\"?>\n<key>x</key>\n"},
        {"key directly in plist", plist("<key>x</key>")},
        {"year before the clock's range", plist("<date>1677-09-21T00:00:00Z</date>")},
        {"year past the clock's range", plist("<date>2611-01-01T00:00:00Z</date>")},
    };
    for (const auto& c : cases) {
        // Any one broken part must make the whole parse give the empty result, never a partial
        // tree.
        EXPECT_FALSE(parsePropertyList(c.bytes)) << c.what;
    }
}

TEST(PropertyList, RefusesEntityDeclarationsAndExternalEntities) {
    const std::string laughs =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n"
        "<!ENTITY a \"aaaaaaaaaa\">\n<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n]>\n"
        "<plist version=\"1.0\"><string>&b;</string></plist>";
    // An internal entity declaration is refused even here, where it expands to a small, bounded
    // text.
    EXPECT_FALSE(parsePropertyList(laughs));
    const std::string external = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n"
                                 "<!ENTITY secret SYSTEM \"file:///etc/passwd\">\n]>\n"
                                 "<plist version=\"1.0\"><string>&secret;</string></plist>";
    // An entity naming an outside file must also make the parse fail.
    EXPECT_FALSE(parsePropertyList(external));
    // An undeclared entity under an external DTD is skipped by the parser; we refuse it instead.
    EXPECT_FALSE(parsePropertyList(plist("<string>&undeclared;</string>")));
}

TEST(PropertyList, AcceptsPredefinedAndCharacterReferencesAndBareRoots) {
    // The predefined entities and decimal or hex character references become their characters;
    // &#x41; gives A and &#66; gives B.
    auto p = parsePropertyList(plist("<string>&lt;&#x41;&#66;&gt; &quot;/&quot;</string>"));
    ASSERT_TRUE(p);
    EXPECT_EQ(*p->string(), "<AB> \"/\"");
    auto bare =
        parsePropertyList("<dict><key>k</key><integer>-0x10</integer><key>r</key><real>-inf</real></dict>");
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare->find("k")->as<int64_t>(), -16);
    EXPECT_TRUE(std::isinf(*bare->find("r")->as<double>()));
    // An empty key and a self-closing string are allowed, and both read as empty text.
    auto empties = parsePropertyList(plist("<dict><key></key><string/></dict>"));
    ASSERT_TRUE(empties);
    EXPECT_EQ(empties->stringFor(""), "");
}
