// The add-Mac sheet: what it takes from the clipboard, when "Добавить" is enabled, and what each
// answer of the watched list does to the field and the message.

#include "Tovik_Welmo/macs/model/AddMacSheet.hpp"
#include "core/common/Base64.hpp"
#include "tests/mymacs/MacsFixture.hpp"

using namespace welmo;
using welmo::testing_mymacs::MacsFixture;

namespace {

// Only text starting exactly with the lowercase link scheme is pasted. The capitalised scheme (the
// first 10 characters replaced), a link inside another URL, a leading space, no clipboard text and
// empty text all leave the field empty.
TEST(AddMacSheet, TheClipboardFillsTheFieldOnlyWithAPairingLink) {
    const std::string good = PairingInfo{"mac-a", "Studio", Bytes(32, 9), "ABCD2345"}.linkText();
    std::string capitals = good;
    capitals.replace(0, 10, "TOVIKWELMO");
    struct Row {
        std::optional<std::string> clipboard;
        std::string field;
    };
    const Row rows[] = {
        {good, good},     {capitals, ""},     {"https://example.com/tovikwelmo://pair", ""},
        {" " + good, ""}, {std::nullopt, ""}, {"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.clipboard.value_or("<none>"));
        AddMacSheet sheet;
        sheet.pasteLink(row.clipboard);
        EXPECT_EQ(sheet.link, row.field);
    }
}

// canAdd only checks for non-empty text: blanks are enough, and the link itself is checked by
// addLink.
TEST(AddMacSheet, AddIsEnabledForAnyTextButTheEmptyOne) {
    AddMacSheet sheet;
    EXPECT_FALSE(sheet.canAdd());
    sheet.link = "t";
    EXPECT_TRUE(sheet.canAdd());
    sheet.link = "   ";
    EXPECT_TRUE(sheet.canAdd());
}

class AddMacSheetAdds : public MacsFixture {};

// Each failure returns nullopt, sets error and leaves link as typed. A whitespace-only link is
// refused as not a link, and a link carrying this computer's own id is refused without storing a
// peer.
TEST_F(AddMacSheetAdds, EachFailureReplacesTheMessageAndKeepsTheField) {
    auto macs = open();
    AddMacSheet sheet;
    sheet.link = "   ";
    EXPECT_EQ(sheet.addLink(*macs), std::nullopt);
    EXPECT_EQ(sheet.error, "Это не ссылка Tovik Welmo для связи.");
    EXPECT_EQ(sheet.link, "   ");

    sheet.link = link(RemoteIdentity::macID(), "This one");
    EXPECT_EQ(sheet.addLink(*macs), std::nullopt);
    EXPECT_EQ(sheet.error, "Это ссылка этого же компьютера.");
    EXPECT_TRUE(macs->peers().empty());

    // The surrounding newline and space are trimmed on add, unlike on paste; success returns the
    // new peer's id and clears error.
    sheet.link = "\n" + link("mac-b", "Studio") + " ";
    EXPECT_EQ(sheet.addLink(*macs), "mac-b");
    EXPECT_EQ(sheet.error, std::nullopt);
    ASSERT_EQ(macs->peers().size(), 1u);
    EXPECT_EQ(macs->peers()[0]->paired().macName, "Studio");
}

// Links come from the clipboard and from other people: whatever they hold, the answer is the
// message, and nothing is stored.
TEST_F(AddMacSheetAdds, EveryBrokenOrHostileLinkIsNotAPairingLink) {
    auto macs = open();
    // A valid encoding of a 32-byte key, so the rows that carry it fail only for some other
    // reason.
    const std::string key = base64URLEncoded(Bytes(32, 9));
    // The rows hold a bare or empty query, no key, a key one character short or not base64, a bad
    // percent escape, an empty or reserved id, the wrong host, raw bytes, and 100000 separators.
    // The raw-byte string takes an explicit length of 21, the 18-character prefix plus 3 bytes, so
    // its NUL byte is kept.
    const std::string rows[] = {
        "tovikwelmo://pair",
        "tovikwelmo://pair?",
        "tovikwelmo://pair?v=1&id=mac-a&name=Studio&code=ABCD2345",
        "tovikwelmo://pair?v=1&id=mac-a&name=Studio&key=" + key.substr(1) + "&code=ABCD2345",
        "tovikwelmo://pair?v=1&id=mac-a&name=Studio&key=%%%%&code=ABCD2345",
        "tovikwelmo://pair?v=1&id=mac-a&name=%zz%&key=" + key + "&code=ABCD2345",
        "tovikwelmo://pair?v=1&id=&name=Studio&key=" + key + "&code=ABCD2345",
        "tovikwelmo://pair?v=1&id=this&name=Studio&key=" + key + "&code=ABCD2345",
        "tovikwelmo://pair?v=1&id=all&name=Studio&key=" + key + "&code=ABCD2345",
        "tovikwelmo://other?v=1&id=mac-a&name=Studio&key=" + key + "&code=ABCD2345",
        std::string("tovikwelmo://pair?\0\xff\xfe", 21),
        "tovikwelmo://pair?" + std::string(100000, '&'),
        "tovikwelmo://pair?" + std::string(100000, '='),
    };
    for (const auto& text : rows) {
        SCOPED_TRACE(text.substr(0, 120));
        AddMacSheet sheet;
        sheet.link = text;
        // Every row gets the same message, with no detail of what was wrong.
        EXPECT_EQ(sheet.addLink(*macs), std::nullopt);
        EXPECT_EQ(sheet.error, "Это не ссылка Tovik Welmo для связи.");
    }
    // After all the rows, no Mac has been stored.
    EXPECT_TRUE(macs->peers().empty());
}

} // namespace
