#pragma once
// The application's appearance, light or dark, as the desktop's palette gives it: whether it is
// dark now, and a watch that tells of each change between the two. Palette changes that keep the
// appearance (another accent colour) are not reported.

#include <QObject>
#include <functional>

namespace welmo {

class AppearanceWatch final : public QObject {
  public:
    // Dark while the application palette's window colour is dark.
    static bool isDark();

    // Watches the application until this goes; `changed` runs after each switch.
    AppearanceWatch(std::function<void()> changed, QObject* parent = nullptr);
    ~AppearanceWatch() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void()> changed_;
    bool dark_;
};

} // namespace welmo
