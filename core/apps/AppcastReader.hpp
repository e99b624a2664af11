#pragma once
// Appcast feeds: RSS documents whose items describe releases with "sparkle:" elements and
// attributes. The reader collects the items of one parse; the newest item is the one this Mac may
// install with the highest build.
//
// Feeds come from any server a program names, so the parse refuses what could make it costly or
// reach elsewhere: any document type declaration (and with it every entity declaration and external
// entity), documents over `kMaxAppcastBytes` and elements nested deeper than `kMaxAppcastDepth`.

#include "core/apps/AppUpdatesSystem.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::AppUpdates {

inline constexpr size_t kMaxAppcastBytes = size_t(16) << 20;
inline constexpr size_t kMaxAppcastDepth = 256;

// The event handler of one parse: names are qualified names exactly as written (no namespace
// processing); only character data outside CDATA sections reaches `foundCharacters`.
class AppcastReader {
  public:
    struct Item {
        std::string build; // empty until set
        std::optional<std::string> shortVersion;
        std::optional<std::string> notes;
        std::optional<std::string> minimumOS;
        bool onChannel = false;

        bool operator==(const Item&) const = default;
    };
    using Attributes = std::map<std::string, std::string, std::less<>>;

    void didStartElement(std::string_view name, const Attributes& attributes);
    void foundCharacters(std::string_view characters);
    void didEndElement(std::string_view name);

    // The items closed so far, in document order.
    const std::vector<Item>& items() const { return items_; }

  private:
    std::vector<Item> items_;
    std::optional<Item> item_;
    std::string text_;
};

// The chosen item of a feed.
struct SparkleItem {
    std::string build;
    std::optional<std::string> shortVersion;
    std::optional<std::string> notes;
    std::optional<std::string> minimumOS;

    bool operator==(const SparkleItem&) const = default;
};

// The items of a whole feed; nothing when the XML is not well-formed or is refused.
std::optional<std::vector<AppcastReader::Item>> readAppcast(std::string_view data);

// The item with the highest build among those without a channel, with a build, and whose minimum
// system is not newer than `system`; the earlier one on a tie. Nothing when the parse failed.
std::optional<SparkleItem> newestItem(std::string_view data, SystemVersion system);

} // namespace welmo::AppUpdates
