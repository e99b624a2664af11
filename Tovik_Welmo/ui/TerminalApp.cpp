#include "Tovik_Welmo/ui/TerminalApp.hpp"

#include "Tovik_Welmo/model/TerminalApplication.hpp"
#include "Tovik_Welmo/ui/AppearanceWatch.hpp"
#include "Tovik_Welmo/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/ui/TerminalWindowController.hpp"
#include "platform/KeyboardGrab.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

namespace welmo {

namespace {

std::weak_ptr<Terminals> gShared;

class QtTerminalWindows final : public TerminalWindowFactory {
  public:
    explicit QtTerminalWindows(std::shared_ptr<TerminalSecureInput> secureInput)
        : secureInput_(std::move(secureInput)) {}
    void setTerminals(std::weak_ptr<Terminals> terminals) { terminals_ = std::move(terminals); }

    TerminalWindowSide* makeWindow(bool hotkey) override {
        auto* window = new TerminalWindowController(terminals_, hotkey);
        window->setSecureInput(secureInput_);
        return window;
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
    std::shared_ptr<TerminalSecureInput> secureInput_;
};

// The keyboard grab over the application's own X connection; none elsewhere (Wayland, offscreen).
std::shared_ptr<platform::KeyboardGrab> applicationKeyboardGrab() {
    void* connection = nullptr;
    if (QGuiApplication::platformName() == "xcb") {
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            connection = x11->connection();
        }
    }
    return platform::makeX11KeyboardGrab(connection);
}

} // namespace

TerminalApp::TerminalApp(QObject* context, Settings& settings)
    : mainQueue_(context), profiles_(std::make_unique<TerminalProfiles>(settings)),
      secureInput_(std::make_shared<TerminalSecureInput>(settings, applicationKeyboardGrab())) {
    profiles_->isDarkAppearance = AppearanceWatch::isDark;
    auto windows = std::make_shared<QtTerminalWindows>(secureInput_);
    TerminalsEnvironment env = applicationTerminalsEnvironment(mainQueue_, windows, *profiles_);
    env.observeAppearance = [context](std::function<void()> changed) {
        new AppearanceWatch(std::move(changed), context);
    };
    terminals_ = Terminals::make(std::move(env));
    profiles_->openPanes = profiledPanes(terminals_);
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
