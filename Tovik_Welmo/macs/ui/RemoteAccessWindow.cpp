/*
 * Builds the remote-access window around a RemoteAccessModel: RemoteAccessView rebuilds all its
 * content from the model on a timer tick that reports a change, on a palette change, and after
 * each button acts on the model. The content is a switch with the title, optional host-error and
 * relay-refused notices, and, while enabled, either the pairing panel with its QR code, copy
 * button, code, expiry and cancel, or a start button, then the device rows with revoke buttons.
 * QRCodeView renders a text into a black-and-white image. RemoteAccessWindow builds its frame at a
 * show when none exists and deletes it in its destructor.
 */
#include "Tovik_Welmo/macs/ui/RemoteAccessWindow.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/ui/BringForward.hpp"
#include "Tovik_Welmo/common/ui/KeptSize.hpp"
#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/common/ui/ScreenFit.hpp"
#include "Tovik_Welmo/macs/ui/MacViews.hpp"

#include <QAbstractButton>
#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace welmo {

namespace {

// Pixels per QR module in the rendered image, and the white border in modules on each side.
// Example: a 25-module code gives (25 + 2 * 4) * 8 = 264 pixels a side.
constexpr int kModule = 8;
constexpr int kQuietModules = 4;

// A 1-pixel line: autoFillBackground makes the palette's Window colour paint it, a faint white on
// dark themes and a faint black on light ones.
QWidget* divider(const Theme& theme) {
    auto* line = new QWidget;
    line->setObjectName("divider");
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, theme.dark ? QColor(255, 255, 255, 38) : QColor(0, 0, 0, 30));
    line->setPalette(p);
    return line;
}

// A switch drawn as a capsule with a knob, on in the accent colour.
class SwitchButton final : public QAbstractButton {
  public:
    // Checkable, so each click flips the state and emits toggled.
    explicit SwitchButton(const Theme& theme) : theme_(theme) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override { return {38, 22}; }

  protected:
    // The 36x20 track sits 1 pixel inside the 38x22 widget; a radius of 10, half its height, makes
    // it a capsule. The 16-pixel knob is inset 2: track.right() is 37, so on it starts at 19 and
    // ends at 35, off it starts at 3.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QRectF track(1, 1, 36, 20);
        p.setPen(Qt::NoPen);
        p.setBrush(isChecked() ? theme_.color(Tint::accent)
                               : (theme_.dark ? QColor(255, 255, 255, 50) : QColor(0, 0, 0, 40)));
        p.drawRoundedRect(track, 10, 10);
        p.setBrush(Qt::white);
        qreal x = isChecked() ? track.right() - 18 : track.left() + 2;
        p.drawEllipse(QRectF(x, track.top() + 2, 16, 16));
    }

  private:
    Theme theme_;
};

} // namespace

// A zero-size code gives a null image, which paintEvent then skips. Each dark module is filled as
// a kModule square offset by the quiet border.
QImage QRCodeView::image(const std::string& text) {
    auto qr = qrCode(text);
    if (qr.size == 0) {
        return {};
    }
    int side = (qr.size + 2 * kQuietModules) * kModule;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    for (int y = 0; y < qr.size; ++y) {
        for (int x = 0; x < qr.size; ++x) {
            if (qr.at(x, y)) {
                p.fillRect((x + kQuietModules) * kModule, (y + kQuietModules) * kModule, kModule, kModule,
                           Qt::black);
            }
        }
    }
    return image;
}

// The image is rendered once, at its natural size, and scaled into the fixed square on paint; a
// 180-pixel view shows a 264-pixel image scaled down.
QRCodeView::QRCodeView(const std::string& text, int side, QWidget* parent)
    : QWidget(parent), image_(image(text)) {
    setObjectName("qrCode");
    setFixedSize(side, side);
}

void QRCodeView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) {
        return;
    }
    QPainter p(this);
    // Modules stay sharp squares: no interpolation when the code is scaled into its frame.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QRectF(rect()), image_);
}

// QTimer reads the interval in milliseconds; a precise timer keeps ticks close to that period. The
// first rebuild fills the scroll area.
RemoteAccessView::RemoteAccessView(RemoteAccessServices services, QWidget* parent)
    : QWidget(parent), model_(std::move(services)) {
    setObjectName("remoteAccess");
    roomyButtons(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The content scrolls only where the screen is shorter than it.
    scroll_ = new QScrollArea;
    scroll_->setObjectName("remoteAccessScroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll_);
    timer_.setInterval(int(RemoteAccessModel::tickPeriod.count()));
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start();
    rebuild();
}

// The content's least size, but never below 460x560.
QSize RemoteAccessView::sizeHint() const {
    const QSize content = content_ ? content_->minimumSizeHint() : QSize();
    return content.expandedTo(QSize(460, 560));
}

// Example: content wanting 460x700 on a screen with 600 of room gives 460 plus the scroll bar's
// width by 600.
QSize RemoteAccessView::minimumSizeHint() const {
    const QSize wanted = sizeHint();
    const int room = roomFor(*this).height();
    if (wanted.height() <= room) {
        return wanted;
    }
    // Shorter, its content scrolling beside a scroll bar that takes no room from it.
    return {wanted.width() + style()->pixelMetric(QStyle::PM_ScrollBarExtent), room};
}

// The model reports whether anything shown changed; only then is the content rebuilt.
void RemoteAccessView::tick() {
    if (model_.tick()) {
        rebuild();
    }
}

// Rebuilt only once content exists, since the theme's colours are baked into it.
void RemoteAccessView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && content_) {
        rebuild();
    }
}

// takeWidget detaches the old content so setWidget does not delete it at once; it is hidden and
// deleted later instead.
void RemoteAccessView::rebuild() {
    Theme theme = Theme::of(palette());
    if (content_) {
        scroll_->takeWidget();
        content_->hide();
        content_->deleteLater();
    }
    content_ = new QWidget;
    auto* column = stack(content_, 12);
    column->setContentsMargins(16, 16, 16, 16);

    // The switch and its label.
    auto* head = new QWidget;
    auto* headLine = new QHBoxLayout(head);
    headLine->setContentsMargins(0, 0, 0, 0);
    auto* labels = new QWidget;
    auto* labelColumn = stack(labels, 2);
    labelColumn->addWidget(
        styledLabel(RemoteAccessModel::title(), theme, TextStyle::headline, theme.primary));
    labelColumn->addWidget(styledLabel(RemoteAccessModel::explanation(), theme, TextStyle::caption,
                                       theme.secondary, QFont::Normal, 0));
    headLine->addWidget(labels, 1);
    auto* toggle = new SwitchButton(theme);
    toggle->setObjectName("enabledSwitch");
    toggle->setFixedSize(toggle->sizeHint());
    // Set before the signal is connected, so showing the current state does not call setEnabled.
    toggle->setChecked(model_.enabled());
    headLine->addWidget(toggle, 0, Qt::AlignTop);
    // The rebuild is queued, as in every button handler here, so it runs after this handler
    // returns rather than under the switch it replaces.
    connect(toggle, &QAbstractButton::toggled, this, [this](bool on) {
        model_.setEnabled(on);
        QMetaObject::invokeMethod(
            this, [this] { rebuild(); }, Qt::QueuedConnection);
    });
    column->addWidget(head);

    if (model_.hostError()) {
        auto* error = styledLabel(RemoteAccessModel::hostErrorText(), theme, TextStyle::caption,
                                  theme.color(Tint::orange), QFont::Normal, 0);
        error->setObjectName("hostError");
        column->addWidget(error);
    }

    // The refused notice and the new-ID button appear only while access is enabled.
    if (model_.enabled() && model_.relayRefused()) {
        auto* refused = styledLabel(RemoteAccessModel::relayRefusedText(), theme, TextStyle::caption,
                                    theme.color(Tint::orange), QFont::Normal, 0);
        refused->setObjectName("relayRefused");
        column->addWidget(refused);
        auto* newID = new QPushButton(QString::fromStdString(RemoteAccessModel::newIDButton()));
        newID->setObjectName("newID");
        connect(newID, &QPushButton::clicked, this, [this] {
            model_.takeNewID();
            QMetaObject::invokeMethod(
                this, [this] { rebuild(); }, Qt::QueuedConnection);
        });
        column->addWidget(newID, 0, Qt::AlignLeft);
    }

    if (model_.enabled()) {
        column->addWidget(divider(theme));
        if (model_.pairingShown()) {
            auto* panel = new QWidget;
            panel->setObjectName("pairingPanel");
            // The hint spans the panel above the code: a wrapped text beside the code would be
            // given one line's height by the row.
            auto* panelColumn = stack(panel, 8);
            panelColumn->addWidget(styledLabel(RemoteAccessModel::scanHint(), theme, TextStyle::callout,
                                               theme.primary, QFont::Normal, 0));
            auto* codeRow = new QWidget;
            panelColumn->addWidget(codeRow);
            auto* line = new QHBoxLayout(codeRow);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(14);
            // The code of the link text, in a 180-pixel square, top-aligned beside the column of
            // controls.
            line->addWidget(new QRCodeView(model_.linkText(), 180), 0, Qt::AlignTop);
            auto* side = new QWidget;
            auto* sideColumn = stack(side, 6);
            auto* copy = new QPushButton(QString::fromStdString(RemoteAccessModel::copyLinkButton()));
            copy->setObjectName("copyLink");
            // The column beside the code is narrow: the long label still fits whole.
            copy->setFont(Theme::font(TextStyle::caption));
            copy->setToolTip(QString::fromStdString(RemoteAccessModel::copyLinkHelp()));
            connect(copy, &QPushButton::clicked, this, [this] {
                // Cleared before being set; no clipboard means the click does nothing.
                if (auto* clipboard = QGuiApplication::clipboard()) {
                    clipboard->clear();
                    clipboard->setText(QString::fromStdString(model_.linkText()));
                }
            });
            sideColumn->addWidget(copy, 0, Qt::AlignLeft);
            auto* code = new QLabel(QString::fromStdString(model_.codeText()));
            code->setObjectName("code");
            // The style hint lets Qt fall back to a fixed-pitch font when no family by that name
            // exists.
            QFont mono("monospace");
            mono.setStyleHint(QFont::Monospace);
            mono.setPixelSize(15);
            code->setFont(mono);
            // Selectable, so the code can be copied by hand as well.
            code->setTextInteractionFlags(Qt::TextSelectableByMouse);
            QPalette ink = code->palette();
            ink.setColor(QPalette::WindowText, theme.primary);
            code->setPalette(ink);
            sideColumn->addWidget(code);
            auto* expires = styledLabel(model_.expiresText(), theme, TextStyle::caption, theme.secondary);
            expires->setObjectName("expires");
            sideColumn->addWidget(expires);
            auto* cancel = new QPushButton(QString::fromStdString(RemoteAccessModel::cancelButton()));
            cancel->setObjectName("cancelPairing");
            connect(cancel, &QPushButton::clicked, this, [this] {
                model_.cancelPairing();
                QMetaObject::invokeMethod(
                    this, [this] { rebuild(); }, Qt::QueuedConnection);
            });
            sideColumn->addWidget(cancel, 0, Qt::AlignLeft);
            sideColumn->addStretch(1);
            line->addWidget(side, 1);
            column->addWidget(panel);
        } else {
            auto* start = new QPushButton(QString::fromStdString(RemoteAccessModel::newPairingButton()));
            start->setObjectName("newPairing");
            connect(start, &QPushButton::clicked, this, [this] {
                model_.startPairing();
                QMetaObject::invokeMethod(
                    this, [this] { rebuild(); }, Qt::QueuedConnection);
            });
            column->addWidget(start, 0, Qt::AlignLeft);
        }
        column->addWidget(divider(theme));
        column->addWidget(
            styledLabel(RemoteAccessModel::devicesHeader(), theme, TextStyle::headline, theme.primary));
        // An empty list shows the no-devices label in place of rows.
        auto rows = model_.rows();
        if (rows.empty()) {
            auto* none =
                styledLabel(RemoteAccessModel::noDevices(), theme, TextStyle::callout, theme.secondary);
            none->setObjectName("noDevices");
            column->addWidget(none);
        }
        for (const auto& row : rows) {
            auto* device = new QWidget;
            device->setObjectName(QString::fromStdString("device:" + row.id));
            auto* line = new QHBoxLayout(device);
            line->setContentsMargins(0, 0, 0, 0);
            line->addWidget(new DeviceSymbol(row.symbol, 22, theme.primary), 0, Qt::AlignVCenter);
            auto* texts = new QWidget;
            auto* textColumn = stack(texts, 0);
            auto* name = elidedLabel(row.name, TextStyle::body, theme.primary);
            name->setObjectName("deviceName");
            textColumn->addWidget(name);
            auto* seen = styledLabel(row.seen, theme, TextStyle::caption, theme.secondary);
            seen->setObjectName("seen");
            textColumn->addWidget(seen);
            line->addWidget(texts, 1);
            if (row.bell) {
                auto* bell = new DeviceSymbol("bell.fill", 14, theme.secondary);
                bell->setToolTip(QString::fromStdString(RemoteAccessModel::bellHelp()));
                line->addWidget(bell, 0, Qt::AlignVCenter);
            }
            auto* revoke = new QPushButton(QString::fromStdString(RemoteAccessModel::revokeButton()));
            revoke->setObjectName("revoke");
            // The id is captured by value, so the handler does not depend on the rows vector,
            // which is gone once rebuild returns.
            connect(revoke, &QPushButton::clicked, this, [this, id = row.id] {
                model_.revoke(id);
                QMetaObject::invokeMethod(
                    this, [this] { rebuild(); }, Qt::QueuedConnection);
            });
            line->addWidget(revoke, 0, Qt::AlignVCenter);
            column->addWidget(device);
        }
    }
    // The stretch pushes the computer's name to the bottom of the column.
    column->addStretch(1);
    auto* mac =
        styledLabel(localized("Компьютер: ") + model_.macName(), theme, TextStyle::caption2, theme.tertiary);
    mac->setObjectName("macName");
    column->addWidget(mac);
    scroll_->setWidget(content_);
    // Never narrower than its content: only a short screen makes it scroll, and only up and down.
    scroll_->setMinimumWidth(minimumSizeHint().width());
    // Tells the layout the hints changed, so the window can take the new content's size.
    updateGeometry();
}

// The factory is called at each build of a view, so every new view gets its own services.
RemoteAccessWindow::RemoteAccessWindow(std::function<RemoteAccessServices()> services)
    : services_(std::move(services)) {}

// The frame owns the view, so deleting it deletes both.
RemoteAccessWindow::~RemoteAccessWindow() {
    if (window_) {
        delete window_.data();
    }
}

void RemoteAccessWindow::show() {
    if (!window_) {
        auto* frame = new QWidget;
        frame->setObjectName("remoteAccessWindow");
        frame->setWindowTitle(QString::fromStdString(RemoteAccessModel::title()));
        // With CustomizeWindowHint only the listed hints apply: a title bar and a close button.
        frame->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                              Qt::CustomizeWindowHint);
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new RemoteAccessView(services_());
        layout->addWidget(view_);
        // Back at the size it was closed at, else as large as its content.
        rememberSize(frame, "remoteAccess");
        openWithin(*frame, Opening::centred);
        window_ = frame;
    }
    bringForward(*window_);
}

} // namespace welmo
