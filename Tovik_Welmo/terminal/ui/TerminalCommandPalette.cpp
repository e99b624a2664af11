#include "Tovik_Welmo/terminal/ui/TerminalCommandPalette.hpp"

#include "Tovik_Welmo/schemes/model/TerminalProfiles.hpp"
#include "Tovik_Welmo/terminal/model/TerminalPaletteUsage.hpp"
#include "Tovik_Welmo/terminal/model/Terminals.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalApp.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalMenuActions.hpp"
#include "Tovik_Welmo/terminal/ui/TerminalWindowController.hpp"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <utility>

namespace welmo {

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// One row: the title on the left, the detail dimmed on the right.
QWidget* rowWidget(const PaletteCommand& command, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 6, 14, 6);
    auto* title = new QLabel(qs(command.title), row);
    title->setObjectName("paletteTitle");
    auto* detail = new QLabel(qs(command.detail), row);
    detail->setObjectName("paletteDetail");
    QFont small = detail->font();
    small.setPointSizeF(small.pointSizeF() * 0.92);
    detail->setFont(small);
    detail->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(title);
    layout->addStretch(1);
    layout->addWidget(detail);
    return row;
}

// Runs a command once its window is the active one again, as the window manager gets round to
// it; a window never made active runs it after a while all the same.
class RunWhenActive final : public QObject {
  public:
    RunWhenActive(QWidget* window, std::function<void()> run)
        : QObject(qApp), window_(window), run_(std::move(run)) {
        connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &RunWhenActive::check);
        QTimer::singleShot(0, this, &RunWhenActive::check);
        QTimer::singleShot(kDeadlineMs, this, &RunWhenActive::fire);
    }

  private:
    static constexpr int kDeadlineMs = 2000;

    void check() {
        if (!window_ || window_->isActiveWindow()) {
            fire();
        }
    }
    void fire() {
        if (!run_) {
            return;
        }
        auto run = std::exchange(run_, nullptr);
        deleteLater();
        run();
    }

    QPointer<QWidget> window_;
    std::function<void()> run_;
};

} // namespace

TerminalCommandPalette& TerminalCommandPalette::shared() {
    static auto* palette = new TerminalCommandPalette;
    return *palette;
}

TerminalCommandPalette::TerminalCommandPalette()
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), field_(new QLineEdit(this)),
      list_(new QListWidget(this)), empty_(new QLabel(this)),
      clock_([] { return std::chrono::system_clock::now(); }) {
    setObjectName("commandPalette");
    setWindowTitle(qs(TerminalPaletteState::title()));
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    field_->setObjectName("paletteField");
    field_->setPlaceholderText(qs(TerminalPaletteState::placeholder()));
    field_->setFrame(false);
    QFont big = field_->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    field_->setFont(big);
    field_->setTextMargins(14, 12, 14, 12);
    field_->installEventFilter(this);
    layout->addWidget(field_);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    layout->addWidget(line);

    list_->setObjectName("paletteList");
    list_->setFrameShape(QFrame::NoFrame);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    layout->addWidget(list_, 1);

    empty_->setObjectName("paletteEmpty");
    empty_->setText(qs(TerminalPaletteState::nothingFound()));
    empty_->setForegroundRole(QPalette::PlaceholderText);
    empty_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    empty_->setMargin(16);
    layout->addWidget(empty_, 1);

    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (state_) {
            state_->setQuery(text.toStdString());
            refill();
        }
    });
    // A click runs the row clicked, whichever row is highlighted.
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        int row = list_->row(item);
        if (state_ && row >= 0 && size_t(row) < state_->results().size()) {
            choose(*state_->results()[size_t(row)]);
        }
    });
}

std::vector<PaletteCommand> TerminalCommandPalette::makeCommands(QPointer<TerminalWindowController> target) {
    PaletteSources sources;
    auto& actions = TerminalMenuActions::shared();
    if (TerminalProfiles* profiles = actions.profiles()) {
        for (const auto& p : profiles->profiles()) {
            sources.profiles.push_back({p.id, p.name});
        }
        for (const auto& s : profiles->allSchemes()) {
            sources.schemes.push_back({s.name, s.background});
        }
    }
    if (auto terminals = TerminalApp::shared()) {
        sources.sessions = terminals->sessions();
    }
    // The handler lives as long as the table's commands hold it.
    auto handler = actions.handler(target);
    auto commands = makePaletteCommands(sources, handler);
    for (auto& c : commands) {
        c.run = [run = c.run, handler] { run(); };
    }
    return commands;
}

void TerminalCommandPalette::show(TerminalWindowController* target) {
    if (target == nullptr) {
        target = TerminalMenuActions::currentController();
    }
    // A fresh session list for next time, without starting the host.
    if (auto terminals = TerminalApp::shared(); terminals && terminals->connected()) {
        terminals->listSessions([](const std::vector<TermSessionInfo>&) {});
    }
    showWith(makeCommands(target), target);
}

void TerminalCommandPalette::showWith(std::vector<PaletteCommand> commands,
                                      TerminalWindowController* target) {
    target_ = target;
    std::map<std::string, CommandPalette::Usage> usage;
    if (Settings* settings = TerminalMenuActions::shared().settings()) {
        usage = TerminalPaletteUsage::load(*settings);
    }
    state_ = std::make_unique<TerminalPaletteState>(std::move(commands), std::move(usage), clock_);
    // The highlight is the accent colour at a quarter strength, under text in its usual colour.
    QPalette look = QApplication::palette();
    QColor accent = look.color(QPalette::Highlight);
    accent.setAlphaF(0.25);
    look.setColor(QPalette::Highlight, accent);
    look.setColor(QPalette::HighlightedText, look.color(QPalette::Text));
    list_->setPalette(look);
    field_->clear();
    refill();
    place();
    QWidget::show();
    raise();
    activateWindow();
    field_->setFocus(Qt::OtherFocusReason);
}

void TerminalCommandPalette::place() {
    QWidget* window = target_ && target_->isVisible() ? target_->window() : nullptr;
    QRect reference;
    if (window != nullptr) {
        // A page in a frame: the frame is the window on the desktop.
        reference = QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    } else if (QScreen* screen = QApplication::primaryScreen()) {
        reference = screen->availableGeometry();
    } else {
        return;
    }
    // Owned by the terminal window, so that the window manager keeps it over that window, on its
    // screen, rather than by the application's hidden leader window. The owner is read when the
    // panel is mapped: a panel open over another window is taken down first.
    winId();
    if (QWindow* handle = windowHandle()) {
        QWindow* owner = window != nullptr ? window->windowHandle() : nullptr;
        if (handle->transientParent() != owner) {
            hide();
            handle->setTransientParent(owner);
        }
        if (owner != nullptr && owner->screen() != nullptr && handle->screen() != owner->screen()) {
            handle->setScreen(owner->screen());
        }
    }
    move(reference.center().x() + 1 - kWidth / 2, reference.top() + 60);
}

void TerminalCommandPalette::refill() {
    list_->clear();
    const auto& results = state_->results();
    for (const PaletteCommand* c : results) {
        auto* item = new QListWidgetItem(list_);
        QWidget* row = rowWidget(*c, list_);
        item->setSizeHint(row->sizeHint());
        list_->setItemWidget(item, row);
    }
    list_->setVisible(!results.empty());
    empty_->setVisible(results.empty());
    if (!results.empty()) {
        list_->setCurrentRow(state_->selected());
        list_->scrollToItem(list_->item(state_->selected()));
    }
}

bool TerminalCommandPalette::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress && state_) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Down:
            state_->down();
            break;
        case Qt::Key_Up:
            state_->up();
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (const PaletteCommand* c = state_->current()) {
                choose(*c);
            }
            return true;
        case Qt::Key_Escape:
            hide();
            return true;
        default:
            return QWidget::eventFilter(watched, event);
        }
        if (!state_->results().empty()) {
            list_->setCurrentRow(state_->selected());
            list_->scrollToItem(list_->item(state_->selected()));
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TerminalCommandPalette::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Leaving the panel closes it: a click elsewhere, another application, a chosen command.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()) {
        hide();
    }
}

void TerminalCommandPalette::choose(const PaletteCommand& command) {
    if (Settings* settings = TerminalMenuActions::shared().settings()) {
        TerminalPaletteUsage::record(*settings, command.id, clock_());
    }
    auto run = command.run;
    hide();
    if (!run) {
        return;
    }
    if (target_ && target_->isVisible()) {
        QWidget* window = target_->window();
        window->raise();
        window->activateWindow();
        // Once the terminal window is key again, so that the command acts on it as on the window
        // the owner works in (the hot key's toggle, the current window's scheme).
        new RunWhenActive(window, run);
        return;
    }
    // After the panel is gone.
    QTimer::singleShot(0, qApp, run);
}

} // namespace welmo
