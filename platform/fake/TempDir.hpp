#pragma once

#include <string>

namespace welmo::platform::fake {

// A fresh folder under $TMPDIR (or `base`), removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    explicit TempDir(const std::string& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

} // namespace welmo::platform::fake
