/*
 * Builds the fan block's Qt widgets from fanBlock's data and wires their clicks to the
 * FanController: enable registers, approval opens the approval settings and starts a poll, a
 * preset applies, and unavailable reinstalls. With debug, a ping button also appears.
 * SystemPageState holds what outlives one build: the last ping's answer and the approval poll. It
 * calls redraw when the controller publishes or a ping answers. addFanBlock creates new widgets on
 * each call.
 */
#include "Tovik_Welmo/fan/ui/FanRows.hpp"

#include "Tovik_Welmo/common/ui/PlainTip.hpp"
#include "Tovik_Welmo/fan/model/FanFailureTexts.hpp"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

namespace welmo {

namespace {

// The poll period, in milliseconds, for refreshHelper while the helper waits for approval.
constexpr int kApprovalWatchMs = 2000;

QPushButton* captionButton(const std::string& title, const char* name) {
    auto* button = new QPushButton(qtext(title));
    button->setObjectName(name);
    button->setFont(Theme::font(TextStyle::caption));
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return button;
}

// The controller is captured by reference, so it must outlive the picker's buttons. The fan list
// is copied into each click handler, because the handler outlives this call.
QWidget* presetPicker(const Theme& theme, FanController& fans, const std::vector<FanInfo>& list) {
    auto* picker = new QWidget;
    picker->setObjectName("presetPicker");
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    auto* group = new QButtonGroup(picker);
    for (FanPreset preset : allFanPresets) {
        auto* segment = new QPushButton(qtext(fanPresetLabel(preset)));
        segment->setObjectName(QStringLiteral("preset-") + rawValue(preset));
        segment->setCheckable(true);
        // Only the preset the controller holds when the picker is built is checked and lifted. A
        // click changes the highlight through the controller's publish and a later build.
        segment->setChecked(preset == fans.preset());
        if (preset == fans.preset()) {
            liftChosenSegment(segment, theme);
        }
        segment->setFont(Theme::font(TextStyle::caption));
        group->addButton(segment);
        // The stretch factor 1 gives every segment an equal share of the picker's width.
        segments->addWidget(segment, 1);
        // The picker shows the controller's preset; a choice goes through apply, which publishes it.
        QObject::connect(segment, &QPushButton::clicked, segment,
                         [&fans, preset, list] { fans.apply(preset, list); });
    }
    return picker;
}

} // namespace

SystemPageState::SystemPageState(std::function<void()> redraw, QObject* parent)
    : QObject(parent), redraw_(std::move(redraw)) {
    approvalWatch_.setInterval(kApprovalWatchMs);
    connect(&approvalWatch_, &QTimer::timeout, this, [this] {
        // The timer stops itself once there is no controller to watch or the state has left
        // needsApproval. Otherwise it asks the controller to read the helper's state again on each
        // tick.
        if (!watched_ || watched_->helper().kind != FanController::HelperState::Case::needsApproval) {
            approvalWatch_.stop();
            return;
        }
        watched_->refreshHelper();
    });
}

void SystemPageState::follow(FanController* fans) {
    // Without a controller nothing is observed.
    if (!fans) {
        return;
    }
    fans->observe([self = QPointer<SystemPageState>(this)] {
        // The QPointer turns a change that arrives after this state is destroyed into nothing.
        if (self && self->redraw_) {
            self->redraw_();
        }
    });
}

void SystemPageState::setPingResult(std::string text) {
    pingResult = std::move(text);
    if (redraw_) {
        redraw_();
    }
}

void SystemPageState::ping(FanController& fans) {
    // The reply comes on the connection's thread: it travels to the main thread as a shared box
    // and meets the state there only if the state still exists.
    auto self = std::make_shared<QPointer<SystemPageState>>(this);
    auto proxy = fans.helperProxy([self](std::string error) {
        // Connection errors reach this handler on the main thread, as helperProxy promises.
        if (*self) {
            (*self)->setPingResult(pingErrorText(error));
        }
    });
    // Without a proxy no request is sent and no answer is shown.
    if (!proxy) {
        return;
    }
    proxy->statusWithReply([self](std::string reply) {
        // The reply is queued to the application object so that setPingResult and redraw run on
        // the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, reply = std::move(reply)]() mutable {
                if (*self) {
                    (*self)->setPingResult(fanStatusReplyText(reply));
                }
            },
            Qt::QueuedConnection);
    });
}

void SystemPageState::watchApproval(FanController& fans) {
    watched_ = &fans;
    // A call while the poll runs only switches the controller it watches; the interval is not
    // restarted.
    if (!approvalWatch_.isActive()) {
        approvalWatch_.start();
    }
}

QWidget* iconRowWidget(const Theme& theme, const IconRow& r) {
    auto* w = new QWidget;
    w->setObjectName("iconRow");
    w->setProperty("rowId", qtext(r.id));
    auto* line = new QHBoxLayout(w);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    QFont caption = Theme::font(TextStyle::caption);
    // The symbol sits on the first line of the text, whatever the text wraps to.
    auto* symbol = symbolLabel(r.symbol, 12, theme.secondary);
    symbol->setObjectName("symbol");
    symbol->setProperty("symbol", qtext(r.symbol));
    // Fixing the symbol's height to one caption line and aligning it to the top keeps it beside
    // the first line of wrapped text.
    symbol->setFixedSize(14, QFontMetrics(caption).height());
    symbol->setAlignment(Qt::AlignCenter);
    line->addWidget(symbol, 0, Qt::AlignTop);
    auto* text = styledLabel(r.text, theme, TextStyle::caption, theme.primary, QFont::Normal, 0);
    text->setObjectName("rowText");
    line->addWidget(text, 1, Qt::AlignTop);
    if (!r.tooltip.empty()) {
        w->setToolTip(plainTip(r.tooltip));
    }
    return w;
}

void addFanBlock(QVBoxLayout* column, const Theme& theme, const SensorReport& sensors, FanController* fans,
                 bool debug, SystemPageState& state) {
    // Without a controller a default state, notInstalled, and no message are used. The rows are
    // still drawn, but the check below skips all controls.
    FanController::HelperState helper = fans ? fans->helper() : FanController::HelperState{};
    auto block = fanBlock(sensors, helper, fans ? fans->message() : std::nullopt, debug, state.pingResult,
                          fans && fans->registering());
    for (const auto& row : block.rows) {
        column->addWidget(iconRowWidget(theme, row));
    }
    if (!block.controls || !fans) {
        return;
    }
    const auto& c = *block.controls;
    auto* controls = new QWidget;
    controls->setObjectName("fanControls");
    auto* list = stack(controls, 3);
    using Kind = FanControls::Kind;
    switch (c.kind) {
    case Kind::enable: {
        auto* enable = captionButton(c.button, "enableFans");
        enable->setEnabled(!c.waiting);
        QObject::connect(enable, &QPushButton::clicked, enable, [fans] { fans->registerDaemon(); });
        list->addWidget(enable, 0, Qt::AlignLeft);
        break;
    }
    case Kind::approval: {
        auto* hint = new QWidget;
        hint->setObjectName("approvalHint");
        auto* inner = stack(hint, 4);
        inner->addWidget(styledLabel(c.text, theme, TextStyle::caption, theme.primary, QFont::Normal, 0));
        auto* open = captionButton(c.button, "openApproval");
        QObject::connect(open, &QPushButton::clicked, open, [fans] { fans->openApproval(); });
        inner->addWidget(open, 0, Qt::AlignLeft);
        list->addWidget(hint);
        // Each build that shows the approval hint starts the poll if it is idle. The poll stops
        // itself once approval is given or the state changes.
        state.watchApproval(*fans);
        break;
    }
    case Kind::presets: {
        list->addWidget(presetPicker(theme, *fans, block.fans));
        auto* note = styledLabel(c.note, theme, TextStyle::caption2, theme.secondary, QFont::Normal, 0);
        note->setObjectName("betaNote");
        list->addWidget(note);
        if (c.pingButton) {
            auto* ping = captionButton(*c.pingButton, "pingHelper");
            // The page state is captured by reference and must outlive the button.
            QObject::connect(ping, &QPushButton::clicked, ping, [fans, &state] { state.ping(*fans); });
            list->addWidget(ping, 0, Qt::AlignLeft);
        }
        if (c.pingResult) {
            auto* result =
                styledLabel(*c.pingResult, theme, TextStyle::caption2, theme.secondary, QFont::Normal, 3);
            result->setObjectName("pingResult");
            list->addWidget(result);
        }
        break;
    }
    case Kind::unavailable: {
        auto* reason = styledLabel(c.text, theme, TextStyle::caption, theme.secondary, QFont::Normal, 0);
        reason->setObjectName("helperReason");
        list->addWidget(reason);
        auto* reinstall = captionButton(c.button, "reinstallHelper");
        reinstall->setEnabled(!c.waiting);
        QObject::connect(reinstall, &QPushButton::clicked, reinstall, [fans] { fans->reinstall(); });
        list->addWidget(reinstall, 0, Qt::AlignLeft);
        break;
    }
    }
    // The message is added under the controls of whichever kind was built.
    if (c.message) {
        auto* message =
            styledLabel(*c.message, theme, TextStyle::caption2, theme.color(Tint::orange), QFont::Normal, 0);
        message->setObjectName("fanMessage");
        list->addWidget(message);
    }
    column->addWidget(controls);
}

} // namespace welmo
