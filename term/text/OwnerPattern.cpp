/*
 * Wraps an ICU regular expression in a move-only owner whose deleter calls uregex_close. compile
 * caps the pattern size and sets the time limit. search clips the line, runs a single find and
 * then detaches the line. matches in the header folds a time-out into false.
 */
#include "term/text/OwnerPattern.hpp"

#include <unicode/uregex.h>
#include <unicode/utext.h>

namespace welmo {

void OwnerPattern::Close::operator()(URegularExpression* regex) const {
    uregex_close(regex);
}

OwnerPattern::OwnerPattern(URegularExpression* regex) : regex_(regex) {}
OwnerPattern::OwnerPattern(OwnerPattern&&) noexcept = default;
OwnerPattern& OwnerPattern::operator=(OwnerPattern&&) noexcept = default;
OwnerPattern::~OwnerPattern() = default;

std::optional<OwnerPattern> OwnerPattern::compile(std::string_view pattern) {
    if (pattern.size() > kMaxPatternBytes) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, pattern.data(), int64_t(pattern.size()), &status);
    URegularExpression* regex = uregex_openUText(text, 0, nullptr, &status);
    utext_close(text);
    // A failed compile may still have allocated an expression, so it is closed here.
    if (U_FAILURE(status)) {
        if (regex) {
            uregex_close(regex);
        }
        return std::nullopt;
    }
    uregex_setTimeLimit(regex, kTimeLimit, &status);
    return OwnerPattern(regex);
}

std::optional<bool> OwnerPattern::search(std::string_view line) {
    if (line.size() > kMaxLineBytes) {
        line = line.substr(0, kMaxLineBytes);
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, line.data(), int64_t(line.size()), &status);
    uregex_setUText(regex_.get(), text, &status);
    // Called right after new text is set, find starts from the line's beginning.
    bool found = U_SUCCESS(status) && uregex_find(regex_.get(), -1, &status);
    // Read before found is masked, because a time-out is the one failure reported apart from no
    // match.
    bool outOfTime = status == U_REGEX_TIME_OUT;
    // Any other failure is no match.
    found = found && U_SUCCESS(status);
    // The expression keeps no hold on the line once it is given an empty text.
    UErrorCode reset = U_ZERO_ERROR;
    uregex_setText(regex_.get(), u"", 0, &reset);
    // Closed only after the expression is given other text, so the expression never points at a
    // closed UText.
    utext_close(text);
    if (outOfTime) {
        return std::nullopt;
    }
    return found;
}

} // namespace welmo
