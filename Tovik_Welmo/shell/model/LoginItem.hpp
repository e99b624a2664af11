#pragma once
// Starting the application at login: the desktop's autostart entry "tovik-welmo.desktop" in the
// user's autostart folder. The entry counts as ours only when it starts this executable and is not
// switched off.

#include "Tovik_Welmo/panel/model/PanelActions.hpp"

#include <optional>
#include <string>

namespace welmo {

class LoginItem {
  public:
    static constexpr const char* kFileName = "tovik-welmo.desktop";

    // `folder`: the autostart folder ("~/.config/autostart"); `executable`: the application's own
    // file, none where it cannot be known (the status is then "not found").
    LoginItem(std::string folder, std::optional<std::string> executable);
    // The user's folder and this process's executable.
    static LoginItem application();

    LoginItemStatus status() const;
    // Writes or removes the entry; false when that failed (the status tells what holds).
    bool set(bool enabled) const;
    // What the owner is told when `set(enabled)` failed.
    std::string failureText(bool enabled) const;

    // The entry's text for an executable; none for a path no entry can hold (control characters).
    static std::optional<std::string> entryText(const std::string& executable);

  private:
    std::string path() const;
    std::string folder_;
    std::optional<std::string> executable_;
};

} // namespace welmo
