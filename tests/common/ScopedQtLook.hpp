#pragma once
// The Qt application's palette and font as a test found them, put back when the test ends, however
// it ends, so the next test of the same process draws with the same look.

#include <QApplication>
#include <QFont>
#include <QPalette>

namespace welmo::test_common {

class ScopedQtLook {
  public:
    ScopedQtLook() : palette_(QApplication::palette()), font_(QApplication::font()) {}
    ~ScopedQtLook() {
        QApplication::setPalette(palette_);
        QApplication::setFont(font_);
    }
    ScopedQtLook(const ScopedQtLook&) = delete;
    ScopedQtLook& operator=(const ScopedQtLook&) = delete;

  private:
    QPalette palette_;
    QFont font_;
};

} // namespace welmo::test_common
