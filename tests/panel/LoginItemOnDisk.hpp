#pragma once
// The panel's login item on an autostart folder of the test's own, set as the owner's panels set it:
// the status read from the folder, and the owner's words when a change did not take. The folder can
// be made unwritable by putting a file in its place, which holds even for root. And the footer's box
// that switches it.

#include "Tovik_Welmo/shell/model/LoginItem.hpp"
#include "platform/fake/TempDir.hpp"

#include <QCheckBox>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace welmo::test_panel {

struct LoginItemOnDisk : PanelActions {
    platform::fake::TempDir tmp;
    std::string folder = tmp / "autostart";
    LoginItem item{folder, std::string("/opt/tovik-welmo/tovik-welmo")};
    std::optional<std::string> problem;

    LoginItemStatus loginItem() const override { return item.status(); }
    void setLoginItem(bool enabled) override {
        problem = item.set(enabled) ? std::nullopt : std::optional<std::string>(item.failureText(enabled));
    }
    std::optional<std::string> loginItemProblem() const override { return problem; }

    void makeUnwritable() {
        std::filesystem::remove_all(folder);
        std::ofstream(folder) << "";
    }
    void makeWritable() { std::filesystem::remove_all(folder); }
    bool entryExists() const { return std::filesystem::exists(folder + "/" + LoginItem::kFileName); }
};

// The footer's "Запускать при входе" in a panel, or none.
inline QCheckBox* loginBox(const QWidget& panel) {
    for (auto* box : panel.findChildren<QCheckBox*>()) {
        if (box->text() == QStringLiteral("Запускать при входе")) {
            return box;
        }
    }
    return nullptr;
}

} // namespace welmo::test_panel
