#pragma once
// An icon docked into an X tray (the freedesktop system-tray protocol, over XEmbed), on Qt's own X
// connection, drawn with plain image requests. Qt's tray icon paints through its shared-memory
// backing store, which waits on the X server before each repaint; an item whose digits change
// every few seconds pays that round trip each time. This one sends its pixels and never waits.
// It docks again by itself when a tray comes, goes or another takes over.

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <vector>

namespace welmo {

class DockedIcon final : public QObject {
    Q_OBJECT

  public:
    // The icon drawn for a window of `size` device pixels.
    using Drawing = std::function<QImage(QSize size)>;

    explicit DockedIcon(Drawing drawing, QObject* parent = nullptr);
    ~DockedIcon() override;

    // Docks the icon now, or as soon as a tray runs, and keeps it docked while it is shown.
    void show();
    bool isVisible() const { return shown_; }
    // Whether a tray holds the icon now.
    bool isDocked() const { return docked_; }
    // Draws the icon again at once, where it is docked.
    void redraw();

    void setToolTip(const QString& text);
    QString toolTip() const { return toolTip_; }

    // The icon's place on the screen in Qt's pixels, asked of the X server; empty until docked.
    QRect geometry() const;
    // The same in the X server's pixels, for reading what lies behind the icon.
    QRect deviceGeometry() const;
    // A count that grows whenever the tray docks, moves or resizes the icon.
    uint64_t moves() const { return moves_; }
    // Asks the tray for a square slot `side` of Qt's pixels wide; trays that follow their icons'
    // size grant it.
    void askForSquare(int side);
    // The X window; 0 while there is none.
    uint32_t window() const { return window_; }

    // The X windows of every icon docked now.
    static std::vector<uint32_t> dockedWindows();

  signals:
    // A click of the first button, at the pointer's place in Qt's pixels.
    void activated(QPoint at);
    // A click of the third button.
    void contextMenuRequested(QPoint at);

  private:
    friend class DockedIconEvents;
    bool handle(const void* event);
    void dock();
    void undock();
    // The window was destroyed by another client.
    void windowLost();
    void paint();
    void sizeHints(int side);
    QPoint logical(int x, int y) const;

    Drawing drawing_;
    bool shown_ = false;
    bool docked_ = false;
    // The tray put the window back on the root window.
    bool released_ = false;
    // The icon docked again after losing its window, and no tray has taken it since.
    bool redocked_ = false;
    uint32_t window_ = 0;
    uint32_t manager_ = 0;
    uint32_t colormap_ = 0;
    bool argb_ = false;
    uint8_t depth_ = 0;
    QSize size_;
    int wanted_ = 0;
    uint64_t moves_ = 0;
    // Where the visual has no alpha: the icon goes into a pixmap of its own, composed over the
    // tray's background by the X server.
    uint32_t gc_ = 0;
    uint32_t pixmap_ = 0;
    uint32_t pixmapPicture_ = 0;
    uint32_t windowPicture_ = 0;
    QSize pixmapSize_;
    QString toolTip_;
    QTimer toolTipTimer_;
    QPoint pointer_;
};

} // namespace welmo
