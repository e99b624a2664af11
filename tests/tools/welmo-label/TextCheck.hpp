#pragma once
// Texts a drawn window shows cut: a label, button or check box whose text needs more room than
// the widget gives it (clipped, elided with "…", or its lines pressed together in less height than
// they take), and a push button whose text touches its edges.

#include <string>
#include <vector>

class QWidget;

namespace welmo::label {

// One line per cut text: the widget's class and name, its text, the room it needs and has.
std::vector<std::string> clippedTexts(QWidget& root);

// Checks the widget as a picture of it is taken, and says on the error stream what it finds, one
// "clipped: PICTURE: …" line each; the font scale asked for is in effect by then.
void reportClippedTexts(QWidget& root, const std::string& picture);

} // namespace welmo::label
