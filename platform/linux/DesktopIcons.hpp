#pragma once
// Icons as the icon theme rules find them: the chosen theme, the themes it inherits breadth first,
// "hicolor", then the pixmaps folders; each theme's index read once.

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace welmo::platform::desktop_files {

// An icon theme's index: its sub-folders with their sizes, and the themes it inherits.
struct IconTheme {
    struct Folder {
        std::string path;
        int size = 0;
        int scale = 1;
        int minSize = 0;
        int maxSize = 0;
        int threshold = 2;
        std::string type = "Threshold";
    };
    std::vector<Folder> folders;
    std::vector<std::string> inherits;
};

class IconThemes {
  public:
    IconThemes(std::string home, std::vector<std::string> dataFolders, std::string chosen)
        : home_(std::move(home)), dataFolders_(std::move(dataFolders)), chosen_(std::move(chosen)) {}

    // The file of the named icon nearest to `size` pixels; one caller at a time.
    std::optional<std::string> find(std::string icon, int size);
    // The indexes are read again at the next find.
    void clear() { themes_.clear(); }

  private:
    const IconTheme* theme(const std::string& name);
    std::vector<std::string> bases() const;
    std::optional<std::string> inTheme(const std::string& themeName, const std::string& icon, int size,
                                       const std::vector<std::string>& bases);

    std::string home_;
    std::vector<std::string> dataFolders_;
    std::string chosen_;
    std::unordered_map<std::string, std::optional<IconTheme>> themes_;
};

// The icon theme the desktop's settings under `config` name: GTK's, else KDE's; empty for none.
std::string configuredIconTheme(const std::string& config);

} // namespace welmo::platform::desktop_files
