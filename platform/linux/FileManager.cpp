/*
 * Shows a file's folder and opens file or web URLs by running an opener program as a detached
 * process; the opener's path is fixed when the manager is made. reveal and open both give up
 * unless this process can execute the opener. open also admits only the file, http and https
 * schemes, compared without regard to case. fileURL builds a file URL by percent-encoding every
 * byte outside letters, digits and -._~/. The shared slot's factory builds the manager with
 * makeLinuxFileManager's default argument.
 */
#include "platform/FileManager.hpp"

#include "platform/Spawn.hpp"

#include <cstdio>
#include <unistd.h>
#include <vector>

namespace welmo::platform {

namespace {

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    // For "/home/u/f.txt" this gives "/home/u"; a file right under the root, or a path with no
    // slash at all, gives "/".
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
    for (auto& c : scheme) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return scheme;
}

class LinuxFileManager final : public FileManager {
  public:
    explicit LinuxFileManager(std::string xdgOpen) : xdgOpen_(std::move(xdgOpen)) {}

    bool reveal(const std::string& path) const override {
        // Only an absolute path: the argument can then never read as one of the opener's options.
        if (path.empty() || path.front() != '/' || ::access(xdgOpen_.c_str(), X_OK) != 0) {
            return false;
        }
        // The opener is given the containing folder, not the file, so the folder itself is what
        // gets shown.
        return spawnDetached({xdgOpen_, folderOf(path)});
    }

    bool canOpen(const std::string& url) const override {
        auto scheme = schemeOf(url);
        return (scheme == "file" || scheme == "http" || scheme == "https") &&
               ::access(xdgOpen_.c_str(), X_OK) == 0;
    }

    bool open(const std::string& url) const override {
        // Going through canOpen applies both the scheme filter and the executable check before
        // anything is spawned.
        return canOpen(url) && spawnDetached({xdgOpen_, url});
    }

  private:
    std::string xdgOpen_;
};

} // namespace

std::string fileURL(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        // Every byte is read as unsigned, so the shifts below always index 0..15 in the table.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            // For example a space (0x20) becomes "%20", and each byte of a multi-byte UTF-8
            // character is encoded on its own.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::shared_ptr<const FileManager> makeLinuxFileManager(std::string xdgOpen) {
    return std::make_shared<LinuxFileManager>(std::move(xdgOpen));
}

Slot<const FileManager>& fileManagerSlot() {
    // The slot is made on the heap and never freed, so no destructor runs for it at exit.
    static auto& slot = *new Slot<const FileManager>([] { return makeLinuxFileManager(); });
    return slot;
}

} // namespace welmo::platform
