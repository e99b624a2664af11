// The menu panel's header: the load level with its dot, the services button and the health badge,
// the store's and the settings' error rows, the update and ignored-quit banners, the reasons and the capacity
// line.

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/ui/SteadyLayout.hpp"
#include "Tovik_Welmo/panel/ui/MenuView.hpp"
#include "Tovik_Welmo/panel/ui/ServicesMenuButton.hpp"
#include "Tovik_Welmo/panel/ui/UpdateBanner.hpp"

#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace welmo {

namespace {

// A filled shape in a colour: the load level's dot (a circle) or the banner's rounded ground.
class Filled final : public QWidget {
  public:
    // A radius below 0 draws a circle.
    Filled(QColor color, qreal radius) : color_(color), radius_(radius) {}

    void setColor(QColor color) {
        if (color != color_) {
            color_ = color;
            update();
        }
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        if (radius_ < 0) {
            p.drawEllipse(QRectF(rect()));
        } else {
            p.drawRoundedRect(QRectF(rect()), radius_, radius_);
        }
    }

  private:
    QColor color_;
    qreal radius_;
};

// The room a push button keeps on each side of its text.
constexpr int kButtonPadding = 10;

// A figure never wraps away from its dash onto a line of its own.
std::string boundFigures(std::string text) {
    const std::string dash = " \u2014 ", bound = "\u00a0\u2014\u00a0";
    for (size_t at = 0; (at = text.find(dash, at)) != std::string::npos; at += bound.size()) {
        text.replace(at, dash.size(), bound);
    }
    return text;
}

} // namespace

QWidget* MenuView::header(const Theme& theme, const WelmoSnapshot& s) {
    auto* head = new QWidget;
    head->setObjectName("header");
    auto* column = steadyStack(head, 4);
    column->addWidget(titleRow(theme, s));
    if (const auto& problem = monitor_.storeProblem()) {
        auto* label = styledLabel(storeProblemLine(*problem), theme, TextStyle::caption,
                                  theme.color(Tint::red), QFont::Normal, 0);
        label->setObjectName("storeProblem");
        column->addWidget(label);
    }
    for (const auto& problem : monitor_.settingsProblems()) {
        auto* label = styledLabel(settingsProblemLine(problem), theme, TextStyle::caption,
                                  theme.color(Tint::red), QFont::Normal, 0);
        label->setObjectName("settingsProblem");
        column->addWidget(label);
    }
    if (auto* updater = actions_.selfUpdater()) {
        // Coming or going, it moves what is below it: not under the owner's hand.
        auto waits = [this] {
            if (!inHand()) {
                return false;
            }
            holding_.start();
            return true;
        };
        column->addWidget(new UpdateBanner(
            *updater, [this] { actions_.openUpdates(); }, waits));
    }
    if (auto quit = actions_.ignoredQuit()) {
        column->addWidget(ignoredQuitBanner(theme, *quit));
    }
    // The reasons come and go with the load: the line is always there, hidden while there are none,
    // so that their coming lays the header out again instead of building the panel anew.
    const std::string reasons = reasonsLine(s.assessment, uiIsRussian());
    auto* label = styledLabel(reasons, theme, TextStyle::caption, theme.secondary, QFont::Normal, 0);
    label->setObjectName("reasons");
    // The pager below stays where it is while the reasons change: two lines are held from the
    // start, and a longer text's height is kept until the reasons go.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setText(QStringLiteral("x\nx")); // the height of two lines, as the label lays them out
    const int twoLines = label->heightForWidth(1000);
    label->setMinimumHeight(twoLines);
    label->setText(qtext(reasons));
    // Inside the header first: a label without a parent that is shown becomes a window of its own.
    column->addWidget(label);
    label->setVisible(!reasons.empty());
    follow([label, twoLines](const WelmoSnapshot& now) {
        const std::string line = reasonsLine(now.assessment, uiIsRussian());
        setLabelText(label, line);
        if (label->isHidden() != line.empty()) {
            label->setVisible(!line.empty());
        }
        if (line.empty()) {
            // Reasons that come back are measured afresh, as in a panel built with them.
            label->setMinimumHeight(twoLines);
        }
        if (!line.empty() && label->width() > 0) {
            label->setMinimumHeight(std::max(label->minimumHeight(), label->heightForWidth(label->width())));
        }
    });
    auto* capacity = styledLabel(boundFigures(capacityLine(s.assessment)), theme, TextStyle::caption,
                                 theme.primary, QFont::Normal, 0);
    capacity->setObjectName("capacity");
    column->addWidget(capacity);
    follow([capacity](const WelmoSnapshot& now) {
        setLabelText(capacity, boundFigures(capacityLine(now.assessment)));
    });
    return head;
}

QWidget* MenuView::titleRow(const Theme& theme, const WelmoSnapshot& s) {
    auto* title = new QWidget;
    auto* line = steadyRow(title);
    auto* dot = new Filled(theme.color(levelTint(s.assessment.level)), -1);
    dot->setFixedSize(10, 10);
    line->addWidget(dot);
    auto* level = styledLabel(welmo::title(s.assessment.level), theme, TextStyle::headline, theme.primary);
    level->setObjectName("levelTitle");
    line->addWidget(level);
    line->addStretch(1);
    auto* services = new ServicesMenuButton(theme, settings_, actions_);
    line->addWidget(services);
    if (s.health) {
        auto* badge = new HealthBadgeView(*s.health, theme);
        badge->setObjectName("healthBadge");
        line->addWidget(badge);
        follow([this, badge](const WelmoSnapshot& now) {
            if (now.health) {
                badge->setHealth(*now.health, Theme::of(palette()));
            }
        });
    } else {
        line->addWidget(styledLabel("Tovik Welmo", theme, TextStyle::caption, theme.secondary));
    }
    // A long level title keeps its words: the services button then shows its symbol alone.
    // Measured with the title shown, so a panel that follows a sample in place changes nothing
    // while the answer stays the same.
    auto fit = [line, services] {
        line->invalidate();
        const int titled = line->sizeHint().width() - services->sizeHint().width() + services->titledWidth();
        services->setCompact(titled > fontScaled(kWidth) - 28);
    };
    fit();
    follow([this, dot, level, fit](const WelmoSnapshot& now) {
        dot->setColor(Theme::of(palette()).color(levelTint(now.assessment.level)));
        setLabelText(level, welmo::title(now.assessment.level));
        fit();
    });
    return title;
}

QWidget* MenuView::ignoredQuitBanner(const Theme& theme, const MonitorCore::IgnoredQuit& quit) {
    QColor ground = theme.color(Tint::orange);
    ground.setAlphaF(0.12);
    auto* banner = new Filled(ground, 8);
    banner->setObjectName("ignoredQuitBanner");
    auto* column = stack(banner, 4);
    column->setContentsMargins(8, 8, 8, 8);

    auto* title = new QWidget;
    auto* line = steadyRow(title);
    line->addWidget(symbolLabel("exclamationmark.triangle.fill", 13, theme.color(Tint::orange), title));
    line->addWidget(
        styledLabel(ignoredQuitTitle(quit), theme, TextStyle::callout, theme.primary, QFont::Bold), 1);
    column->addWidget(title);
    column->addWidget(
        styledLabel(ignoredQuitExplanation(), theme, TextStyle::caption, theme.secondary, QFont::Normal, 0));

    auto* buttons = new QWidget;
    auto* line2 = steadyRow(buttons);
    auto* force = new QPushButton(qtext(localized("Закрыть принудительно")));
    auto* keep = new QPushButton(qtext(localized("Оставить")));
    for (auto* b : {force, keep}) {
        b->setFont(Theme::font(TextStyle::caption));
        // Some styles fit a long text edge to edge; the text keeps room on both sides.
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 2 * kButtonPadding);
        line2->addWidget(b);
    }
    line2->addStretch(1);
    connect(force, &QPushButton::clicked, this, [this] {
        actions_.forceQuitIgnored();
        refresh();
    });
    connect(keep, &QPushButton::clicked, this, [this] {
        actions_.keepIgnored();
        refresh();
    });
    column->addWidget(buttons);
    return banner;
}

} // namespace welmo
