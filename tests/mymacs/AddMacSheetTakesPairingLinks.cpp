// The add-Mac sheet: what it takes from the clipboard, when "Добавить" is enabled, and what each
// answer of the watched list does to the field and the message.

#include "Tovik_Welmo/model/AddMacSheet.hpp"
#include "tests/mymacs/MacsFixture.hpp"

using namespace welmo;
using welmo::testing_mymacs::MacsFixture;

namespace {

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

TEST(AddMacSheet, AddIsEnabledForAnyTextButTheEmptyOne) {
    AddMacSheet sheet;
    EXPECT_FALSE(sheet.canAdd());
    sheet.link = "t";
    EXPECT_TRUE(sheet.canAdd());
    sheet.link = "   ";
    EXPECT_TRUE(sheet.canAdd());
}

class AddMacSheetAdds : public MacsFixture {};

TEST_F(AddMacSheetAdds, EachFailureReplacesTheMessageAndKeepsTheField) {
    auto macs = open();
    AddMacSheet sheet;
    sheet.link = "   ";
    EXPECT_EQ(sheet.addLink(*macs), std::nullopt);
    EXPECT_EQ(sheet.error, "Это не ссылка Tovik Welmo для связи.");
    EXPECT_EQ(sheet.link, "   ");

    sheet.link = link(RemoteIdentity::macID(), "This one");
    EXPECT_EQ(sheet.addLink(*macs), std::nullopt);
    EXPECT_EQ(sheet.error, "Это ссылка этого же Mac.");
    EXPECT_TRUE(macs->peers().empty());

    sheet.link = "\n" + link("mac-b", "Studio") + " ";
    EXPECT_EQ(sheet.addLink(*macs), "mac-b");
    EXPECT_EQ(sheet.error, std::nullopt);
    ASSERT_EQ(macs->peers().size(), 1u);
    EXPECT_EQ(macs->peers()[0]->paired().macName, "Studio");
}

} // namespace
