/*
 * Checks the JSON form of uninstall failure records. Kind names convert exactly in both
 * directions, and a failure decodes only when it has app, kind, path and reason with a known kind
 * name. A whole result encodes every one of its lists and decodes back to the same failures and
 * deleted paths.
 */
#include "core/apps/UninstallRecords.hpp"
#include "core/common/Json.hpp"

#include <gtest/gtest.h>

using namespace welmo;
using K = Uninstall::Failure::Kind;

TEST(FailureRecords, KindsConvertByTheirNamesOnly) {
    const std::pair<K, const char*> names[] = {{K::protected_, "protected"},
                                               {K::permission, "permission"},
                                               {K::gone, "gone"},
                                               {K::refused, "refused"},
                                               {K::other, "other"}};
    for (const auto& [kind, name] : names) {
        EXPECT_EQ(Uninstall::kindName(kind), name);
        EXPECT_EQ(Uninstall::kindNamed(name), kind);
    }
    // Matching is exact: a different case, an empty name, an unknown word or a trailing space all
    // give nothing.
    for (const char* name : {"Protected", "", "lost", "other "}) {
        EXPECT_FALSE(Uninstall::kindNamed(name)) << name;
    }
}

TEST(FailureRecords, AFailureNeedsAllFourKeysAndAKnownKind) {
    struct Case {
        const char* text;
        bool reads;
    } cases[] = {
        {R"({"app":"A","kind":"gone","path":"/p","reason":""})", true},
        {R"({"app":"A","kind":"gone","path":"/p","reason":"","more":1})", true},
        {R"({"app":"A","kind":"vanished","path":"/p","reason":""})", false},
        {R"({"app":"A","kind":"gone","path":"/p"})", false},
        {R"({"app":"A","kind":3,"path":"/p","reason":""})", false},
        {R"({"kind":"gone","path":"/p","reason":""})", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::decode<Uninstall::Failure>(c.text).has_value(), c.reads) << c.text;
    }
}

TEST(FailureRecords, AResultWritesEveryListAndReadsBack) {
    // The fields in order are trashed, deleted, bytes, errors and failures, and a failure is given
    // as path, reason, kind and app.
    Uninstall::Result r{{"/a", "/b"}, {"/b"}, 12, {"/c: no"}, {{"/c", "no", K::permission, "App"}}};
    auto text = json::encode(r);
    ASSERT_TRUE(text);
    // Keys come out in name order with no spaces, and every "/" is written as "\/".
    EXPECT_EQ(*text, R"({"bytes":12,"deleted":["\/b"],"errors":["\/c: no"],"failures":[{"app":"App","kind":)"
                     R"("permission","path":"\/c","reason":"no"}],"trashed":["\/a","\/b"]})");
    auto back = json::decode<Uninstall::Result>(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->failures, r.failures);
    EXPECT_EQ(back->deleted, r.deleted);
}
