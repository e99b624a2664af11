/*
 * Builds the top-level windows that hold the maintenance pages and the view through which the rest
 * of the application opens them. MaintenanceFrame puts one page in a window, with a hidden tab bar
 * above a page stack. It fits itself to the page before it centres or presents, and it calls
 * onClose after a close that was accepted. The two frame adapters are made by lambdas handed to
 * the controllers. Each builds its page over the controller's model, registers the observer that
 * redraws the page, and writes a raw pointer to the frame into the view's cleanupFrame_ or
 * diskFrame_, while the unique_ptr goes back to the controller. The view forwards open requests to
 * the controllers, and uninstall requests to its stored callback.
 */
#include "Tovik_Welmo/maintenance/ui/MaintenanceWindows.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/ui/BringForward.hpp"
#include "Tovik_Welmo/common/ui/KeptSize.hpp"
#include "Tovik_Welmo/common/ui/OwnFloat.hpp"
#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/common/ui/ScreenFit.hpp"
#include "Tovik_Welmo/maintenance/ui/CleanupView.hpp"
#include "Tovik_Welmo/maintenance/ui/DiskUsageView.hpp"

#include <QCloseEvent>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace welmo {

MaintenanceFrame::MaintenanceFrame(const std::string& title, QWidget* page, Style style)
    : QWidget(nullptr), tabs_(new QTabBar), pages_(new QStackedWidget) {
    // CustomizeWindowHint turns off the platform's default title-bar buttons, so only the hints
    // listed here, plus a minimise button when asked for, appear.
    Qt::WindowFlags flags =
        Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (style.minimizable) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    setWindowFlags(flags);
    if (style.floating) {
        floatOverOwnWindows(*this);
    }
    setWindowTitle(qtext(title));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The window is at least as large as its page and can be made larger.
    column->setSizeConstraint(QLayout::SetMinimumSize);
    tabs_->addTab(qtext(title));
    tabs_->setVisible(false); // shown once a second page is added
    column->addWidget(tabs_);
    // The page is the stack's only entry, and the stack takes it as a child, so the frame owns the
    // page.
    pages_->addWidget(page);
    column->addWidget(pages_);
    if (style.escapeCloses) {
        // A question the page asks is a window of its own: its Escape stays there.
        connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
                &QWidget::close);
    }
}

void MaintenanceFrame::fitContent() {
    // Activating the layout first makes minimumSizeHint describe the page as it is now, not as it
    // was before a pending relayout.
    if (auto* own = layout()) {
        own->activate();
    }
    // Grown where the page needs more room, as far as the screen has it; the size the owner gave it
    // is kept otherwise.
    growWithin(*this, minimumSizeHint());
}

void MaintenanceFrame::centre() {
    // The frame is fitted before centring so that the centred position accounts for any growth.
    fitContent();
    openWithin(*this, Opening::centred);
}

void MaintenanceFrame::present() {
    fitContent();
    bringForward(*this);
}

void MaintenanceFrame::closeEvent(QCloseEvent* event) {
    // The base handler accepts the event; onClose runs only if the event is still accepted and
    // only if a callback is set.
    QWidget::closeEvent(event);
    if (event->isAccepted() && onClose) {
        onClose();
    }
}

namespace {

class CleanupFrame final : public CleanupWindowFrame {
  public:
    // `made` refers to the view's pointer field and is written last, so it points at a fully
    // set-up frame.
    CleanupFrame(CleanupWindowController& controller, MaintenanceFrame*& made) {
        auto* view = new CleanupView(
            controller.model(), [&controller] { controller.closeWindow(); },
            [&controller] { controller.openUninstall(); });
        // Style{true, false, true}: floating above the application's windows, no minimise button,
        // Escape closes.
        frame_ = std::make_unique<MaintenanceFrame>(localized("Освободить место"), view,
                                                    MaintenanceFrame::Style{true, false, true});
        frame_->setObjectName("cleanupWindow");
        rememberSize(frame_.get(), "cleanup");
        // These lambdas hold the controller by reference, so the controller has to outlive the
        // frame and its page.
        frame_->onClose = [&controller] { controller.windowWillClose(); };
        // The cleanup observer takes no argument; every model change rebuilds the whole view.
        controller.model().setObserver([view] { view->rebuild(); });
        made = frame_.get();
    }
    // When centring is asked for, fitContent runs twice, because centre() fits again before it
    // centres.
    void fit(bool centre) override {
        frame_->fitContent();
        if (centre) {
            frame_->centre();
        }
    }
    void bringToFront() override { frame_->present(); }
    void close() override { frame_->close(); }
    bool visible() const override { return frame_->isVisible(); }

  private:
    std::unique_ptr<MaintenanceFrame> frame_;
};

class DiskFrame final : public DiskUsageWindowFrame {
  public:
    DiskFrame(DiskUsageWindowController& controller, MaintenanceFrame*& made) {
        auto* view = new DiskUsageView(controller.model(), [&controller] { controller.closeWindow(); });
        // Style{false, true}: not floating, minimisable, and Escape does not close it.
        frame_ = std::make_unique<MaintenanceFrame>(localized("Что занимает место"), view,
                                                    MaintenanceFrame::Style{false, true});
        frame_->setObjectName("diskUsageWindow");
        rememberSize(frame_.get(), "diskUsage");
        frame_->onClose = [&controller] { controller.windowWillClose(); };
        // The disk observer passes the model's change mask through, so the view can redraw only
        // what changed.
        controller.model().setObserver([view](unsigned changes) { view->refresh(changes); });
        // Centred once, when it is made.
        frame_->centre();
        made = frame_.get();
    }
    void bringToFront() override { frame_->present(); }
    void close() override { frame_->close(); }
    bool visible() const override { return frame_->isVisible(); }

  private:
    std::unique_ptr<MaintenanceFrame> frame_;
};

} // namespace

// cleanupFrame_ and diskFrame_ are declared before cleanup_ and disk_, so they are already null
// when the controllers, which hold the lambdas that write them, are constructed.
MaintenanceWindowsView::MaintenanceWindowsView(
    Scheduler& mainQueue, CleanupServices cleanup, DiskUsageServices disk,
    std::function<void(const std::optional<std::string>&)> openUninstall)
    : openUninstall_(std::move(openUninstall)),
      cleanup_(
          std::move(cleanup), mainQueue,
          [this](CleanupWindowController& c) { return std::make_unique<CleanupFrame>(c, cleanupFrame_); }),
      disk_(std::move(disk), mainQueue,
            [this](DiskUsageWindowController& c) { return std::make_unique<DiskFrame>(c, diskFrame_); }) {
    // The cleanup page's uninstall link opens the uninstall window with no program chosen; going
    // through this view's method makes an empty callback harmless.
    cleanup_.openUninstall = [this] { this->openUninstall(std::nullopt); };
}

void MaintenanceWindowsView::openCleanup(const std::optional<CleanupSuggestion>& request) {
    cleanup_.show(request);
}

void MaintenanceWindowsView::openDiskUsage(const std::optional<std::string>& volumePath) {
    // weak_from_this yields an empty weak pointer unless this view is owned by a std::shared_ptr.
    disk_.show(volumePath, weak_from_this());
}

void MaintenanceWindowsView::openUninstall(const std::optional<std::string>& programPath) {
    // With no callback stored, the request does nothing.
    if (openUninstall_) {
        openUninstall_(programPath);
    }
}

} // namespace welmo
