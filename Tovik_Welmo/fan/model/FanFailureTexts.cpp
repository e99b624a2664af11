/*
 * Builds the owner's text for a fan failure: a localized headline chosen by the failure kind, then
 * the trimmed detail. The detail goes after a colon when ownerErrorText has words of its own for
 * it, and in parentheses otherwise. fanStatusReplyText sends only replies that begin with "error:"
 * down this path.
 */
#include "Tovik_Welmo/fan/model/FanFailureTexts.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/SystemWords.hpp"

namespace welmo {

namespace {

const char* headline(FanFailure failure) {
    switch (failure) {
    case FanFailure::install:
        return "Не удалось установить помощника вентиляторов";
    case FanFailure::installRefused:
        return "Помощник вентиляторов не установлен: администратор не дал разрешения";
    case FanFailure::connection:
        return "Нет связи с помощником вентиляторов";
    case FanFailure::helperError:
        return "Помощник вентиляторов сообщил об ошибке";
    case FanFailure::setting:
        return "Помощник вентиляторов не изменил скорость вентилятора";
    }
    // Reached only for a value outside the enumerators; it falls back to the connection headline.
    return "Нет связи с помощником вентиляторов";
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    // find_last_not_of cannot be npos here, because a non-blank was already found: "  ab\n" gives
    // first 2, last 3 and length 2, so the result is "ab".
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

std::string fanFailureText(FanFailure failure, const std::string& detail) {
    const std::string head = localized(headline(failure));
    const std::string words = trimmed(detail);
    // A refusal is the owner's own answer: the dialog's wording adds nothing to it.
    if (words.empty() || failure == FanFailure::installRefused) {
        return head;
    }
    const std::string said = ownerErrorText(words);
    // An ownerErrorText result equal to its input means it had no wording for the detail, so the
    // raw words go in parentheses after the headline.
    return said != words ? head + ": " + said : head + " (" + words + ")";
}

std::string fanStatusReplyText(const std::string& reply) {
    constexpr std::string_view kError = "error:";
    // A reply shorter than the prefix compares unequal, so short or empty replies come back as
    // they are.
    if (reply.compare(0, kError.size(), kError) != 0) {
        return reply;
    }
    // The blank after "error:" stays in the detail and is trimmed by fanFailureText.
    return fanFailureText(FanFailure::helperError, reply.substr(kError.size()));
}

} // namespace welmo
