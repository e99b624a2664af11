#pragma once
// What a test does to an X tray host from outside: says which colours its icons should use, as a
// tray that follows the desktop's theme does (_NET_SYSTEM_TRAY_COLORS on the tray's window).

#include <array>
#include <cstdint>
#include <string>

namespace welmo::test_ui {

// Foreground, error, warning and success, each red, green, blue in 0..65535. False where the
// display cannot be opened or no tray runs on it.
bool setTrayColours(const std::string& display, const std::array<uint16_t, 12>& colours);

} // namespace welmo::test_ui
