#pragma once
// The line the log page shows for one entry of the action log: a time stamp, " · " and a sentence
// chosen by the entry's kind.

#include "core/common/Date.hpp"
#include "core/store/WelmoStore.hpp"

#include <string>
#include <vector>

namespace welmo {

std::string actionText(const WelmoStore::Action& action);
// The same as of `now`, which decides whether the entry lies in the current local day.
std::string actionText(const WelmoStore::Action& action, Date now);

// The stamp alone: "14:05" within the local day of `now`, else "12 дек., 14:05" ("12 Dec, 14:05"
// in an English interface).
std::string actionStamp(Date date, Date now);
// A local date without time in the abbreviated style: "5 дек. 2026 г." ("Dec 5, 2026" in English).
std::string abbreviatedDate(Date date);
// The sentence alone, without the stamp.
std::string actionSentence(const WelmoStore::Action& action);

// The log page's lines: the newest 12 of the entries (given oldest first), oldest first.
std::vector<WelmoStore::Action> logPageEntries(const std::vector<WelmoStore::Action>& actions);
// What the log page shows when there is nothing to show.
std::string emptyLogText();

} // namespace welmo
