/*
 * Remembers window sizes and frames in Settings. rememberSize reads a "WIDTHxHEIGHT" text under
 * keptSizeKey, fits it with openingSize and installs a SizeKeeper, which writes the size back
 * whenever the window hides or closes. keepFrame and restoreFrame store and replay saveGeometry
 * data as base64. The Settings pointer is process-wide and set by keepWindowSizesIn; while it is
 * null, sizes are neither read nor written.
 */
#include "Tovik_Welmo/common/ui/KeptSize.hpp"

#include "Tovik_Welmo/common/ui/ScreenFit.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"

#include <QDataStream>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <charconv>
#include <string_view>

namespace welmo {

namespace {

Settings*& keptIn() {
    static Settings* settings = nullptr;
    return settings;
}

// Writes the window's size whenever it goes out of sight: closed, hidden, or taken down with the
// application.
class SizeKeeper final : public QObject {
  public:
    // Parented to the window, so it is deleted with it; the QPointer makes keep do nothing once
    // the window is destroyed.
    SizeKeeper(QWidget* window, std::string key) : QObject(window), window_(window), key_(std::move(key)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && (event->type() == QEvent::Hide || event->type() == QEvent::Close)) {
            keep();
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    void keep() {
        Settings* settings = keptIn();
        // Minimised and maximised sizes are not written, so the stored size stays the last normal
        // one.
        if (settings == nullptr || !window_ || window_->isMinimized() || window_->isMaximized()) {
            return;
        }
        const QSize size = window_->size();
        settings->setText(key_, std::to_string(size.width()) + "x" + std::to_string(size.height()));
    }

    QPointer<QWidget> window_;
    std::string key_;
};

} // namespace

void keepWindowSizesIn(Settings* settings) {
    keptIn() = settings;
}

std::string keptSizeKey(const std::string& window) {
    return "windowSize." + window;
}

std::optional<QSize> readKeptSize(const std::string& text) {
    // Digits only, read without wrapping: a number too large for an int is no size at all.
    auto number = [](std::string_view digits) -> std::optional<int> {
        int value = 0;
        // The first character must be a digit, which rules out a minus sign that from_chars would
        // accept for an int. "800x600" gives 800 by 600, while "800x600x2" fails because its
        // height text does not end after the digits.
        if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
            return std::nullopt;
        }
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Only sizes from 1 to 100000 pass; zero, leftovers after the digits and overflow all
        // fail.
        if (error != std::errc() || end != digits.data() + digits.size() || value <= 0 || value > 100000) {
            return std::nullopt;
        }
        return value;
    };
    const auto x = text.find('x');
    if (x == std::string::npos) {
        return std::nullopt;
    }
    const auto width = number(std::string_view(text).substr(0, x));
    const auto height = number(std::string_view(text).substr(x + 1));
    if (!width || !height) {
        return std::nullopt;
    }
    return QSize(*width, *height);
}

QSize openingSize(const std::optional<QSize>& kept, QSize natural, QSize minimum, const QRect& available) {
    if (!kept) {
        // Without a kept size, the natural size is not bounded by the screen.
        return natural.expandedTo(minimum);
    }
    // A kept size may be from a larger screen: the screen wins over it, since a window larger than
    // the screen cannot be used at all.
    QSize size = kept->expandedTo(minimum);
    // A kept 3000x2000 with a 400x300 minimum in a 1920x1040 area gives 1920x1040; an empty area
    // leaves the size unbounded.
    return available.isEmpty() ? size : size.boundedTo(available.size());
}

void rememberSize(QWidget* window, const std::string& name) {
    const std::string key = keptSizeKey(name);
    std::optional<QSize> kept;
    if (Settings* settings = keptIn()) {
        if (auto text = settings->text(key)) {
            kept = readKeptSize(*text);
        }
    }
    // The size the window was given, else the one its content asks for.
    const QSize natural = window->testAttribute(Qt::WA_Resized) ? window->size() : window->sizeHint();
    window->resize(openingSize(kept, natural, window->minimumSizeHint().expandedTo(window->minimumSize()),
                               availableArea(*window)));
    window->installEventFilter(new SizeKeeper(window, key));
}

std::optional<KeptFrame> readKeptFrame(const QByteArray& saved) {
    QDataStream in(saved);
    // Fields are read with the Qt 4.0 stream version; screenWidth appears only from major version
    // 2, and the window geometry only from version 3.
    in.setVersion(QDataStream::Qt_4_0);
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    QRect frame;
    QRect normal;
    qint32 screen = 0;
    quint8 maximized = 0;
    quint8 fullScreen = 0;
    qint32 screenWidth = 0;
    QRect geometry;
    in >> magic >> major >> minor >> frame >> normal >> screen >> maximized >> fullScreen;
    if (major >= 2) {
        in >> screenWidth;
    }
    if (major >= 3) {
        in >> geometry;
    }
    // A short or damaged stream, a different magic number or a major version outside 1 to 3 gives
    // nothing.
    if (in.status() != QDataStream::Ok || magic != 0x1D9D0CB || major < 1 || major > 3) {
        return std::nullopt;
    }
    // Before the window's own geometry was written, the normal one was all there was.
    KeptFrame kept{maximized || fullScreen || major < 3 ? normal : geometry, maximized != 0};
    if (!kept.geometry.isValid()) {
        return std::nullopt;
    }
    return kept;
}

bool restoreFrame(QWidget& window, const Settings& settings, const std::string& key) {
    const auto text = settings.text(key);
    const auto kept =
        text ? readKeptFrame(QByteArray::fromBase64(QByteArray::fromStdString(*text))) : std::nullopt;
    if (!kept) {
        return false;
    }
    // The geometry is applied first, and the maximised state is then set on top of it.
    keepWithin(window, kept->geometry, expectedFrame(window));
    if (kept->maximized) {
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
    }
    return true;
}

void keepFrame(const QWidget& window, Settings& settings, const std::string& key) {
    settings.setText(key, window.saveGeometry().toBase64().toStdString());
}

} // namespace welmo
