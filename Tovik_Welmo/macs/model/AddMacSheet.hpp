#pragma once
// The add-Mac sheet's state: the link field, the message under it, picking a pairing link up from
// the clipboard when the sheet opens, and handing the field to the watched list.

#include "Tovik_Welmo/macs/model/MyMacs.hpp"

#include <optional>
#include <string>

namespace welmo {

class AddMacSheet {
  public:
    static constexpr std::string_view linkPrefix = "tovikwelmo://pair";

    // The field takes the clipboard's text only when it begins with the pairing link's scheme and
    // host, exactly as written.
    void pasteLink(const std::optional<std::string>& clipboard);
    // Enabled for any text but the empty one (spaces too: the list trims them and answers).
    bool canAdd() const { return !link.empty(); }
    // The new Mac's id on success; on failure the message shows and the field keeps its text.
    std::optional<std::string> addLink(MyMacs& macs);

    std::string link;
    std::optional<std::string> error;

    static std::string title();
    static std::string instructions();
    static std::string placeholder();
    static std::string cancel();
    static std::string add();
};

} // namespace welmo
