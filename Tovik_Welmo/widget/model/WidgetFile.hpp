#pragma once
// The desktop widget's reading of "widget.json": the snapshot when the file holds a recent one,
// else why the widget shows its placeholder instead, in one line for its standard error.

#include "core/common/Date.hpp"
#include "core/store/WidgetSnapshot.hpp"

#include <optional>
#include <string>

namespace welmo {

// The application writes the file every 3 s while it runs. A snapshot older than this no longer
// says what the machine does, and dated this far ahead the clock was moved back since it was written.
inline constexpr double kWidgetMaxAge = 300;

struct WidgetFileState {
    enum class Kind { fresh, missing, unreadable, broken, old };
    Kind kind = Kind::missing;
    // Only when fresh.
    std::optional<WidgetSnapshot> snapshot;
    // Why there is no snapshot to show; empty when fresh.
    std::string problem;
    // When a fresh snapshot turns old.
    std::optional<Date> goesOldAt;
    bool operator==(const WidgetFileState&) const = default;
};

WidgetFileState readWidgetFile(const std::string& path, Date now);

} // namespace welmo
