#include "Tovik_Welmo/maintenance/ui/UninstallView.hpp"

#include "Tovik_Welmo/common/ui/PlainTip.hpp"
#include "Tovik_Welmo/maintenance/model/UninstallWindowTexts.hpp"
#include "Tovik_Welmo/maintenance/ui/UninstallWorkspace.hpp"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace welmo {

namespace T = UninstallWindowTexts;

namespace {

constexpr int kInner = T::kWidth - 2 * T::kPadding;

void ink(QWidget* w, QColor color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, color);
    p.setColor(QPalette::ButtonText, color);
    p.setColor(QPalette::Text, color);
    w->setPalette(p);
}

QColor faded(QColor color, qreal alpha) {
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

QHBoxLayout* line(QWidget* owner, int spacing = -1, QMargins margins = {}) {
    auto* l = new QHBoxLayout(owner);
    l->setContentsMargins(margins);
    if (spacing >= 0) {
        l->setSpacing(spacing);
    }
    return l;
}

// A label cut in the middle to the width it may take.
QLabel* elidedLabel(const std::string& text, const Theme& theme, TextStyle style, QColor color, int width) {
    auto* label = styledLabel(text, theme, style, color);
    label->setText(QFontMetrics(label->font()).elidedText(qtext(text), Qt::ElideMiddle, width));
    label->setToolTip(plainTip(text));
    return label;
}

// Swaps a holder's content for another; the old content goes once the event that led here is over.
void replaceIn(QWidget* holder, QWidget* content) {
    auto* layout = holder->layout();
    while (auto* item = layout->takeAt(0)) {
        if (auto* old = item->widget()) {
            old->hide();
            old->setParent(nullptr);
            old->deleteLater();
        }
        delete item;
    }
    if (content) {
        layout->addWidget(content);
    }
    holder->setVisible(content != nullptr);
}

QWidget* holder(const char* name) {
    auto* w = new QWidget;
    w->setObjectName(name);
    stack(w, 0);
    w->hide();
    return w;
}

// A row that toggles its check box when clicked anywhere.
class CheckRow final : public QWidget {
  public:
    explicit CheckRow(QCheckBox* box) : box_(box) {}

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && box_->isEnabled() && rect().contains(event->pos())) {
            box_->toggle();
        }
    }

  private:
    QCheckBox* box_;
};

QScrollArea* scrollList(QWidget* content, int height) {
    auto* area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFixedHeight(height);
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    area->setWidget(content);
    return area;
}

std::string flag(bool on) {
    return on ? "1" : "0";
}

std::string bytesKey(const std::optional<int64_t>& bytes) {
    return bytes ? std::to_string(*bytes) : "-";
}

} // namespace

SmallSpinner::SmallSpinner(QColor color, QWidget* parent) : QWidget(parent), color_(color) {
    setObjectName("progress");
    setFixedSize(16, 16);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void SmallSpinner::showEvent(QShowEvent*) {
    timer_.start();
}

void SmallSpinner::hideEvent(QHideEvent*) {
    timer_.stop();
}

void SmallSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen track(faded(color_, 0.25), 2);
    p.setPen(track);
    QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.drawEllipse(r);
    QPen arc(color_, 2);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    p.drawArc(r, -angle_ * 16, 100 * 16);
}

RoundedBox::RoundedBox(qreal radius, QColor fill, QColor outline, QWidget* parent)
    : QFrame(parent), radius_(radius), fill_(fill), outline_(outline) {}

void RoundedBox::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(outline_.alpha() ? QPen(outline_, 1) : Qt::NoPen);
    p.setBrush(fill_);
    p.drawRoundedRect(r, radius_, radius_);
    QFrame::paintEvent(event);
}

void RoundedBox::setColors(QColor fill, QColor outline) {
    fill_ = fill;
    outline_ = outline;
    update();
}

QString prominentStyle(const Theme& theme) {
    QColor accent = theme.color(Tint::accent);
    return QString("QPushButton { background: %1; color: white; border: none; border-radius: 5px;"
                   " padding: 4px 12px; } QPushButton:pressed { background: %2; }"
                   " QPushButton:disabled { background: %3; color: %4; }")
        .arg(accent.name(), accent.darker(120).name(), faded(accent, 0.35).name(QColor::HexArgb),
             QColor(255, 255, 255, 170).name(QColor::HexArgb));
}

QPushButton* prominentStyleButton(const std::string& text, const Theme& theme) {
    auto* button = new QPushButton(qtext(text));
    button->setStyleSheet(prominentStyle(theme));
    return button;
}

UninstallView::UninstallView(UninstallModel& model, std::function<void()> close, bool confirming,
                             QWidget* parent)
    : QWidget(parent), model_(model), close_(std::move(close)), confirming_(confirming),
      theme_(Theme::of(palette())) {
    setObjectName("uninstallView");
    // Wider where a larger desktop font needs it.
    setMinimumWidth(T::kWidth);
    build();
    model_.setObserver([this] { refresh(); });
    refresh();
}

UninstallView::~UninstallView() {
    model_.setObserver(nullptr);
    // The question is a child: deleted after this view is no longer one, it must not call back.
    if (confirmation_ != nullptr) {
        disconnect(confirmation_, nullptr, this, nullptr);
    }
}

void UninstallView::build() {
    column_ = stack(this, T::kSpacing);
    column_->setContentsMargins(T::kPadding, T::kPadding, T::kPadding, T::kPadding);

    banner_ = holder("aiBanner");
    column_->addWidget(banner_);

    note_ = styledLabel("", theme_, TextStyle::caption, theme_.secondary, QFont::Normal, 0);
    note_->setObjectName("removalNote");
    column_->addWidget(note_);

    search_ = new QLineEdit;
    search_->setObjectName("search");
    search_->setPlaceholderText(qtext(T::searchPlaceholder()));
    search_->setClearButtonEnabled(true);
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setQuery(text.toStdString()); });
    column_->addWidget(search_);

    listBox_ = new RoundedBox(6, palette().color(QPalette::Base), faded(theme_.secondary, 0.3));
    listBox_->setObjectName("programList");
    list_ = new QScrollArea(listBox_);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->viewport()->setAutoFillBackground(false);
    stack(listBox_, 0)->setContentsMargins(1, 1, 1, 1);
    listBox_->layout()->addWidget(list_);
    column_->addWidget(listBox_);

    detail_ = holder("detail");
    column_->addWidget(detail_);

    message_ = styledLabel("", theme_, TextStyle::callout, theme_.primary, QFont::DemiBold, 0);
    message_->setObjectName("message");
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message_->hide();
    column_->addWidget(message_);

    failures_ = holder("failurePanel");
    column_->addWidget(failures_);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    ink(divider, theme_.tertiary);
    column_->addWidget(divider);

    deleteNow_ = new QCheckBox(qtext(T::deleteNowCheckbox()));
    deleteNow_->setObjectName("deleteNow");
    deleteNow_->setFont(Theme::font(TextStyle::callout));
    connect(deleteNow_, &QCheckBox::toggled, this, [this](bool on) { model_.setDeleteNow(on); });
    column_->addWidget(deleteNow_);

    auto* bottom = new QWidget;
    bottom->setObjectName("bottomBar");
    auto* bar = line(bottom);
    total_ = styledLabel("", theme_, TextStyle::callout, theme_.primary);
    total_->setObjectName("chosenTotal");
    bar->addWidget(total_);
    bar->addStretch(1);
    progress_ = new SmallSpinner(theme_.secondary);
    bar->addWidget(progress_);
    done_ = new QPushButton(qtext(T::doneTitle()));
    done_->setObjectName("done");
    connect(done_, &QPushButton::clicked, this, [this] {
        if (close_) {
            close_();
        }
    });
    bar->addWidget(done_);
    main_ = prominentStyleButton(T::mainButtonTitle(false), theme_);
    main_->setObjectName("mainButton");
    main_->setDefault(true);
    connect(main_, &QPushButton::clicked, this, [this] { mainButtonPressed(); });
    bar->addWidget(main_);
    column_->addWidget(bottom);
}

void UninstallView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && !building_) {
        building_ = true;
        theme_ = Theme::of(palette());
        // Everything is drawn again in the new appearance: the parts are rebuilt, the rest restyled.
        bannerKey_.clear();
        listKey_.clear();
        detailKey_.clear();
        failuresKey_.clear();
        listBox_->setColors(palette().color(QPalette::Base), faded(theme_.secondary, 0.3));
        main_->setStyleSheet(prominentStyle(theme_));
        refresh();
        building_ = false;
    }
}

void UninstallView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (centreOnShow_) {
        centreOnShow_ = false;
        centreSelected();
    }
    if (confirming_ && !confirmation_) {
        askToDelete();
    }
}

void UninstallView::refresh() {
    syncBanner();
    note_->setText(qtext(T::removalNote(model_.deleteNow())));
    ink(note_, theme_.color(T::removalNoteTint(model_.deleteNow())));
    if (search_->text().toStdString() != model_.query()) {
        search_->setText(qtext(model_.query()));
    }
    syncList();
    syncDetail();
    syncMessage();
    syncFailures();
    syncBottom();

    std::string selected = model_.selected() ? model_.selected()->path : "";
    bool centre = (!selected.empty() && selected != lastSelected_) ||
                  (wasLoading_ && !model_.loading() && !selected.empty());
    lastSelected_ = selected;
    wasLoading_ = model_.loading();
    if (centre) {
        centreSelected();
    }
}

void UninstallView::syncBanner() {
    const auto& s = model_.suggestion();
    bool shows = T::showsBanner(s);
    std::string key = shows ? s->appName + "\n" + s->reason + flag(theme_.dark) : "";
    if (key == bannerKey_) {
        return;
    }
    bannerKey_ = key;
    if (!shows) {
        replaceIn(banner_, nullptr);
        return;
    }
    auto* content = new QWidget;
    auto* column = stack(content, 4);
    auto* title = new QWidget;
    auto* row = line(title);
    row->addWidget(symbolLabel("sparkles", 16, theme_.color(Tint::orange), title));
    auto* text =
        styledLabel(T::bannerTitle(*s), theme_, TextStyle::headline, theme_.primary, QFont::Normal, 0);
    text->setObjectName("bannerTitle");
    row->addWidget(text, 1);
    column->addWidget(title);
    if (!s->reason.empty()) {
        auto* reason = styledLabel(s->reason, theme_, TextStyle::callout, theme_.secondary, QFont::Normal, 0);
        reason->setObjectName("bannerReason");
        column->addWidget(reason);
    }
    replaceIn(banner_, content);
}

void UninstallView::syncList() {
    auto apps = model_.filtered();
    const auto& selected = model_.selected();
    listBox_->setFixedHeight(T::programListHeight(selected.has_value()));
    std::string key = flag(theme_.dark) + flag(model_.running()) + flag(model_.loading()) +
                      (selected ? selected->path : "") + "\n";
    for (const auto& q : model_.quitting()) {
        key += q + "\n";
    }
    for (const auto& a : apps) {
        key += a.path + "\t" + a.name + "\t" + bytesKey(a.bytes) + "\t" + flag(a.running) + "\t" +
               a.version.value_or("") + "\n";
    }
    if (key == listKey_) {
        return;
    }
    listKey_ = key;
    auto* content = new QWidget;
    content->setObjectName("programRows");
    auto* rows = stack(content, 0);
    for (const auto& a : apps) {
        rows->addWidget(programRow(a));
    }
    if (apps.empty() && !model_.loading()) {
        auto* empty =
            styledLabel(T::emptyListNote(), theme_, TextStyle::callout, theme_.secondary, QFont::Normal, 0);
        empty->setObjectName("emptyListNote");
        empty->setContentsMargins(12, 12, 12, 12);
        rows->addWidget(empty);
    }
    rows->addStretch(1);
    if (auto* old = list_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    content->setAutoFillBackground(false);
    list_->setWidget(content);
}

QWidget* UninstallView::programRow(const Uninstall::App& app) {
    bool isSelected = model_.selected() && model_.selected()->path == app.path;
    auto* row = new RoundedBox(
        0, isSelected ? faded(theme_.color(Tint::accent), 0.25) : QColor(Qt::transparent), Qt::transparent);
    row->setObjectName("programRow");
    row->setProperty("path", qtext(app.path));
    auto* layout = line(row, 8, QMargins(8, 4, 8, 4));

    auto* button = new QPushButton;
    button->setObjectName("selectProgram");
    button->setProperty("path", qtext(app.path));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet("QPushButton { border: none; background: transparent; padding: 0; }");
    auto* inner = line(button, 8);
    auto* icon = new QLabel;
    icon->setPixmap(programIcon(app.path).pixmap(QSize(20, 20), devicePixelRatioF()));
    icon->setFixedSize(20, 20);
    inner->addWidget(icon);
    auto* texts = new QWidget;
    auto* textColumn = stack(texts, 0);
    textColumn->addWidget(styledLabel(app.name, theme_, TextStyle::body, theme_.primary));
    textColumn->addWidget(
        styledLabel(T::detailsLine(app, welmo::Clock::now()), theme_, TextStyle::caption2, theme_.secondary));
    inner->addWidget(texts);
    inner->addStretch(1);
    auto* size = styledLabel(T::programSize(app.bytes), theme_, TextStyle::callout, theme_.secondary);
    size->setObjectName("programSize");
    inner->addWidget(size);
    for (auto* child : {static_cast<QWidget*>(icon), texts, static_cast<QWidget*>(size)}) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    button->setMinimumHeight(inner->sizeHint().height());
    connect(button, &QPushButton::clicked, this, [this, app] { model_.select(app); });
    layout->addWidget(button, 1);
    if (app.running) {
        layout->addWidget(quitControls(app, false));
    }
    row->setEnabled(T::rowsEnabled(model_));
    return row;
}

QWidget* UninstallView::quitControls(const Uninstall::App& app, bool small) {
    auto* box = new QWidget;
    box->setObjectName("quitControls");
    auto* l = line(box, 8);
    if (model_.quitting().count(app.path)) {
        l->addWidget(new SmallSpinner(theme_.secondary));
        return box;
    }
    auto* polite = new QPushButton(qtext(T::closeTitle()));
    polite->setObjectName("quitApp");
    polite->setToolTip(qtext(T::closeTooltip()));
    auto* force = new QPushButton(qtext(T::forceTitle()));
    force->setObjectName("forceQuitApp");
    force->setToolTip(qtext(T::forceTooltip()));
    ink(force, theme_.color(Tint::red));
    for (auto* b : {polite, force}) {
        b->setFont(Theme::font(small ? TextStyle::caption : TextStyle::callout));
        l->addWidget(b);
    }
    connect(polite, &QPushButton::clicked, this, [this, app] { model_.quit(app, false); });
    connect(force, &QPushButton::clicked, this, [this, app] { model_.quit(app, true); });
    return box;
}

void UninstallView::syncDetail() {
    const auto& selected = model_.selected();
    if (!selected) {
        if (!detailKey_.empty()) {
            detailKey_.clear();
            runningNote_ = nullptr;
            forceQuit_ = nullptr;
            replaceIn(detail_, nullptr);
        }
        return;
    }
    const auto& app = *selected;
    std::string key = flag(theme_.dark) + app.path + "\t" + app.name + "\t" + bytesKey(app.bytes) + "\t" +
                      flag(app.running) + flag(model_.findingLeftovers()) +
                      flag(model_.quitting().count(app.path)) + flag(model_.failed()) +
                      flag(model_.running()) + "\n";
    for (const auto& l : model_.leftovers()) {
        key += l.path + "\t" + l.folder + "\t" + bytesKey(l.bytes) + flag(l.byName) + "\n";
    }
    if (key != detailKey_) {
        detailKey_ = key;
        runningNote_ = nullptr;
        forceQuit_ = nullptr;
        auto* content = new QWidget;
        auto* column = stack(content, 6);

        auto* head = new QWidget;
        auto* headLine = line(head);
        auto* name = styledLabel(app.name, theme_, TextStyle::headline, theme_.primary);
        name->setObjectName("detailName");
        headLine->addWidget(name);
        headLine->addStretch(1);
        auto* size = styledLabel(T::programSize(app.bytes), theme_, TextStyle::callout, theme_.secondary);
        size->setObjectName("detailSize");
        headLine->addWidget(size);
        column->addWidget(head);
        column->addWidget(elidedLabel(app.path, theme_, TextStyle::caption2, theme_.secondary, kInner));

        if (app.running) {
            runningNote_ =
                styledLabel("", theme_, TextStyle::caption, theme_.color(Tint::orange), QFont::Normal, 0);
            runningNote_->setObjectName("runningNote");
            column->addWidget(runningNote_);
            auto* quitRow = new QWidget;
            auto* quitLine = line(quitRow, 8);
            quitLine->addWidget(
                styledLabel(T::quitNowPrompt(), theme_, TextStyle::caption, theme_.secondary));
            quitLine->addWidget(quitControls(app, true));
            quitLine->addStretch(1);
            column->addWidget(quitRow);
        }
        if (T::showsForceQuitCheckbox(app, model_.failed())) {
            forceQuit_ = new QCheckBox(qtext(T::forceQuitCheckbox()));
            forceQuit_->setObjectName("forceQuit");
            forceQuit_->setFont(Theme::font(TextStyle::caption));
            connect(forceQuit_, &QCheckBox::toggled, this, [this](bool on) { model_.setForceQuit(on); });
            column->addWidget(forceQuit_);
        }
        if (model_.findingLeftovers()) {
            auto* finding = new QWidget;
            finding->setObjectName("findingLeftovers");
            auto* findingLine = line(finding, 8);
            findingLine->addWidget(new SmallSpinner(theme_.secondary));
            findingLine->addWidget(
                styledLabel(T::findingLeftovers(), theme_, TextStyle::callout, theme_.primary));
            findingLine->addStretch(1);
            column->addWidget(finding);
        } else if (model_.leftovers().empty()) {
            auto* none = styledLabel(T::noLeftovers(), theme_, TextStyle::caption, theme_.secondary);
            none->setObjectName("noLeftovers");
            column->addWidget(none);
        } else {
            column->addWidget(
                styledLabel(T::leftoversHeading(), theme_, TextStyle::caption, theme_.secondary));
            auto* rows = new QWidget;
            auto* rowStack = stack(rows, 4);
            for (const auto& l : model_.leftovers()) {
                rowStack->addWidget(leftoverRow(l));
            }
            rowStack->addStretch(1);
            auto* area = scrollList(rows, T::leftoverListHeight(model_.leftovers().size()));
            area->setObjectName("leftoverList");
            column->addWidget(area);
        }
        replaceIn(detail_, content);
    }
    if (runningNote_) {
        runningNote_->setText(qtext(T::runningNote(model_.forceQuit())));
    }
    if (forceQuit_) {
        QSignalBlocker quiet(forceQuit_);
        forceQuit_->setChecked(model_.forceQuit());
        forceQuit_->setEnabled(!model_.running());
    }
    syncLeftoverChecks();
}

QWidget* UninstallView::leftoverRow(const Uninstall::Leftover& l) {
    auto* box = new QCheckBox;
    box->setObjectName("leftoverCheck");
    box->setProperty("path", qtext(l.path));
    auto* row = new CheckRow(box);
    row->setObjectName("leftoverRow");
    row->setToolTip(plainTip(l.path));
    row->setFixedHeight(T::kRowHeight - 4);
    auto* layout = line(row, 6, QMargins(0, 0, 6, 0));
    layout->addWidget(box);
    auto* texts = new QWidget;
    auto* column = stack(texts, 0);
    column->addWidget(
        elidedLabel(T::lastComponent(l.path), theme_, TextStyle::body, theme_.primary, kInner - 140));
    auto* folder =
        styledLabel(T::leftoverFolderLine(l), theme_, TextStyle::caption2, theme_.ink(Ink::secondary));
    if (T::leftoverFolderTint(l) == Tint::orange) {
        ink(folder, theme_.color(Tint::orange));
    }
    folder->setObjectName("leftoverFolder");
    column->addWidget(folder);
    layout->addWidget(texts);
    layout->addStretch(1);
    auto* size = styledLabel(T::leftoverSize(l), theme_, TextStyle::caption, theme_.secondary);
    size->setObjectName("leftoverSize");
    layout->addWidget(size);
    connect(box, &QCheckBox::toggled, this, [this, path = l.path](bool on) { model_.setChosen(path, on); });
    return row;
}

void UninstallView::syncLeftoverChecks() {
    for (auto* box : detail_->findChildren<QCheckBox*>("leftoverCheck")) {
        QSignalBlocker quiet(box);
        box->setChecked(model_.chosen().count(box->property("path").toString().toStdString()) > 0);
        box->setEnabled(!model_.running());
    }
}

void UninstallView::syncMessage() {
    const auto& text = model_.message();
    message_->setVisible(text.has_value());
    if (text) {
        message_->setText(qtext(*text));
        ink(message_, theme_.color(T::messageTint(model_.failed(), !model_.remaining().empty())));
    }
}

void UninstallView::syncFailures() {
    const auto& remaining = model_.remaining();
    std::vector<bool> retryable;
    std::string key =
        remaining.empty() ? "" : flag(theme_.dark) + flag(model_.retrying()) + flag(model_.running());
    for (const auto& f : remaining) {
        retryable.push_back(model_.retryable(f));
        key += f.path + "\t" + f.app + "\t" + std::string(Uninstall::kindName(f.kind)) + "\t" + f.reason +
               flag(retryable.back()) + "\n";
    }
    if (key != failuresKey_) {
        failuresKey_ = key;
        offerRetry_ = nullptr;
        if (remaining.empty()) {
            replaceIn(failures_, nullptr);
            return;
        }
        auto* panel = new RoundedBox(8, Qt::transparent, faded(theme_.color(Tint::orange), 0.5));
        auto* column = stack(panel, 6);
        column->setContentsMargins(10, 10, 10, 10);
        auto* title = styledLabel(T::failureTitle(remaining.size()), theme_, TextStyle::callout,
                                  theme_.color(Tint::orange), QFont::DemiBold);
        title->setObjectName("failureTitle");
        column->addWidget(title);
        auto* rows = new QWidget;
        auto* rowStack = stack(rows, 4);
        for (const auto& f : remaining) {
            rowStack->addWidget(failureRow(f));
        }
        rowStack->addStretch(1);
        auto* area = scrollList(rows, T::failureListHeight(remaining.size()));
        area->setObjectName("failureList");
        column->addWidget(area);
        auto advice = T::protectedAdvice(remaining, retryable);
        if (advice) {
            auto* text = styledLabel(advice->text, theme_, TextStyle::caption,
                                     advice->ordinaryInk ? theme_.primary : theme_.color(advice->tint),
                                     QFont::Normal, 0);
            text->setObjectName("protectedAdvice");
            column->addWidget(text);
        }
        if (auto permission = T::permissionAdvice(remaining)) {
            auto* text =
                styledLabel(*permission, theme_, TextStyle::caption, theme_.primary, QFont::Normal, 0);
            text->setObjectName("permissionAdvice");
            column->addWidget(text);
        }
        offerRetry_ = new QCheckBox(qtext(T::offerRetryCheckbox()));
        offerRetry_->setObjectName("offerRetry");
        offerRetry_->setFont(Theme::font(TextStyle::caption));
        connect(offerRetry_, &QCheckBox::toggled, this, [this](bool on) { model_.setOfferRetry(on); });
        column->addWidget(offerRetry_);
        auto* buttons = new QWidget;
        auto* buttonLine = line(buttons);
        if (advice && advice->settingsButton) {
            auto* settings = new QPushButton(qtext(T::fullDiskAccessTitle()));
            settings->setObjectName("fullDiskAccess");
            connect(settings, &QPushButton::clicked, this, [] { openAddress(T::kFullDiskAccessURL); });
            buttonLine->addWidget(settings);
        }
        buttonLine->addStretch(1);
        if (model_.retrying()) {
            buttonLine->addWidget(new SmallSpinner(theme_.secondary));
        }
        auto* forget = new QPushButton(qtext(T::forgetTitle()));
        forget->setObjectName("forget");
        forget->setEnabled(T::forgetEnabled(model_));
        connect(forget, &QPushButton::clicked, this, [this] { model_.forgetRemaining(); });
        buttonLine->addWidget(forget);
        auto* retry = new QPushButton(qtext(T::retryTitle()));
        retry->setObjectName("retry");
        retry->setEnabled(T::retryEnabled(model_));
        connect(retry, &QPushButton::clicked, this, [this] { model_.retry(); });
        buttonLine->addWidget(retry);
        column->addWidget(buttons);
        replaceIn(failures_, panel);
    }
    if (offerRetry_) {
        QSignalBlocker quiet(offerRetry_);
        offerRetry_->setChecked(model_.offerRetry());
    }
}

QWidget* UninstallView::failureRow(const Uninstall::Failure& f) {
    auto* row = new QWidget;
    row->setObjectName("failureRow");
    row->setFixedHeight(T::kRowHeight - 4);
    auto* layout = line(row, 6);
    auto* texts = new QWidget;
    texts->setToolTip(plainTip(T::failureTooltip(f)));
    auto* column = stack(texts, 0);
    column->addWidget(
        elidedLabel(T::lastComponent(f.path), theme_, TextStyle::body, theme_.primary, kInner - 160));
    auto* detail =
        styledLabel(T::failureDetail(f), theme_, TextStyle::caption2, theme_.secondary, QFont::Normal, 2);
    detail->setObjectName("failureDetail");
    column->addWidget(detail);
    layout->addWidget(texts, 1);
    auto* reveal = linkButton(T::revealTitle(), theme_);
    reveal->setObjectName("reveal");
    connect(reveal, &QToolButton::clicked, this, [path = f.path] { revealInFileManager(path); });
    layout->addWidget(reveal);
    return row;
}

void UninstallView::syncBottom() {
    {
        QSignalBlocker quiet(deleteNow_);
        deleteNow_->setChecked(model_.deleteNow());
    }
    deleteNow_->setEnabled(!model_.running());
    ink(total_, theme_.primary);
    total_->setVisible(model_.selected().has_value());
    total_->setText(qtext(T::chosenTotal(model_.chosenBytes())));
    progress_->setVisible(T::showsProgress(model_));
    main_->setText(qtext(T::mainButtonTitle(model_.deleteNow())));
    main_->setEnabled(T::mainButtonEnabled(model_));
}

void UninstallView::centreSelected() {
    const auto& selected = model_.selected();
    if (!selected || !list_->widget()) {
        return;
    }
    // After the layout has placed the rows.
    QTimer::singleShot(0, this, [this, path = qtext(selected->path)] {
        if (!list_->widget()) {
            return;
        }
        for (auto* row : list_->widget()->findChildren<QWidget*>("programRow")) {
            if (row->property("path").toString() == path) {
                int middle = row->y() + row->height() / 2 - list_->viewport()->height() / 2;
                list_->verticalScrollBar()->setValue(std::max(0, middle));
                return;
            }
        }
    });
}

void UninstallView::mainButtonPressed() {
    if (model_.deleteNow()) {
        askToDelete();
    } else {
        model_.uninstall();
    }
}

void UninstallView::askToDelete() {
    if (confirmation_) {
        return;
    }
    confirming_ = true;
    auto* box = new QMessageBox(this);
    box->setObjectName("confirmDelete");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(qtext(T::confirmTitle(model_.selected())));
    box->setInformativeText(qtext(T::confirmMessage()));
    auto* remove = box->addButton(qtext(T::confirmDelete()), QMessageBox::DestructiveRole);
    remove->setObjectName("confirmRemove");
    ink(remove, theme_.color(Tint::red));
    auto* cancel = box->addButton(qtext(T::confirmCancel()), QMessageBox::RejectRole);
    cancel->setObjectName("confirmCancel");
    box->setDefaultButton(cancel);
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* pressed) {
        confirming_ = false;
        if (pressed == remove) {
            model_.uninstall();
        }
    });
    connect(box, &QObject::destroyed, this, [this] {
        confirming_ = false;
        confirmation_ = nullptr;
    });
    confirmation_ = box;
    box->open();
}

} // namespace welmo
