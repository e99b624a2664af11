#pragma once
// A profile store over in-memory settings with terminal windows of stand-in panes, wired as the
// application wires them: the store re-colours the open panes of a profile it updates.

#include "Tovik_Welmo/schemes/model/TerminalProfiles.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/terminal/TerminalFakes.hpp"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace welmo::test_schemes {

using test_terminal::FakePane;
using test_terminal::FakeWindow;

// The store's view of a stand-in pane.
struct PaneAdapter final : ProfiledPane {
    explicit PaneAdapter(TerminalPane& pane) : pane(pane) {}
    std::optional<std::string> profileID() const override { return pane.profileID; }
    std::optional<std::string> schemeOverride() const override { return pane.schemeOverride; }
    void applyProfile(const TerminalProfile& p, const TerminalScheme& s) override { pane.applyProfile(p, s); }
    TerminalPane& pane;
};

inline TerminalProfile profileNamed(const std::string& name, const std::string& scheme,
                                    std::optional<std::string> light = std::nullopt) {
    TerminalProfile p = TerminalProfile::standard();
    p.id = "ID-" + name;
    p.name = name;
    p.scheme = scheme;
    p.lightScheme = std::move(light);
    return p;
}

struct Rig {
    platform::fake::MemoryUserDefaults defaults;
    Settings settings{defaults};
    std::unique_ptr<TerminalProfiles> store;
    std::vector<std::unique_ptr<FakeWindow>> windows;
    std::vector<std::unique_ptr<PaneAdapter>> adapters;
    bool dark = false;
    platform::fake::TempDir tmp;

    Rig() { reopen(); }

    // A new store over the same settings, as after a restart.
    void reopen() {
        store = std::make_unique<TerminalProfiles>(settings);
        store->isDarkAppearance = [this] { return dark; };
        store->openPanes = [this] {
            adapters.clear();
            std::vector<ProfiledPane*> out;
            for (auto& w : windows) {
                for (TerminalPane* p : w->panes()) {
                    adapters.push_back(std::make_unique<PaneAdapter>(*p));
                    out.push_back(adapters.back().get());
                }
            }
            return out;
        };
    }

    void setProfiles(std::vector<TerminalProfile> profiles) {
        std::string first = profiles.front().id;
        store->setProfiles(std::move(profiles));
        store->setDefaultID(first);
    }

    FakeWindow& window() {
        windows.push_back(std::make_unique<FakeWindow>());
        return *windows.back();
    }

    // A pane of the window showing its profile as the client would bind it.
    FakePane& pane(FakeWindow& w, const std::string& profileID,
                   std::optional<std::string> windowScheme = std::nullopt) {
        FakePane& p = w.add();
        p.schemeOverride = std::move(windowScheme);
        TerminalProfile profile = store->profile(profileID);
        p.applyProfile(profile, store->schemeInForce(profile, p.schemeOverride));
        return p;
    }

    std::string file(const std::string& name, const std::string& bytes) {
        std::string path = tmp / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

// A Ghostty theme whose background is `background`.
inline std::string ghosttyTheme(const std::string& background) {
    std::string s;
    for (int i = 0; i < 16; ++i) {
        s += "palette = " + std::to_string(i) + "=#20304" + std::to_string(i % 10) + "\n";
    }
    return s + "background = #" + background + "\nforeground = #eeeeee\n";
}

} // namespace welmo::test_schemes
