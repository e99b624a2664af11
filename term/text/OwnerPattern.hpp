#pragma once
// A regular expression the owner wrote (an output trigger's pattern), in ICU's syntax with no
// options, made safe to run on every line a program prints: the pattern's length is capped, each
// search has a time limit and sees at most a bounded prefix of the line, so a pattern that
// backtracks badly costs one missed match, never a hung terminal.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

struct URegularExpression;

namespace welmo {

class OwnerPattern {
  public:
    static constexpr size_t kMaxPatternBytes = 1024;
    static constexpr size_t kMaxLineBytes = 16384;
    // ICU's time-limit unit is roughly a few milliseconds of matching on today's machines.
    static constexpr int kTimeLimit = 50;

    // Nothing for a pattern that does not compile or is longer than kMaxPatternBytes.
    static std::optional<OwnerPattern> compile(std::string_view pattern);

    // Whether the pattern matches anywhere in the line (its first kMaxLineBytes bytes). A search
    // that runs out of time counts as no match.
    bool matches(std::string_view line) { return search(line).value_or(false); }
    // The same, but none when the search ran out of time.
    std::optional<bool> search(std::string_view line);

    OwnerPattern(OwnerPattern&&) noexcept;
    OwnerPattern& operator=(OwnerPattern&&) noexcept;
    ~OwnerPattern();

  private:
    explicit OwnerPattern(URegularExpression* regex);
    struct Close {
        void operator()(URegularExpression* regex) const;
    };
    std::unique_ptr<URegularExpression, Close> regex_;
};

} // namespace welmo
