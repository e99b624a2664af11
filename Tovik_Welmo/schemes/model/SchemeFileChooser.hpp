#pragma once
// The owner's choice of a scheme file to read or of a place to write one: the desktop's file
// dialogs in the application, a stand-in in tests.

#include <optional>
#include <string>

namespace welmo {

class SchemeFileChooser {
  public:
    virtual ~SchemeFileChooser() = default;
    // One existing file, any type; nothing when the owner cancels.
    virtual std::optional<std::string> openSchemeFile(const std::string& message) = 0;
    // Where to write, starting from the suggested file name; nothing when the owner cancels.
    virtual std::optional<std::string> saveSchemeFile(const std::string& suggestedName) = 0;
};

// What the open dialog tells the owner.
std::string schemeFileMessage();

} // namespace welmo
