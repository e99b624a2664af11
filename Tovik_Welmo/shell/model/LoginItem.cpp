/*
 * Manages the desktop autostart entry: builds its text from the executable's absolute path, reads
 * the file back to tell whether it is ours and switched on, and writes or removes it. `status`,
 * `set` and `failureText` all run the executable through `entryText` again. So a path that no
 * entry can hold reads as not found, cannot be enabled, and gets the message about the program's
 * location.
 */
#include "Tovik_Welmo/shell/model/LoginItem.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "platform/Files.hpp"
#include "platform/Folders.hpp"

#include <climits>
#include <sstream>
#include <unistd.h>

namespace welmo {

namespace {

// The most bytes of an existing entry read when checking its status.
constexpr size_t kEntryLimit = 64 * 1024;

// The executable as a desktop entry's Exec value: one quoted argument whose `"`, `` ` ``, `$` and
// `\` are escaped, then the value's own escaping of `\`; "%" is doubled as a field code.
std::string execValue(const std::string& path) {
    // Example: /opt/a$b%c becomes "/opt/a\$b%c" after quoting, then "/opt/a\\$b%%c" once the
    // value's own escaping doubles the backslash and the percent sign.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\') {
            value += "\\\\";
        } else if (c == '%') {
            value += "%%";
        } else {
            value += c;
        }
    }
    return value;
}

std::optional<std::string> ownExecutable() {
    char buffer[PATH_MAX + 1];
    // readlink writes no terminator, so the string is built from the returned length alone.
    ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) {
        return std::nullopt;
    }
    return std::string(buffer, size_t(n));
}

} // namespace

LoginItem::LoginItem(std::string folder, std::optional<std::string> executable)
    : folder_(std::move(folder)), executable_(std::move(executable)) {}

LoginItem LoginItem::application() {
    return LoginItem(platform::joinPath(platform::folders()->configuration(), "autostart"), ownExecutable());
}

std::optional<std::string> LoginItem::entryText(const std::string& executable) {
    // Only absolute paths get an entry; an empty path fails the same test.
    if (executable.empty() || executable.front() != '/') {
        return std::nullopt;
    }
    for (unsigned char c : executable) {
        // Control characters, newline among them, would split the line-based entry, so any of them
        // refuses the path.
        if (c < 0x20 || c == 0x7f) {
            return std::nullopt;
        }
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tovik Welmo\n"
           "Exec=" +
           execValue(executable) +
           "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::string LoginItem::path() const {
    return platform::joinPath(folder_, kFileName);
}

LoginItemStatus LoginItem::status() const {
    // The same test that `set` applies: without an executable that yields an entry, there is
    // nothing to compare against.
    if (!executable_ || !entryText(*executable_)) {
        return LoginItemStatus::notFound;
    }
    auto text = platform::readFile(path(), kEntryLimit);
    if (!text) {
        return LoginItemStatus::notRegistered;
    }
    std::istringstream lines(*text);
    std::string line;
    bool ours = false;
    while (std::getline(lines, line)) {
        // Either line switches the entry off whatever its Exec line says, even if the matching
        // Exec line came earlier.
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") {
            return LoginItemStatus::notRegistered;
        }
        // Ownership is an exact match with the Exec line this executable would be written with, so
        // an entry for another path reads as not registered.
        if (line == "Exec=" + execValue(*executable_)) {
            ours = true;
        }
    }
    return ours ? LoginItemStatus::enabled : LoginItemStatus::notRegistered;
}

bool LoginItem::set(bool enabled) const {
    if (!enabled) {
        // Disabling counts as done when there is no file to remove.
        return !platform::pathExists(path()) || platform::removePath(path());
    }
    auto text = executable_ ? entryText(*executable_) : std::nullopt;
    // Replaces any entry already there, including one marked hidden or switched off.
    return text && platform::writeFileAtomically(path(), *text, 0644);
}

std::string LoginItem::failureText(bool enabled) const {
    if (!enabled) {
        return localized("Запуск при входе не выключен: не удалось удалить ") + path();
    }
    if (!executable_ || !entryText(*executable_)) {
        return localized("Запуск при входе не включён: не удалось узнать, где лежит программа");
    }
    return localized("Запуск при входе не включён: не удалось записать ") + path();
}

} // namespace welmo
