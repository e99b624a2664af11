// Xlib defines macros with common names (None, TrueColor, Status, Bool…); the hot key includes it.
// Every engine and mirror header must still compile after it (GoogleTest itself does not, so it
// comes first). The order matters, so the formatter leaves it alone.
// clang-format off
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "term/engine/Attribute.hpp"
#include "term/engine/Cell.hpp"
#include "term/engine/CharWidth.hpp"
#include "term/engine/Charset.hpp"
#include "term/engine/Color.hpp"
#include "term/engine/GraphemeTable.hpp"
#include "term/engine/InternTable.hpp"
#include "term/engine/KeyEncoder.hpp"
#include "term/engine/Line.hpp"
#include "term/engine/LinkTable.hpp"
#include "term/engine/Modes.hpp"
#include "term/engine/MouseEncoder.hpp"
#include "term/engine/Parser.hpp"
#include "term/engine/PasteEncoder.hpp"
#include "term/engine/Screen.hpp"
#include "term/engine/ScreenBuffer.hpp"
#include "term/engine/Scrollback.hpp"
#include "term/engine/Selection.hpp"
#include "term/engine/Sgr.hpp"
#include "term/engine/Terminal.hpp"
#include "term/engine/TerminalDelegate.hpp"
#include "term/mirror/ScreenMirror.hpp"
// clang-format on

using namespace welmo::term;

TEST(HeadersAfterXlib, EngineNamesSurviveXlibMacros) {
    EXPECT_EQ(Color::trueColor(1, 2, 3).kind(), Color::Kind::Direct);
    EXPECT_EQ(Modes{}.mouseTracking, MouseTracking::Off);
    EXPECT_EQ(encodeMouse({MouseButton::NoButton, MouseAction::Motion, 0, 0, 0}, Modes{}), "");
}
