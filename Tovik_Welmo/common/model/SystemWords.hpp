#pragma once
// The words for this computer's own things: the system's name as the owner knows it, and a
// system error said in the interface's language with the system's own text kept as a detail.

#include <optional>
#include <string>

namespace welmo {

// The system's name from os-release ("Debian GNU/Linux"); nothing when unknown.
std::optional<std::string> systemName();
// "Система" or "Система (Debian GNU/Linux)": the system named at the start of a text.
std::string systemAtStart();
// "системы" or "системы (Debian GNU/Linux)": the system after a noun ("Часть системы …").
std::string ofTheSystem();

// What an error number means to the owner ("Файл занят другой программой"); nothing for a number
// without a text of its own.
std::optional<std::string> errorNumberText(int error);
// A failure's text from the system ("…: Device or resource busy") said for the owner: the meaning
// of the system's error it names, with the system's text after it; a text naming no known error
// stays as it is.
std::string ownerErrorText(const std::string& systemText);

} // namespace welmo
