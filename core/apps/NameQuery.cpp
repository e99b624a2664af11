/*
 * Tests names for containing a case-folded search text held behind a pointer. The constructor
 * trims blanks and leaves the pointer null when nothing remains; empty() reports that, and
 * matches() then accepts every name.
 */
#include "core/apps/NameQuery.hpp"

#include "core/apps/UnicodeTrim.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace welmo {

namespace {

icu::UnicodeString folded(std::string_view text) {
    auto s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    // Default folding, not locale-specific, and names are folded the same way before the substring
    // search.
    s.foldCase(U_FOLD_CASE_DEFAULT);
    return s;
}

} // namespace

struct NameQuery::Folded {
    icu::UnicodeString text;
};

NameQuery::NameQuery(std::string_view query) {
    std::string trimmed = trimmedWhere(query, [](char32_t c) { return u_isblank(UChar32(c)) != 0; });
    if (!trimmed.empty()) {
        wanted_ = std::make_unique<Folded>(Folded{folded(trimmed)});
    }
}

NameQuery::~NameQuery() = default;
NameQuery::NameQuery(NameQuery&&) noexcept = default;
NameQuery& NameQuery::operator=(NameQuery&&) noexcept = default;

bool NameQuery::empty() const {
    return wanted_ == nullptr;
}

bool NameQuery::matches(std::string_view name) const {
    // indexOf gives -1 when the folded query is absent.
    return !wanted_ || folded(name).indexOf(wanted_->text) >= 0;
}

} // namespace welmo
