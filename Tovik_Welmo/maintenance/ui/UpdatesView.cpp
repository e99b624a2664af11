/*
 * Draws the updates window: an explanation, a line with a spinner while a check runs and no report
 * exists yet, the report in a scroll area, an error line, the automatic-check option and the
 * buttons. refresh is called by the model's observer, by the updater's subscription and on a
 * palette change. It sets the cheap parts every time and leaves the report to syncReport, which
 * rebuilds the rows only when a key made from the report, the theme and the updater's state
 * differs from the last one. ReportScroll asks for the report's whole height, so the window can
 * grow to fit it. What each row offers depends on the update's source: a store link, release notes
 * with a start button, or the updater's own install.
 */
#include "Tovik_Welmo/maintenance/ui/UpdatesView.hpp"

#include "Tovik_Welmo/maintenance/model/UpdatesWindowTexts.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallView.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallWorkspace.hpp"
#include "platform/FileManager.hpp"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace welmo {

namespace T = UpdatesWindowTexts;

namespace {

// Only the window-text and button-text roles are set here, which covers labels and the divider
// line.
void ink(QWidget* w, QColor color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::ButtonText, color);
    w->setPalette(p);
}

// This layout always has zero margins; a negative spacing keeps the layout's default spacing.
QHBoxLayout* line(QWidget* owner, int spacing = -1) {
    auto* l = new QHBoxLayout(owner);
    l->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0) {
        l->setSpacing(spacing);
    }
    return l;
}

// The source's name as text, so it can be joined into the report key.
std::string sourceKey(AppUpdates::Source s) {
    return std::string(AppUpdates::sourceName(s));
}

// The report: as high as its rows where the window has room for them, scrolling where it has not.
// It asks for its whole height, and the window grows to it as far as the screen allows.
class ReportScroll final : public QScrollArea {
  public:
    // `leastWidth`: the width the window gives it at the least, as it is measured before it is laid out.
    explicit ReportScroll(int leastWidth) : leastWidth_(leastWidth) {
        setObjectName("reportScroll");
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        // Tab goes to the rows' buttons, and the list scrolls to the one it reaches.
        setFocusPolicy(Qt::NoFocus);
    }

    // The height is not capped here. The window is told the report's full height and grows as far
    // as the screen allows.
    QSize sizeHint() const override { return {wide(widget() ? widget()->sizeHint().width() : 0), high()}; }

    QSize minimumSizeHint() const override {
        // A few lines at the least, so that the rest of the window keeps its room on a short screen.
        const int few = 6 * fontMetrics().lineSpacing();
        // For example, with a line spacing of 17 px the minimum height is at most 102 px, and a
        // shorter report asks only for its own height.
        return {wide(widget() ? widget()->minimumSizeHint().width() : 0), std::min(high(), few)};
    }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        // The bar's visibility is read before the base class resizes, because the resize may show
        // or hide the bar.
        const bool scrolled = verticalScrollBar()->isVisible();
        QScrollArea::resizeEvent(event);
        // The wrapped lines' height follows the width, and a scroll bar takes its width from the rows.
        if (event->oldSize().width() != width() || scrolled != verticalScrollBar()->isVisible()) {
            updateGeometry();
        }
    }

  private:
    // Beside the scroll bar, when it shows, the rows keep the width they need.
    int wide(int content) const {
        return content +
               (verticalScrollBar()->isVisible() ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0);
    }

    // The rows' whole height at the width they are given.
    int high() const {
        const QWidget* content = widget();
        if (!content) {
            return 0;
        }
        // Content without height-for-width has one fixed height at any width.
        if (!content->hasHeightForWidth()) {
            return content->sizeHint().height();
        }
        const int bar =
            verticalScrollBar()->isVisible() ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
        // The measuring width is the largest of three: the content's minimum, the least width and
        // the current width less the bar. Before layout the width may be tiny. For example, with a
        // minimum of 300, a least width of 500 and a current width of 200, the text is measured at
        // 500 and not wrapped into a narrow column.
        const int at = std::max({content->minimumSizeHint().width(), leastWidth_, width() - bar});
        return content->heightForWidth(at);
    }

    int leastWidth_;
};

} // namespace

UpdatesView::UpdatesView(UpdatesModel& model, SelfUpdater& updater, std::function<void()> close,
                         QWidget* parent)
    : QWidget(parent), model_(model), updater_(updater), close_(std::move(close)),
      theme_(Theme::of(palette())) {
    setObjectName("updatesView");
    roomyButtons(this);
    // Built before the observers are set, so that any refresh they start finds every widget in
    // place. The final refresh draws the current state at once.
    build();
    model_.setObserver([this] { refresh(); });
    subscription_ = updater_.observe([this] { refresh(); });
    refresh();
}

UpdatesView::~UpdatesView() {
    // Clearing the observer stops the model from calling refresh on a view that no longer exists.
    model_.setObserver(nullptr);
}

void UpdatesView::build() {
    auto* column = stack(this, T::kSpacing);
    column->setContentsMargins(T::kPadding, T::kPadding, T::kPadding, T::kPadding);
    // At least this wide; wider where a larger desktop font needs it.
    column->addStrut(T::kWidth - 2 * T::kPadding);

    explanation_ = styledLabel(T::explanation(updater_.releaseHost()), theme_, TextStyle::caption,
                               theme_.secondary, QFont::Normal, 0);
    explanation_->setObjectName("explanation");
    column->addWidget(explanation_);

    checking_ = new QWidget;
    checking_->setObjectName("checking");
    auto* checkingLine = line(checking_, 8);
    checkingLine->addWidget(new SmallSpinner(theme_.secondary));
    checkingLine->addWidget(styledLabel(T::checkingText(), theme_, TextStyle::callout, theme_.primary));
    checkingLine->addStretch(1);
    column->addWidget(checking_);

    report_ = new QWidget;
    report_->setObjectName("report");
    stack(report_, 0);
    // The scroll area gets the column's inner width as the least width it is measured at.
    scroll_ = new ReportScroll(T::kWidth - 2 * T::kPadding);
    scroll_->setWidget(report_);
    column->addWidget(scroll_);

    error_ = styledLabel("", theme_, TextStyle::callout, theme_.color(Tint::orange), QFont::Normal, 0);
    error_->setObjectName("updateError");
    column->addWidget(error_);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    ink(divider, theme_.tertiary);
    column->addWidget(divider);

    auto_ = new QCheckBox(qtext(T::autoCheckTitle()));
    auto_->setObjectName("autoCheck");
    auto_->setFont(Theme::font(TextStyle::callout));
    // A toggle by the user goes to the updater. refresh blocks this signal when it copies the
    // updater's setting back, so that setting does not echo.
    connect(auto_, &QCheckBox::toggled, this, [this](bool on) { updater_.setAuto(on); });
    column->addWidget(auto_);

    auto* buttons = new QWidget;
    auto* buttonLine = line(buttons);
    // The store button appears only when the texts name a software centre program. That program is
    // started detached, with no arguments, and the result of the start is not used.
    if (auto centre = T::softwareCentreProgram()) {
        auto* store = new QPushButton(qtext(T::appStoreUpdatesTitle()));
        store->setObjectName("appStoreUpdates");
        connect(store, &QPushButton::clicked, this,
                [program = QString::fromStdString(*centre)] { QProcess::startDetached(program, {}); });
        buttonLine->addWidget(store);
    }
    buttonLine->addStretch(1);
    progress_ = new SmallSpinner(theme_.secondary);
    buttonLine->addWidget(progress_);
    again_ = new QPushButton(qtext(T::checkAgainTitle()));
    again_->setObjectName("checkAgain");
    connect(again_, &QPushButton::clicked, this, [this] { model_.startCheck(); });
    buttonLine->addWidget(again_);
    auto* done = new QPushButton(qtext(T::doneTitle()));
    done->setObjectName("done");
    // Done is the default button, so Return presses it.
    done->setDefault(true);
    done->setAutoDefault(true);
    connect(done, &QPushButton::clicked, this, [this] {
        // close_ may be empty, and then Done does nothing.
        if (close_) {
            close_();
        }
    });
    buttonLine->addWidget(done);
    column->addWidget(buttons);
}

void UpdatesView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        theme_ = Theme::of(palette());
        // Clearing the key forces the report to be rebuilt in the new colours even when its data
        // is unchanged. The explanation and the error line are built once, so they are inked again
        // here.
        reportKey_.clear();
        ink(explanation_, theme_.secondary);
        ink(error_, theme_.color(Tint::orange));
        refresh();
    }
}

void UpdatesView::refresh() {
    const bool checking = model_.checking();
    // Once a report exists, a running check shows only the small spinner beside the buttons.
    checking_->setVisible(checking && !model_.report());
    syncReport();
    error_->setVisible(updater_.error().has_value());
    if (updater_.error()) {
        error_->setText(qtext(*updater_.error()));
    }
    {
        // The blocker keeps setChecked from sending toggled back to updater_.setAuto.
        QSignalBlocker quiet(auto_);
        auto_->setChecked(updater_.autoCheck());
    }
    progress_->setVisible(checking);
    // Check Again is disabled while a check runs.
    again_->setEnabled(!checking);
}

void UpdatesView::syncReport() {
    const auto& report = model_.report();
    std::string key;
    if (report) {
        // The key joins the report's date in seconds, a dark or light letter, the install step or
        // "-", whether a release is available, each update's path, available version and source
        // separated by tabs and newlines, and the summary lines. Any change in one of these
        // rebuilds the rows.
        key = std::to_string(secondsSince1970(report->date)) + (theme_.dark ? "d" : "l");
        key += updater_.step() ? std::to_string(int(*updater_.step())) : "-";
        key += updater_.available() ? "a" : "-";
        for (const auto& u : report->updates) {
            key += u.path + "\t" + u.available + "\t" + sourceKey(u.source) + "\n";
        }
        for (const auto& l : T::summary(*report)) {
            key += l + "\n";
        }
    }
    // An unchanged key keeps the existing rows, along with their focus and scroll position.
    if (key == reportKey_) {
        return;
    }
    reportKey_ = key;
    auto* layout = report_->layout();
    clearLayout(layout);
    scroll_->setVisible(report.has_value());
    if (!report) {
        return;
    }
    auto* content = new QWidget;
    auto* column = stack(content, T::kSpacing);
    // Exactly one of three bodies is shown: nothing answered, no updates, or one row for each
    // update. The summary lines follow in every case.
    if (T::nothingAnswered(*report)) {
        // In the failure style of the window's error line.
        auto* failed = new QWidget;
        failed->setObjectName("checkFailed");
        auto* failedLine = line(failed, 6);
        failedLine->addWidget(
            symbolLabel("exclamationmark.triangle.fill", 14, theme_.color(Tint::orange), failed));
        failedLine->addWidget(
            styledLabel(T::nothingAnsweredText(), theme_, TextStyle::callout, theme_.color(Tint::orange)));
        failedLine->addStretch(1);
        column->addWidget(failed);
    } else if (report->updates.empty()) {
        auto* ok = new QWidget;
        ok->setObjectName("upToDate");
        auto* okLine = line(ok, 6);
        okLine->addWidget(symbolLabel("checkmark.circle.fill", 14, theme_.color(Tint::green), ok));
        okLine->addWidget(styledLabel(T::upToDate(), theme_, TextStyle::callout, theme_.color(Tint::green)));
        okLine->addStretch(1);
        column->addWidget(ok);
    } else {
        auto* rows = new QWidget;
        rows->setObjectName("updateRows");
        auto* rowStack = stack(rows, 8);
        for (const auto& u : report->updates) {
            rowStack->addWidget(updateRow(u));
        }
        column->addWidget(rows);
    }
    auto* summary = new QWidget;
    summary->setObjectName("summary");
    auto* lines = stack(summary, 2);
    for (const auto& text : T::summary(*report)) {
        auto* label = styledLabel(text, theme_, TextStyle::caption, theme_.secondary, QFont::Normal, 0);
        label->setObjectName("summaryLine");
        lines->addWidget(label);
    }
    column->addWidget(summary);
    layout->addWidget(content);
    // Asked again up to the window, which grows to the report's height as soon as it is told.
    scroll_->updateGeometry();
    updateGeometry();
    // Shown now, not at the next turn of the event loop: the window that grows with the report
    // measures it as soon as it is told the check is done.
    content->show();
}

// Each row carries the program's path as a property.
QWidget* UpdatesView::updateRow(const AppUpdates::Update& u) {
    auto* row = new QWidget;
    row->setObjectName("updateRow");
    row->setProperty("path", qtext(u.path));
    auto* layout = line(row, 8);
    auto* icon = new QLabel;
    // The icon is rendered at the device pixel ratio, so it stays sharp on high-density screens.
    icon->setPixmap(programIcon(u.path).pixmap(QSize(24, 24), devicePixelRatioF()));
    icon->setFixedSize(24, 24);
    layout->addWidget(icon);
    auto* texts = new QWidget;
    auto* column = stack(texts, 0);
    auto* name = styledLabel(u.name, theme_, TextStyle::body, theme_.primary);
    name->setObjectName("updateName");
    column->addWidget(name);
    auto* versions =
        styledLabel(T::versionsLine(u, updater_.releaseHost()), theme_, TextStyle::caption, theme_.secondary);
    versions->setObjectName("updateVersions");
    column->addWidget(versions);
    layout->addWidget(texts);
    layout->addStretch(1);
    switch (u.source) {
    case AppUpdates::Source::appStore: {
        // Only where the desktop has a handler for the store's links.
        auto address = T::appStoreAddress(u.link);
        if (address && platform::fileManager()->canOpen(*address)) {
            auto* open = new QPushButton(qtext(T::appStoreTitle()));
            open->setObjectName("openAppStore");
            connect(open, &QPushButton::clicked, this, [address = *address] { openAddress(address); });
            layout->addWidget(open);
        }
        break;
    }
    // The What's New link appears only when the update has a release notes address. The start
    // button is always added.
    case AppUpdates::Source::sparkle: {
        if (auto notes = T::releaseNotesAddress(u.link)) {
            auto* whatsNew = linkButton(T::whatsNewTitle(), theme_, TextStyle::callout);
            whatsNew->setObjectName("whatsNew");
            connect(whatsNew, &QToolButton::clicked, this, [address = *notes] { openAddress(address); });
            layout->addWidget(whatsNew);
        }
        auto* open = new QPushButton(qtext(T::openProgramTitle()));
        open->setObjectName("openProgram");
        open->setToolTip(qtext(T::openProgramTooltip()));
        connect(open, &QPushButton::clicked, this, [path = u.path] { openProgram(path); });
        layout->addWidget(open);
        break;
    }
    case AppUpdates::Source::tovik: {
        // While the updater reports a step, its spinner and the step's text take the place of the
        // Install button. Install stays disabled until the updater has a release available. Both
        // the step and availability are in the report key, so the row is rebuilt when either
        // changes.
        if (auto step = updater_.step()) {
            auto* busy = new QWidget;
            busy->setObjectName("installing");
            auto* busyLine = line(busy, 6);
            busyLine->addWidget(new SmallSpinner(theme_.secondary));
            auto* text = styledLabel(stepText(*step), theme_, TextStyle::caption, theme_.secondary);
            text->setObjectName("stepText");
            busyLine->addWidget(text);
            layout->addWidget(busy);
        } else {
            auto* install = prominentStyleButton(T::installTitle(), theme_);
            install->setObjectName("install");
            install->setEnabled(updater_.available().has_value());
            connect(install, &QPushButton::clicked, this, [this] { updater_.install(); });
            layout->addWidget(install);
        }
        break;
    }
    }
    return row;
}

} // namespace welmo
