#pragma once
// Pasted text and focus reports as the program receives them.

#include <string>
#include <string_view>

namespace welmo::term {

// Line ends become CR, as typed. With bracketed paste the text is framed by ESC[200~ and ESC[201~,
// and any frame marker inside the text is removed so that the text cannot end the paste early.
std::string encodePaste(std::string_view text, bool bracketed);

std::string encodeFocus(bool focused);

} // namespace welmo::term
