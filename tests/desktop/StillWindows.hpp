#pragma once
// Windows made as the application makes them, over services that touch nothing: the guide over a
// one-page guide in a folder of the test's, the remote-access window with no devices, and the
// terminal settings window over the test's profiles and settings.

#include "Tovik_Welmo/guide/ui/HelpWindow.hpp"
#include "Tovik_Welmo/macs/ui/RemoteAccessWindow.hpp"
#include "Tovik_Welmo/schemes/ui/ProfileStoreSignal.hpp"
#include "Tovik_Welmo/schemes/ui/TerminalSettingsWindow.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace welmo::test_desktop {

inline std::unique_ptr<HelpWindow> stillGuide(const std::string& folder) {
    std::filesystem::create_directories(folder + "/ru");
    std::ofstream(folder + "/ru/guide.html") << "<html><body><h1>Инструкция</h1></body></html>";
    HelpSources sources;
    sources.folder = folder;
    return std::make_unique<HelpWindow>(sources);
}

inline std::unique_ptr<RemoteAccessWindow> stillRemoteAccess() {
    return std::make_unique<RemoteAccessWindow>([] {
        auto s = RemoteAccessServices::identity([] { return true; });
        s.pushDevices = [] { return std::vector<std::string>{}; };
        return s;
    });
}

inline std::unique_ptr<TerminalSettingsWindow> stillTerminalSettings(ProfileStoreSignal& signal,
                                                                     Settings& settings) {
    TerminalSettingsWindow::Services s;
    s.store = &signal;
    s.settings = &settings;
    s.settingsServices.hotkeyChoices = [] { return std::vector<HotkeyChoiceItem>{{"none", "Нет"}}; };
    s.settingsServices.registerHotkey = [] {};
    s.settingsServices.setSecureInput = [](bool) {};
    s.settingsServices.integrationEnabled = [] { return false; };
    s.settingsServices.setIntegrationEnabled = [](bool) {};
    return std::make_unique<TerminalSettingsWindow>(s);
}

} // namespace welmo::test_desktop
