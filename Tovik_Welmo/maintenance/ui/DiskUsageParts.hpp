#pragma once
// The small pieces the disk-usage window's rows share: the meaning colours in both appearances, the
// few line symbols the panel's table lacks, file and folder icons from the icon theme and the
// desktop entries, labels cut in the middle, and a row that answers double clicks.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/maintenance/model/DiskUsageWindow.hpp"

#include <QIcon>
#include <QLabel>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <string>

namespace welmo {

QColor diskColor(DiskTint tint, const Theme& theme);

// A line symbol by name: "lock", "magnifyingglass", "trash", "clock.arrow.circlepath", and the
// names the panel's symbols know.
QPixmap diskSymbol(const std::string& name, int side, const QColor& color, qreal ratio);
QLabel* diskSymbolLabel(const std::string& name, int side, const QColor& color);
QToolButton* diskSymbolButton(const std::string& name, int side, const QColor& color,
                              const std::string& tooltip);

// The icon of the item at the path: an application's own icon from its desktop entry, else the
// icon theme's for the file's type; the computer for the system part.
QIcon pathIcon(const std::string& path, bool computer = false);
QLabel* iconLabel(const std::string& path, int side, bool computer = false);

// A label kept on one line, cut in the middle to fit the width it is given.
class ElidedLabel final : public QLabel {
  public:
    ElidedLabel(const std::string& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    const QString& fullText() const { return full_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void elide();
    QString full_;
};

// A row whose whole rectangle takes a double click.
class ClickableRow final : public QWidget {
  public:
    explicit ClickableRow(std::function<void()> doubleClicked, QWidget* parent = nullptr);

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    std::function<void()> doubleClicked_;
};

// A capsule of a given width in a track, the folder browser's share of the current folder.
class ShareBar final : public QWidget {
  public:
    ShareBar(double width, QColor fill, QColor track, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    double width_;
    QColor fill_;
    QColor track_;
};

// A small turning indicator.
class Spinner final : public QWidget {
  public:
    explicit Spinner(QColor color, int side = 14, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent*) override;
    void timerEvent(QTimerEvent*) override;

  private:
    QColor color_;
    int step_ = 0;
};

} // namespace welmo
