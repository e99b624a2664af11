#pragma once
// Windows that show lists can be resized, and come back at the size they were closed at: the size
// is kept in the application's settings under the window's name and given back clamped to the
// screen the window opens on, never below what its content needs.

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <optional>
#include <string>

class QWidget;

namespace welmo {

class Settings;

// The settings the sizes are kept in; the application names its own once it has them. Without
// them (a test, a picture tool) windows open at their own size and nothing is kept.
void keepWindowSizesIn(Settings* settings);

// The settings key of a window's size.
std::string keptSizeKey(const std::string& window);
// A kept size as stored, "WIDTHxHEIGHT"; nothing for anything else.
std::optional<QSize> readKeptSize(const std::string& text);
// The size a window opens at: its natural size where none is kept; else the kept one, at least its
// minimum and at most the available area of its screen.
QSize openingSize(const std::optional<QSize>& kept, QSize natural, QSize minimum, const QRect& available);

// Gives the window its kept size now (or its natural size where none is kept) and keeps its size
// each time it is hidden or closed from then on.
void rememberSize(QWidget* window, const std::string& name);

// A window's frame kept under a key of the settings, written as Qt saves a window's geometry and
// read back by its own geometry, so that the window comes back to the very pixels it was closed at,
// at any scale: Qt's own restoring shrinks a window as high as the area, and a place taken for the
// frame's when it is the window's moves the window by its frame each time.
struct KeptFrame {
    QRect geometry; // the window's own, its frame left out; the normal one of a maximised window
    bool maximized = false;
};
// What Qt's QWidget::saveGeometry wrote; nothing for anything else.
std::optional<KeptFrame> readKeptFrame(const QByteArray& saved);
// Puts the window where the frame kept under `key` has it, within the screen it opens on; false,
// and the window left as it is, where nothing (or nothing readable) is kept.
bool restoreFrame(QWidget& window, const Settings& settings, const std::string& key);
void keepFrame(const QWidget& window, Settings& settings, const std::string& key);

} // namespace welmo
