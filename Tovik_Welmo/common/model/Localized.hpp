#pragma once
// Owner-visible texts. The Russian text is the key of the application's one string table, and no
// table for another language ships, so a key stands for itself.

#include <string>
#include <string_view>
#include <vector>

namespace welmo {

// The text of a key in the current locale's table.
std::string localized(std::string_view key);

// The localizations the application ships texts for; the first is its development language.
const std::vector<std::string>& shippedLocalizations();

// The user's languages, most wanted first, from LANGUAGE, LC_ALL, LC_MESSAGES and LANG ("ru_RU.UTF-8"
// gives "ru_RU"; "C" and "POSIX" name none).
std::vector<std::string> userLanguages();

// The shipped localizations in the user's order of preference; the development language alone when
// the user wants none of them.
std::vector<std::string> preferredLocalizations(const std::vector<std::string>& shipped,
                                                const std::vector<std::string>& wanted);

// True when the first preferred localization begins with "ru" (also when there is none); fixed for
// the life of the process.
bool uiIsRussian();
bool uiIsRussian(const std::vector<std::string>& preferred);

} // namespace welmo
