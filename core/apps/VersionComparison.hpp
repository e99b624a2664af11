#pragma once
// The one rule by which every update check decides whether a version text is newer than another.
// Version texts come from outside (property lists, store answers, feeds), so any text is read and
// nothing here fails.

#include <cstdint>
#include <string_view>
#include <vector>

namespace welmo::AppUpdates {

// The numbers of a text in text order: maximal runs of number characters (whole user-perceived
// characters), each cut to its first nine characters and read as ASCII decimal; a run holding any
// other number character (superscript, fraction, another script's digit) is dropped whole.
std::vector<uint32_t> versionNumbers(std::string_view text);

// True when `candidate` is newer than `reference`: the first differing number decides, missing
// positions count as 0, and a text without numbers is never newer nor older than anything.
bool isNewer(std::string_view candidate, std::string_view reference);
// The same rule on numbers already read, for a text measured against many others.
bool isNewerNumbers(const std::vector<uint32_t>& candidate, const std::vector<uint32_t>& reference);

} // namespace welmo::AppUpdates
