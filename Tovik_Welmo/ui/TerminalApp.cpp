/*
 * Sets up the application's terminal side on Qt: profiles kept in Settings, the Terminals object
 * built with a Qt window factory, the host keeper, the menu actions and the clipboard-read
 * setting. The constructor's order matters. Profiles exist before Terminals is made from them, the
 * window factory learns the Terminals only after it exists, and the keeper is made from it. A weak
 * global lets other code reach the Terminals through TerminalApp::shared() without keeping it
 * alive.
 */
#include "Tovik_Welmo/ui/TerminalApp.hpp"

#include "Tovik_Welmo/model/TerminalApplication.hpp"
#include "Tovik_Welmo/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/ui/TerminalMenuActions.hpp"
#include "Tovik_Welmo/ui/TerminalWindowController.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QPalette>

namespace welmo {

namespace {

// Weak, so shared() returns null once the Terminals is gone.
std::weak_ptr<Terminals> gShared;

class QtTerminalWindows final : public TerminalWindowFactory {
  public:
    void setTerminals(std::weak_ptr<Terminals> terminals) { terminals_ = std::move(terminals); }

    TerminalWindowSide* makeWindow(bool hotkey) override {
        return new TerminalWindowController(terminals_, hotkey);
    }
    void alert(const std::string& message, const std::string& informative) override {
        // exec blocks in a local event loop until the box is dismissed.
        QMessageBox box;
        box.setIcon(QMessageBox::Warning);
        box.setText(QString::fromStdString(message));
        box.setInformativeText(QString::fromStdString(informative));
        box.exec();
    }
    // A desktop without a Dock has nothing to switch: the windows show in its task list as they open.
    void setRegularApplication(bool) override {}

  private:
    std::weak_ptr<Terminals> terminals_;
};

// The store re-colours open panes through this: each pane as the store sees it.
class PaneInStore final : public ProfiledPane {
  public:
    explicit PaneInStore(HostTerminalView& view) : view_(view) {}
    std::optional<std::string> profileID() const override { return view_.profileID; }
    std::optional<std::string> schemeOverride() const override { return view_.schemeOverride; }
    void applyProfile(const TerminalProfile& profile, const TerminalScheme& scheme) override {
        view_.applyProfile(profile, scheme);
    }

  private:
    HostTerminalView& view_;
};

} // namespace

TerminalApp::TerminalApp(QObject* context, Settings& settings)
    : mainQueue_(context), profiles_(std::make_unique<TerminalProfiles>(settings)) {
    profiles_->isDarkAppearance = [] {
        // Appearance counts as dark when the palette's window colour has a lightness below 128 out
        // of 255.
        return QApplication::palette().color(QPalette::Window).lightness() < 128;
    };
    // The adapters are shared with the lambda so they outlive each call. Each call clears them, so
    // the pointers from one openPanes call hold only until the next.
    auto adapters = std::make_shared<std::vector<std::unique_ptr<PaneInStore>>>();
    profiles_->openPanes = [this, adapters] {
        adapters->clear();
        std::vector<ProfiledPane*> out;
        for (TerminalPane* pane : Terminals::allPanes(terminals_->controllers())) {
            // Every pane is taken to be a HostTerminalView.
            adapters->push_back(std::make_unique<PaneInStore>(*static_cast<HostTerminalView*>(pane)));
            out.push_back(adapters->back().get());
        }
        return out;
    };
    auto windows = std::make_shared<QtTerminalWindows>();
    terminals_ = Terminals::make(applicationTerminalsEnvironment(mainQueue_, windows, *profiles_));
    windows->setTerminals(terminals_);
    keeper_ =
        std::make_unique<TermHostKeeper>(applicationKeeperServices(terminals_, mainQueue_, background_));
    gShared = terminals_;
    TerminalMenuActions::shared().setStores(profiles_.get(), &settings);
    TerminalMenuActions::install();
    // The setting is read on each call and defaults to false; the lambda holds settings by
    // reference until the destructor removes it.
    HostTerminalView::setClipboardReadSetting(
        [&settings] { return settings.boolean(TerminalExtras::kClipboardReadKey, false); });
}

TerminalApp::~TerminalApp() {
    // The menu actions and the clipboard setting are static, so they are cut loose here before
    // profiles_ and the settings go away.
    TerminalMenuActions::shared().setStores(nullptr, nullptr);
    HostTerminalView::setClipboardReadSetting(nullptr);
}

std::shared_ptr<Terminals> TerminalApp::shared() {
    return gShared.lock();
}

} // namespace welmo
