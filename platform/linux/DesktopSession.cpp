#include "platform/DesktopSession.hpp"

#include <algorithm>
#include <iterator>

namespace welmo::platform {

namespace {

// Whole program names. The kernel's short name is cut to 15 bytes, so longer names are also
// matched by their first 15 bytes.
constexpr std::string_view kPrograms[] = {
    // window managers and compositing shells
    "openbox",
    "xfwm4",
    "kwin_x11",
    "kwin_wayland",
    "mutter",
    "gnome-shell",
    "marco",
    "metacity",
    "muffin",
    "cinnamon",
    "fluxbox",
    "blackbox",
    "i3",
    "sway",
    "awesome",
    "bspwm",
    "herbstluftwm",
    "icewm",
    "jwm",
    "xmonad",
    "dwm",
    "compiz",
    "enlightenment",
    "labwc",
    "wayfire",
    "weston",
    "Hyprland",
    "river",
    "niri",
    "fvwm",
    "fvwm3",
    "twm",
    "ctwm",
    "spectrwm",
    "qtile",
    "budgie-wm",
    "gala",
    // panels, docks, desktops and tray hosts
    "xfce4-panel",
    "lxpanel",
    "lxqt-panel",
    "mate-panel",
    "plasmashell",
    "tint2",
    "polybar",
    "waybar",
    "trayer",
    "stalonetray",
    "xfdesktop",
    "budgie-panel",
    "cairo-dock",
    "plank",
    "xembedsniproxy",
    "snixembed",
    "caja-desktop",
    "nemo-desktop",
    // compositors
    "picom",
    "compton",
    "xcompmgr",
    // session managers and their settings daemons
    "xfce4-session",
    "lxsession",
    "ksmserver",
    "mate-session",
    "lxqt-session",
    "cinnamon-session",
    "budgie-session",
    "xfsettingsd",
    "mate-settings-daemon",
    "cinnamon-settings-daemon",
    "kded5",
    "kded6",
    "plasma_session",
    "systemd",
    // notification daemons and authentication agents
    "xfce4-notifyd",
    "dunst",
    "mako",
    "notification-daemon",
    "lxpolkit",
    "lxqt-policykit-agent",
    "polkit-gnome-authentication-agent-1",
    "polkit-mate-authentication-agent-1",
    // X servers
    "Xorg",
    "X",
    "Xwayland",
    "Xvfb",
    "Xephyr",
    "Xvnc",
    "Xtigervnc",
    // the session's message bus, accessibility bus and sound servers
    "dbus-daemon",
    "dbus-broker",
    "dbus-broker-launch",
    "pipewire",
    "pipewire-pulse",
    "wireplumber",
    "pulseaudio",
};

// Program families named by their start.
constexpr std::string_view kPrefixes[] = {
    "gnome-session", "startplasma", "xdg-desktop-portal", "at-spi", "gsd-", "xdg-permission-store",
};

// File managers that also draw the desktop's icons, when started for that.
constexpr std::string_view kDesktopFileManagers[] = {"pcmanfm", "pcmanfm-qt"};

constexpr size_t kShortNameBytes = 15;

bool named(std::string_view program, std::string_view name) {
    return program == name ||
           (program.size() == kShortNameBytes && name.size() > kShortNameBytes && name.starts_with(program));
}

bool drawsTheDesktop(std::string_view arguments) {
    size_t at = 0;
    while ((at = arguments.find("--desktop", at)) != std::string_view::npos) {
        size_t end = at + 9;
        bool wordStart = at == 0 || arguments[at - 1] == ' ';
        bool wordEnd = end == arguments.size() || arguments[end] == ' ' || arguments[end] == '=';
        if (wordStart && wordEnd) {
            return true;
        }
        at = end;
    }
    return false;
}

} // namespace

bool isDesktopSessionProgram(std::string_view program, std::string_view arguments) {
    if (program.empty()) {
        return false;
    }
    if (std::any_of(std::begin(kPrograms), std::end(kPrograms),
                    [&](std::string_view name) { return named(program, name); })) {
        return true;
    }
    if (std::any_of(std::begin(kPrefixes), std::end(kPrefixes), [&](std::string_view prefix) {
            return program.starts_with(prefix) ||
                   (program.size() == kShortNameBytes && prefix.starts_with(program));
        })) {
        return true;
    }
    return drawsTheDesktop(arguments) &&
           std::any_of(std::begin(kDesktopFileManagers), std::end(kDesktopFileManagers),
                       [&](std::string_view name) { return named(program, name); });
}

} // namespace welmo::platform
