#pragma once
// The desktop widget's window: the widget view on a rounded background, frameless, kept below
// other windows and on every desktop, redrawn whenever the application rewrites "widget.json".
// The file is watched, never polled: its folder (or, until that exists, the nearest folder above
// it) and the file itself, so that the application's atomic renames are seen.

#include "Tovik_Welmo/widget/model/WidgetFile.hpp"
#include "Tovik_Welmo/widget/ui/WidgetView.hpp"

#include <QFileSystemWatcher>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>

namespace welmo {

class WidgetWindow final : public QWidget {
  public:
    using Log = std::function<void(const std::string&)>;
    using Now = std::function<Date()>;

    // `log` gets a line when the widget falls back to its placeholder, saying why, and when it
    // shows a snapshot again.
    WidgetWindow(std::string file, WidgetFamily family, Log log, Now now = Clock::now);

    LoadWidgetView& view() { return *view_; }
    const WidgetFileState& state() const { return state_; }
    // Reads the file now and shows what it holds.
    void reload();
    // What is under watch: the file (when it exists) and its folder or the nearest folder above.
    QStringList watched() const;
    // Places the window at the top-right corner of the available area of its screen, below a
    // dock there (a tray strip).
    void placeOnScreen();
    // Whether the corners are drawn round: only where they can be see-through.
    bool roundedCorners() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void watch();
    void keepOnEveryDesktop();

    std::string file_;
    Log log_;
    Now now_;
    LoadWidgetView* view_;
    WidgetFileState state_;
    bool logged_ = false;
    QFileSystemWatcher watcher_;
    // Coalesces the burst of change signals that one write makes.
    QTimer settle_;
    // Fires when the snapshot on show turns old.
    QTimer stale_;
};

} // namespace welmo
