/*
 * Wires the terminal model to Qt: TerminalApp builds profiles, secure input, layout keeper and
 * global hotkey from settings, hands a Qt window factory to the shared Terminals, and fills the
 * menus' hooks. QtTerminalWindows puts each new controller in its own TerminalFrame and moves
 * controllers between frames when they join a tab. The hotkey's descriptor is watched by a socket
 * notifier whose presses are posted to the main queue to toggle the hotkey window. A quit filter
 * marks frames as quitting and aboutToQuit tells Terminals it is terminating; the destructor
 * clears the shared stores, hooks and clipboard setting.
 */
#include "Tovik_Welmo/terminal/ui/TerminalApp.hpp"

#include "Tovik_Welmo/schemes/ui/TerminalSchemes.hpp"
#include "Tovik_Welmo/schemes/ui/TerminalSettingsWindow.hpp"
#include "Tovik_Welmo/shell/ui/AppearanceWatch.hpp"
#include "Tovik_Welmo/terminal/model/TerminalApplication.hpp"
#include "Tovik_Welmo/terminal/ui/HostTerminalView.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalFrame.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalMenuActions.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"
#include "core/common/Log.hpp"
#include "platform/KeyboardGrab.hpp"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPalette>
#include <QSocketNotifier>

namespace welmo {

namespace {

// Opens, joins and alerts for terminal windows with Qt widgets.
class QtTerminalWindows final : public TerminalWindowFactory {
  public:
    explicit QtTerminalWindows(std::shared_ptr<TerminalSecureInput> secureInput)
        : secureInput_(std::move(secureInput)) {}
    // Set after Terminals::make, which is given this factory first; held weakly.
    void setTerminals(std::weak_ptr<Terminals> terminals) { terminals_ = std::move(terminals); }

    TerminalWindowSide* makeWindow(bool hotkey) override {
        auto* window = new TerminalWindowController(terminals_, hotkey);
        window->setSecureInput(secureInput_);
        (new TerminalFrame(hotkey))->addPage(window);
        return window;
    }
    void addTab(TerminalWindowSide& anchor, TerminalWindowSide& window) override {
        auto* a = dynamic_cast<TerminalWindowController*>(&anchor);
        auto* w = dynamic_cast<TerminalWindowController*>(&window);
        TerminalFrame* target = a != nullptr ? TerminalFrame::of(a) : nullptr;
        // Nothing happens unless both are controllers, the anchor sits in a frame that is not the
        // hotkey one, and they differ.
        if (w == nullptr || target == nullptr || target->isHotkey() || a == w) {
            return;
        }
        // The window leaves its own frame (which goes, empty) for the anchor's, right after it.
        if (TerminalFrame* own = TerminalFrame::of(w)) {
            // Already in the anchor's frame: left where it is.
            if (own == target) {
                return;
            }
            own->removePage(w);
        }
        // An anchor at index 2 puts the window at 3.
        target->addPage(w, target->indexOf(a) + 1);
    }
    void alert(const std::string& message, const std::string& informative) override {
        QMessageBox box;
        box.setIcon(QMessageBox::Warning);
        box.setText(QString::fromStdString(message));
        box.setInformativeText(QString::fromStdString(informative));
        // exec blocks in a nested event loop until the box is dismissed.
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
    // Outside xcb the connection stays null and is passed on as such.
    void* connection = nullptr;
    if (QGuiApplication::platformName() == "xcb") {
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            connection = x11->connection();
        }
    }
    return platform::makeX11KeyboardGrab(connection);
}

} // namespace

// The end of the application leaves the terminal's sessions running.
class QuitWatch final : public QObject {
  public:
    explicit QuitWatch(QObject* parent) : QObject(parent) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt closes every window before it ends the loop: the terminal's must not end their sessions.
        if (watched == qApp && event->type() == QEvent::Quit) {
            TerminalFrame::setQuitting(true);
        }
        // Returns false so the Quit event still reaches the application.
        return false;
    }
};

// Order matters: the window factory goes into the environment before Terminals exists, and
// profiles, factory, layout keeper and host keeper are linked to it only after Terminals::make.
TerminalApp::TerminalApp(QObject* context, Settings& settings)
    : context_(context), mainQueue_(context), profiles_(std::make_unique<TerminalProfiles>(settings)),
      secureInput_(std::make_shared<TerminalSecureInput>(settings, applicationKeyboardGrab())),
      layout_(std::make_shared<TerminalLayoutKeeper>(settings,
                                                     [](const std::string& line) { log::warning(line); })),
      hotkey_(std::make_unique<TerminalHotkey>(settings, platform::globalHotkey(),
                                               [](const std::string& line) { log::warning(line); })) {
    profiles_->isDarkAppearance = AppearanceWatch::isDark;
    auto windows = std::make_shared<QtTerminalWindows>(secureInput_);
    TerminalsEnvironment env = applicationTerminalsEnvironment(mainQueue_, windows, *profiles_);
    env.layout = layout_;
    env.observeAppearance = [context](std::function<void()> changed) {
        new AppearanceWatch(std::move(changed), context);
    };
    terminals_ = Terminals::make(std::move(env));
    profiles_->openPanes = profiledPanes(terminals_);
    windows->setTerminals(terminals_);
    layout_->attach(terminals_);
    auto keeperServices = applicationKeeperServices(terminals_, mainQueue_, background_);
    std::weak_ptr<TerminalLayoutKeeper> layout = layout_;
    // Captures the layout keeper weakly, answering false once it is gone.
    keeperServices.layoutHasWindows = [layout] {
        auto l = layout.lock();
        return l && l->hasLayout();
    };
    keeper_ = std::make_unique<TermHostKeeper>(std::move(keeperServices));
    Terminals::setShared(terminals_);
    // The callback re-registers the hotkey through this object, which owns schemes_.
    schemes_ = std::make_unique<TerminalSchemesSetup>(*profiles_, settings, terminals_,
                                                      [this] { registerHotkey(); });
    // Without a QApplication there is no quit filter and no terminating call.
    if (qApp != nullptr) {
        qApp->installEventFilter(new QuitWatch(context));
        std::weak_ptr<Terminals> weak = terminals_;
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, context, [weak] {
            if (auto t = weak.lock()) {
                t->terminating();
            }
        });
    }
    TerminalMenuActions::shared().setStores(profiles_.get(), &settings);
    TerminalMenuActions::install();
    // Reads the setting by reference on each call, false when unset; the destructor removes it.
    HostTerminalView::setClipboardReadSetting(
        [&settings] { return settings.boolean(TerminalExtras::kClipboardReadKey, false); });
    // The menus' and palette's commands for the windows the terminal owns; My Macs is the
    // application's and plugs in there.
    auto& hooks = TerminalMenuActions::shared().hooks();
    hooks.showSettings = [] {
        if (auto* window = TerminalSettingsWindow::shared()) {
            window->show();
        }
    };
    hooks.showSchemes = [] {
        if (auto* window = TerminalSchemeWindow::shared()) {
            window->show(std::nullopt, std::nullopt);
        }
    };
    hooks.chooseScheme = [](const std::string& name) {
        if (auto* actions = SchemeMenuActions::shared()) {
            actions->chooseScheme(name);
        }
    };
    hooks.clearWindowScheme = [] {
        if (auto* actions = SchemeMenuActions::shared()) {
            actions->clearWindowScheme();
        }
    };
    std::weak_ptr<Terminals> weakTerminals = terminals_;
    hooks.toggleHotkeyWindow = [weakTerminals] {
        if (auto t = weakTerminals.lock()) {
            t->toggleHotkeyWindow();
        }
    };
    // The hook shares ownership of the secure input.
    hooks.applySecureInput = [secure = secureInput_](bool on) { secure->set(on); };
}

void TerminalApp::registerHotkey() {
    hotkey_->registerHotkey();
    watchHotkey();
}

// Keeps the notifier while the descriptor is the same; otherwise the old one is deleted and a new
// one made only for a descriptor of 0 or more.
void TerminalApp::watchHotkey() {
    int fd = hotkey_->descriptor();
    if (hotkeyNotifier_ && int(hotkeyNotifier_->socket()) == fd) {
        return;
    }
    delete hotkeyNotifier_.data();
    if (fd < 0) {
        return;
    }
    hotkeyNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, context_);
    std::weak_ptr<Terminals> weak = terminals_;
    QObject::connect(hotkeyNotifier_.data(), &QSocketNotifier::activated, context_, [this, weak] {
        // Each press gathered since the last read posts one toggle, so two presses toggle twice,
        // all stamped with the last press's time.
        int presses = hotkey_->takePresses();
        uint32_t time = hotkey_->lastPressTime();
        for (int i = 0; i < presses; ++i) {
            // Each press toggles once the event that brought it is done.
            mainQueue_.post([weak, time] {
                auto t = weak.lock();
                if (!t) {
                    return;
                }
                t->toggleHotkeyWindow();
                // Shown for the press: the window manager hears of the owner's act, so that it
                // gives the window the keyboard and the next press hides it.
                auto* window = dynamic_cast<TerminalWindowController*>(t->hotkeyController());
                TerminalFrame* frame = window != nullptr ? TerminalFrame::of(window) : nullptr;
                if (frame != nullptr && frame->isVisible()) {
                    frame->takeKeyboardFor(time);
                }
            });
        }
    });
}

// Clears the shared stores, hooks and clipboard setting, whose captures point at settings and
// objects this app owns.
TerminalApp::~TerminalApp() {
    delete hotkeyNotifier_.data();
    TerminalMenuActions::shared().setStores(nullptr, nullptr);
    TerminalMenuActions::shared().hooks() = {};
    HostTerminalView::setClipboardReadSetting(nullptr);
}

// Returns the Terminals registered through Terminals::setShared, as the constructor does.
std::shared_ptr<Terminals> TerminalApp::shared() {
    return Terminals::shared();
}

} // namespace welmo
