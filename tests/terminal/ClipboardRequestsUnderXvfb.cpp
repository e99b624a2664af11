// Programs in a pane and the X clipboard, with the application, the real host and bash: a clipboard
// write (OSC 52) reaches the X clipboard, one past the bound changes nothing, and a clipboard read
// gets no answer unless the owner turned reading on; then the answer is what X holds.
#include "tests/terminal/AppUnderXvfb.hpp"

using namespace welmo;
using namespace welmo::test_terminal;

namespace {

// The programs the user runs: a write of a text, a write of more than the bound, and a read that
// prints the length of the answer and the text it carries.
const char* kWrite =
    "printf '\\e]52;c;%s\\a' \"$(printf %s 'от программы' | base64 -w0)\"; echo wrote-small\n";
const char* kWriteHuge = "printf '\\e]52;c;%s\\a' \"$(head -c 3500000 /dev/zero | base64 -w0)\"\n"
                         "printf '\\e]0;after-huge\\a'; echo wrote-huge\n";
const char* kRead = "printf '\\e]52;c;?\\a'; read -r -s -t 3 -d $'\\a' ans\n"
                    "echo \"got:${#ans}:$(printf %s \"${ans##*;}\" | base64 -d):\"\n";

struct Clipboard : AppUnderXvfb {
    void SetUp() override {
        AppUnderXvfb::SetUp();
        if (IsSkipped()) {
            return;
        }
        writeHome("write.sh", kWrite);
        writeHome("huge.sh", kWriteHuge);
        writeHome("read.sh", kRead);
    }
};

} // namespace

TEST_F(Clipboard, AProgramSetsTheXClipboardWithinABoundAndCannotReadItByDefault) {
    openTerminal();
    type(". ~/write.sh");
    ASSERT_TRUE(eventually([&] { return hostShows("\nwrote-small"); })) << hostScreen();
    EXPECT_TRUE(eventually([&] { return clipboard() == "от программы"; })) << clipboard();

    // 3.5 MB is more than a program may put there: the clipboard keeps what it held.
    type(". ~/huge.sh");
    ASSERT_TRUE(eventually([&] { return hostShows("\nwrote-huge"); })) << hostScreen() << whatRuns();
    // The title set after it shows once the window has read that far.
    ASSERT_TRUE(eventually([&] {
        return xdo({"getwindowname", window}).find("after-huge") != std::string::npos;
    })) << xdo({"getwindowname", window});
    EXPECT_EQ(clipboard(), "от программы");

    type(". ~/read.sh");
    EXPECT_TRUE(eventually([&] { return hostShows("\ngot:0::"); })) << hostScreen();
}

TEST_F(Clipboard, WithReadingTurnedOnTheAnswerIsWhatTheXClipboardHolds) {
    setSetting("terminalClipboardRead", "true");
    // Another program owns the clipboard, as an editor the user copied from would.
    writeHome("copied.txt", "скопировано в редакторе");
    test_app::Background owner({kXclip, "-quiet", "-selection", "clipboard", "-i", tmp / "home/copied.txt"},
                               env, tmp / "xclip");
    ASSERT_TRUE(eventually([&] { return clipboard() == "скопировано в редакторе"; })) << owner.errors();
    openTerminal();
    type(". ~/read.sh");
    EXPECT_TRUE(eventually([&] { return hostShows(":скопировано в редакторе:"); })) << hostScreen();
    EXPECT_FALSE(hostShows("got:0:")) << hostScreen();
}
