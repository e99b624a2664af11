#pragma once
// The menu panel's page where the screen is shorter than the panel: it asks for the page's whole
// height, up to the most it is allowed, and scrolls what that leaves out, the panel's header and
// footer staying in view.

#include <QScrollArea>

namespace welmo {

class PageScroll final : public QScrollArea {
  public:
    explicit PageScroll(QWidget* page, QWidget* parent = nullptr);
    // The page's whole height at the width it is shown at.
    int pageHeight() const;
    // As high as the page at that width: the panel measures it as it measures its wrapped texts.
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // The least it is made: a few lines of the page.
    int leastHeight() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace welmo
