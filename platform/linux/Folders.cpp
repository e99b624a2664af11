/*
 * Finds the user's home folder and the XDG base folders. Each XDG folder comes from its variable
 * when that holds an absolute path, otherwise from home plus the standard suffix. Home comes from
 * HOME, then from the password entry, then falls back to "/". Trailing slashes are stripped, and a
 * home of "/" is dropped before appending, so the cache folder is "/.cache" rather than
 * "//.cache".
 */
#include "platform/Folders.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace welmo::platform {

namespace {

std::string envPath(const char* name) {
    const char* v = std::getenv(name);
    // Relative values are invalid by the XDG rules and are ignored.
    if (v && v[0] == '/') {
        return v;
    }
    return {};
}

class LinuxFolders final : public Folders {
  public:
    std::string home() const override {
        if (auto h = envPath("HOME"); !h.empty()) {
            return stripSlash(h);
        }
        // The password entry is looked up by the real uid, not the effective one.
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
            return stripSlash(pw->pw_dir);
        }
        return "/";
    }
    std::string applicationSupport() const override { return xdg("XDG_DATA_HOME", "/.local/share"); }
    std::string caches() const override { return xdg("XDG_CACHE_HOME", "/.cache"); }
    std::string configuration() const override { return xdg("XDG_CONFIG_HOME", "/.config"); }
    std::string logs() const override { return xdg("XDG_STATE_HOME", "/.local/state"); }
    std::string runtime() const override {
        auto v = envPath("XDG_RUNTIME_DIR");
        // When the variable is unset there is no fallback, and the result is empty.
        return v.empty() ? v : stripSlash(v);
    }

  private:
    static std::string stripSlash(std::string p) {
        // "/home/u//" becomes "/home/u", while "/" itself is kept.
        while (p.size() > 1 && p.back() == '/') {
            p.pop_back();
        }
        return p;
    }
    std::string xdg(const char* var, const char* fallback) const {
        if (auto v = envPath(var); !v.empty()) {
            return stripSlash(v);
        }
        std::string h = home();
        // With HOME=/home/u and no XDG_CACHE_HOME set, caches() gives "/home/u/.cache".
        return (h == "/" ? "" : h) + fallback;
    }
};

} // namespace

// This base version ignores XDG_STATE_HOME; LinuxFolders replaces it with one that reads the
// variable.
std::string Folders::logs() const {
    std::string h = home();
    return (h == "/" ? "" : h) + "/.local/state";
}

std::string Folders::trash() const {
    // With the defaults on Linux this is "/home/u/.local/share/Trash".
    return applicationSupport() + "/Trash";
}

std::shared_ptr<const Folders> makeLinuxFolders() {
    return std::make_shared<LinuxFolders>();
}

Slot<const Folders>& foldersSlot() {
    static auto& slot = *new Slot<const Folders>([] { return makeLinuxFolders(); });
    return slot;
}

} // namespace welmo::platform
