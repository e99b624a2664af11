#pragma once
// The desktop's file manager and address handler: showing the owner an item selected in a window
// of the file manager, and handing an address to the program the desktop opens it with.

#include "platform/Slot.hpp"

#include <memory>
#include <string>

namespace welmo::platform {

class FileManager {
  public:
    virtual ~FileManager() = default;
    // Asks for a file-manager window that shows the item at the absolute path selected, or at
    // least its folder; false when nothing could be asked.
    virtual bool reveal(const std::string& path) const = 0;
    // Whether this desktop has a handler for addresses of the text's kind.
    virtual bool canOpen(const std::string& url) const = 0;
    // Hands the address to its handler; false when that could not be done.
    virtual bool open(const std::string& url) const = 0;
};

// The process-wide file manager: the Linux one unless the application or a test set another.
Slot<const FileManager>& fileManagerSlot();
inline std::shared_ptr<const FileManager> fileManager() {
    return fileManagerSlot().get();
}

// The desktop's opener program (`xdgOpen`, started without a shell in a session of its own and
// reaped): an item is revealed by opening the folder that holds it; only "file", "http" and "https"
// addresses are opened.
std::shared_ptr<const FileManager> makeLinuxFileManager(std::string xdgOpen = "/usr/bin/xdg-open");

// The "file://" address of an absolute path, every byte but the unreserved ones and "/"
// percent-encoded.
std::string fileURL(const std::string& path);

} // namespace welmo::platform
