#include "Tovik_Welmo/maintenance/ui/UpdatesWindow.hpp"

#include "Tovik_Welmo/common/ui/BringForward.hpp"
#include "Tovik_Welmo/common/ui/OwnFloat.hpp"
#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/common/ui/ScreenFit.hpp"
#include "Tovik_Welmo/maintenance/model/UpdatesWindowTexts.hpp"
#include "Tovik_Welmo/maintenance/ui/UpdatesView.hpp"

#include <QLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace welmo {

namespace {

// Grown where the content needs more room, as far as the screen has it; the size the owner gave
// the window is kept otherwise.
void growWithContent(QWidget& frame) {
    if (auto* layout = frame.layout()) {
        layout->activate();
    }
    growWithin(frame, frame.minimumSizeHint());
}

} // namespace

UpdatesWindow::UpdatesWindow(SelfUpdater& updater, UpdatesServices services, Executor& mainQueue)
    : model_(updater, std::move(services), mainQueue) {}

UpdatesWindow::~UpdatesWindow() {
    model_.onChange = nullptr;
    frame_.reset();
}

void UpdatesWindow::show() {
    if (!frame_) {
        frame_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::WindowTitleHint |
                                                        Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
        floatOverOwnWindows(*frame_);
        frame_->setObjectName("updatesWindow");
        frame_->setWindowTitle(qtext(UpdatesWindowTexts::windowTitle()));
        auto* layout = stack(frame_.get(), 0);
        // At least as big as its content; the owner can make it larger.
        layout->setSizeConstraint(QLayout::SetMinimumSize);
        QPointer<QWidget> frame(frame_.get());
        layout->addWidget(new UpdatesView(model_, model_.updater(), [frame] {
            if (frame) {
                frame->close();
            }
        }));
        model_.onChange = [frame] {
            if (frame) {
                growWithContent(*frame);
            }
        };
    }
    model_.startCheck();
    // Each show fits it to its content; the owner may make it larger meanwhile.
    frame_->adjustSize();
    openWithin(*frame_, Opening::centred);
    bringForward(*frame_);
}

} // namespace welmo
