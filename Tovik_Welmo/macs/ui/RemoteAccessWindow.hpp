#pragma once
// The remote-access window: the switch, the pairing panel with its QR code, code and copyable link,
// and the paired devices with their revoke buttons, 460 by 560 points, not resizable; on a screen
// with less room it is shorter and its content scrolls. It is built once and kept: closing only
// hides it, and its state comes back at the next show.

#include "Tovik_Welmo/macs/model/RemoteAccessModel.hpp"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

class QScrollArea;

namespace welmo {

// The pairing link's QR code, each module 8 pixels, no smoothing.
class QRCodeView final : public QWidget {
  public:
    QRCodeView(const std::string& text, int side, QWidget* parent = nullptr);
    // The code as drawn, 8 pixels a module, with its quiet zone.
    static QImage image(const std::string& text);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QImage image_;
};

class RemoteAccessView final : public QWidget {
  public:
    explicit RemoteAccessView(RemoteAccessServices services, QWidget* parent = nullptr);

    RemoteAccessModel& model() { return model_; }
    // Builds the content again from the state.
    void rebuild();
    // The 3-second refresh, also callable by tests.
    void tick();

    // 460 by 560, larger where a larger desktop font needs it; shorter where the screen is.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    RemoteAccessModel model_;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QTimer timer_;
};

class RemoteAccessWindow final {
  public:
    explicit RemoteAccessWindow(std::function<RemoteAccessServices()> services);
    ~RemoteAccessWindow();
    void show();
    QWidget* window() const { return window_; }
    RemoteAccessView* view() const { return view_; }

  private:
    std::function<RemoteAccessServices()> services_;
    QPointer<QWidget> window_;
    QPointer<RemoteAccessView> view_;
};

} // namespace welmo
