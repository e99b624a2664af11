#pragma once
// The owner's settings in an INI file read and written through QSettings.

#include "platform/UserDefaults.hpp"

#include <memory>
#include <string>

namespace welmo::platform {

class QtUserDefaults final : public UserDefaults {
  public:
    // $XDG_CONFIG_HOME/TovikWelmo/TovikWelmo.conf
    static std::string defaultFile();

    explicit QtUserDefaults(const std::string& file = defaultFile());
    ~QtUserDefaults() override;

    std::optional<std::string> read(const std::string& key) const override;
    void write(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    bool reloadIfChanged() override;
    std::optional<SettingsProblem> problem() const override;
    void onProblem(std::function<void(const SettingsProblem&)> said) override;

    // A file that does not read as settings (a damaged tail, noise) is copied here before the
    // first write replaces it.
    static std::string badCopy(const std::string& file) { return file + ".bad"; }

  private:
    void checkWritten();
    // Writes the settings through and notes what the file then is.
    void sync();
    void note(SettingsProblem problem);
    struct Store;
    std::unique_ptr<Store> store_;
};

} // namespace welmo::platform
