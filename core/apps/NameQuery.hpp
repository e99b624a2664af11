#pragma once
// A search text for lists searched by name: trimmed of blanks (spaces and tabs; line breaks stay),
// matched anywhere in a name with case ignored by Unicode case folding. An empty search matches
// every name.

#include <memory>
#include <string_view>

namespace welmo {

class NameQuery {
  public:
    explicit NameQuery(std::string_view query);
    ~NameQuery();
    NameQuery(NameQuery&&) noexcept;
    NameQuery& operator=(NameQuery&&) noexcept;

    bool empty() const;
    bool matches(std::string_view name) const;

  private:
    struct Folded;
    std::unique_ptr<Folded> wanted_;
};

} // namespace welmo
