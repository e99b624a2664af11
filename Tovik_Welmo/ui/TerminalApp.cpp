#include "Tovik_Welmo/ui/TerminalApp.hpp"

#include "Tovik_Welmo/model/TerminalApplication.hpp"
#include "Tovik_Welmo/ui/TerminalWindowController.hpp"

#include <QMessageBox>

namespace welmo {

namespace {

std::weak_ptr<Terminals> gShared;

class QtTerminalWindows final : public TerminalWindowFactory {
  public:
    void setTerminals(std::weak_ptr<Terminals> terminals) { terminals_ = std::move(terminals); }

    TerminalWindowSide* makeWindow(bool hotkey) override {
        return new TerminalWindowController(terminals_, hotkey);
    }
    void alert(const std::string& message, const std::string& informative) override {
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

} // namespace

TerminalApp::TerminalApp(QObject* context) : mainQueue_(context) {
    auto windows = std::make_shared<QtTerminalWindows>();
    terminals_ = Terminals::make(applicationTerminalsEnvironment(mainQueue_, windows));
    windows->setTerminals(terminals_);
    keeper_ =
        std::make_unique<TermHostKeeper>(applicationKeeperServices(terminals_, mainQueue_, background_));
    gShared = terminals_;
}

TerminalApp::~TerminalApp() = default;

std::shared_ptr<Terminals> TerminalApp::shared() {
    return gShared.lock();
}

} // namespace welmo
