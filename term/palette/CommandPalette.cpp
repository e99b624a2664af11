/*
 * Ranks command palette entries by how well a typed query matches each title and how much each
 * command has been used. Query and title both pass through fold and then characters, so matching
 * compares user-perceived characters with case and accents removed. Usage records travel as JSON
 * whose times count seconds from the reference date, converted by toReference and fromReference,
 * and usageWeight decays each count by its age. rank joins the match score and the usage weight
 * into one key per matching item and sorts by it.
 */
#include "term/palette/CommandPalette.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace welmo::CommandPalette {

namespace {

// Case folded, decomposed, combining marks dropped, composed again.
icu::UnicodeString fold(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    s.foldCase();
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // Without the normalizers the case-folded text is returned with its marks kept, so accented
    // letters then match only themselves.
    if (U_FAILURE(status)) {
        return s;
    }
    // Decomposing splits a letter from its accent, so dropping marks leaves the base letter: "É"
    // folds to "é", decomposes to "e" plus a combining acute, and ends as "e".
    icu::UnicodeString decomposed = nfd->normalize(s, status);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK && u_charType(c) != U_ENCLOSING_MARK) {
            bare.append(c);
        }
        i += U16_LENGTH(c);
    }
    icu::UnicodeString out = nfc->normalize(bare, status);
    return U_FAILURE(status) ? bare : out;
}

std::vector<icu::UnicodeString> characters(const icu::UnicodeString& text) {
    std::vector<icu::UnicodeString> out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator each code point counts as one character.
    if (U_FAILURE(status)) {
        for (int32_t i = 0; i < text.length();) {
            UChar32 c = text.char32At(i);
            out.emplace_back(c);
            i += U16_LENGTH(c);
        }
        return out;
    }
    it->setText(text);
    int32_t start = it->first();
    // Each span between two consecutive boundaries is one grapheme cluster.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        out.emplace_back(text, start, end - start); // a copy: the text may be a temporary
    }
    return out;
}

bool isWhitespace(const icu::UnicodeString& character) {
    // Only the first code point of a cluster decides, here and in isLetterOrNumber.
    UChar32 c = character.char32At(0);
    return u_isUWhiteSpace(c) != 0;
}

bool isLetterOrNumber(const icu::UnicodeString& character) {
    UChar32 c = character.char32At(0);
    int8_t type = u_charType(c);
    switch (type) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
        return true;
    default:
        return false;
    }
}

double toReference(Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count() - double(kReferenceDate);
}

// The dates a time point in nanoseconds holds are those within about 292 years of 1970: a stored
// date beyond a century or so either way is read as that far, which ranks it the same.
constexpr double kFarestDate = 4e9;

Date fromReference(double seconds) {
    // The clamp keeps the int64 conversion and the time point in range; infinite values are
    // already rejected in decodeUsage.
    seconds = std::clamp(seconds, -kFarestDate, kFarestDate);
    // Whole seconds and the fraction apart, so that the fraction keeps its precision.
    double whole = std::floor(seconds);
    // For example, -0.25 splits into a whole part of -1 and a fraction of 0.75 s.
    auto fraction = std::chrono::round<Date::duration>(std::chrono::duration<double>(seconds - whole));
    return Date(std::chrono::seconds(int64_t(whole) + kReferenceDate)) + fraction;
}

} // namespace

std::optional<std::map<std::string, Usage>> decodeUsage(const std::string& text) {
    // Parsing with exceptions off yields a discarded value on malformed text instead of throwing.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    std::map<std::string, Usage> out;
    for (const auto& [id, record] : json.items()) {
        // One bad record rejects the whole text, not just that entry.
        if (!record.is_object() || !record.contains("count") || !record.contains("last")) {
            return std::nullopt;
        }
        const auto& count = record["count"];
        const auto& last = record["last"];
        if (!count.is_number_integer() || !last.is_number() || !std::isfinite(last.get<double>())) {
            return std::nullopt;
        }
        out[id] = {count.get<int64_t>(), fromReference(last.get<double>())};
    }
    return out;
}

std::string encodeUsage(const std::map<std::string, Usage>& usage) {
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [id, record] : usage) {
        json[id] = {{"count", record.count}, {"last", toReference(record.last)}};
    }
    return json.dump();
}

double usageWeight(const std::optional<Usage>& usage, Date now) {
    if (!usage) {
        return 0.0;
    }
    // A last use in the future gives a negative age, clamped to 0, so the full count applies. For
    // example, count 4 used 14 days ago gives 4 × 2^-2 = 1.
    double age = std::max(0.0, std::chrono::duration<double>(now - usage->last).count());
    return double(usage->count) * std::exp2(-(age / 86400.0) / 7.0);
}

std::optional<int64_t> fuzzyScore(const std::string& query, const std::string& candidate) {
    std::vector<icu::UnicodeString> q;
    for (auto& c : characters(fold(query))) {
        if (!isWhitespace(c)) {
            q.push_back(std::move(c));
        }
    }
    // An empty or all-whitespace query scores 0 against every candidate, so every item matches.
    if (q.empty()) {
        return 0;
    }
    std::vector<icu::UnicodeString> cand = characters(fold(candidate));
    size_t qi = 0;
    int64_t score = 0;
    // Starting at -2 keeps a match at index 0 from earning the run bonus, since -2 + 1 is -1.
    int64_t previous = -2;
    // Greedy: each query character takes its first occurrence after the previous match, and no
    // better alignment is searched for.
    for (size_t j = 0; j < cand.size() && qi < q.size(); ++j) {
        if (cand[j] != q[qi]) {
            continue;
        }
        // "gc" against "git commit" matches g at 0 for 9 and c after the space for 9. That gives
        // 18, less 10 / 8 = 1, for a score of 17.
        int64_t bonus = (j == 0 || !isLetterOrNumber(cand[j - 1])) ? 9 : 1;
        if (int64_t(j) == previous + 1) {
            bonus += 5;
        }
        score += bonus;
        previous = int64_t(j);
        ++qi;
    }
    if (qi < q.size()) {
        return std::nullopt;
    }
    // The integer division takes one point per eight characters, favouring shorter titles.
    return score - int64_t(cand.size()) / 8;
}

std::vector<std::string> rank(const std::vector<Item>& items, const std::string& query,
                              const std::map<std::string, Usage>& usage, Date now) {
    struct Entry {
        const std::string* id;
        double key;
        size_t index;
    };
    std::vector<Entry> entries;
    for (size_t i = 0; i < items.size(); ++i) {
        auto score = fuzzyScore(query, items[i].text);
        if (!score) {
            continue;
        }
        auto found = usage.find(items[i].id);
        double weight = usageWeight(found == usage.end() ? std::nullopt : std::optional(found->second), now);
        // Usage is capped at 5, so it adds at most 10 points to a match score. With an empty query
        // the weight alone orders the list.
        double key = query.empty() ? weight : 2.0 * std::min(weight, 5.0) + double(*score);
        entries.push_back({&items[i].id, key, i});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Ties fall back to the input index, which keeps the input order even though std::sort is
        // not stable.
        return a.key != b.key ? a.key > b.key : a.index < b.index;
    });
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const auto& e : entries) {
        out.push_back(*e.id);
    }
    return out;
}

} // namespace welmo::CommandPalette
