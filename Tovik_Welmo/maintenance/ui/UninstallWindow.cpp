#include "Tovik_Welmo/maintenance/ui/UninstallWindow.hpp"

#include "Tovik_Welmo/common/ui/BringForward.hpp"
#include "Tovik_Welmo/common/ui/KeptSize.hpp"
#include "Tovik_Welmo/common/ui/OwnFloat.hpp"
#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/common/ui/ScreenFit.hpp"
#include "Tovik_Welmo/maintenance/model/UninstallWindowTexts.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallView.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

namespace welmo {

namespace {

// Grown where the content needs more room, as far as the screen has it (a short screen scrolls the
// rest); the size the owner gave the window is kept otherwise.
void growToContent(QWidget& frame) {
    if (auto* layout = frame.layout()) {
        layout->activate();
    }
    growWithin(frame, frame.sizeHint());
}

} // namespace

// The window: it tells its owner when it closes.
class UninstallWindow::Frame final : public QWidget {
  public:
    explicit Frame(UninstallWindow& owner)
        : QWidget(nullptr,
                  Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
          owner_(owner) {
        floatOverOwnWindows(*this);
        // Escape closes it as its close button does; the removal question is a window of its own,
        // where Escape answers the question.
        connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
                &QWidget::close);
    }

  protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (event->isAccepted()) {
            owner_.closed();
        }
    }

  private:
    UninstallWindow& owner_;
};

UninstallWindow::UninstallWindow(UninstallServices services, Settings& settings, Executor& mainQueue)
    : model_(std::move(services), settings, mainQueue) {}

UninstallWindow::~UninstallWindow() {
    model_.onChange = nullptr;
    terminating_ = true;
    frame_.reset();
}

bool UninstallWindow::visible() const {
    return frame_ && frame_->isVisible();
}

void UninstallWindow::closed() {
    if (!terminating_) {
        model_.declinePending();
    }
}

void UninstallWindow::show(const std::optional<UninstallSuggestion>& suggestion,
                           const std::optional<std::string>& path, bool offerRemaining) {
    if (!frame_) {
        frame_ = std::make_unique<Frame>(*this);
        frame_->setObjectName("uninstallWindow");
        frame_->setWindowTitle(qtext(UninstallWindowTexts::windowTitle()));
        auto* layout = stack(frame_.get(), 0);
        // At least as big as its content (560 points wide at the default font); the owner can make
        // it larger, and the list of programs takes the room.
        layout->setSizeConstraint(QLayout::SetMinimumSize);
        view_ = new UninstallView(model_, [frame = QPointer<QWidget>(frame_.get())] {
            if (frame) {
                frame->close();
            }
        });
        layout->addWidget(view_);
        model_.onChange = [frame = QPointer<QWidget>(frame_.get())] {
            if (frame) {
                growToContent(*frame);
            }
        };
        rememberSize(frame_.get(), "uninstall");
    }
    model_.prepare(suggestion, path, offerRemaining);
    growToContent(*frame_);
    openWithin(*frame_, Opening::centred);
    bringForward(*frame_, view_->searchField());
}

} // namespace welmo
