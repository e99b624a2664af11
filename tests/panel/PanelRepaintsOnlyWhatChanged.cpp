// The open panel follows each sample at the cost of what changed: a sample that changes nothing
// lays out and paints nothing, a figure of the same width repaints itself alone, and a wider one
// still moves what it must. Wrapped texts are measured once per text and width. Counted with an
// event filter on the application.

#include "Tovik_Welmo/common/ui/PanelTheme.hpp"
#include "Tovik_Welmo/common/ui/SteadyLayout.hpp"
#include "core/common/Executor.hpp"
#include "tests/charts/LoadSample.hpp"
#include "tests/common/WidgetEvents.hpp"
#include "tests/panel/PanelPages.hpp"

#include <QDeadlineTimer>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace welmo;

namespace {

using test_widgets::Counts;
using test_widgets::settle;
using test_widgets::settleUntil;

QLabel* labelStarting(QWidget& root, const QString& start) {
    for (auto* label : root.findChildren<QLabel*>()) {
        if (label->text().startsWith(start)) {
            return label;
        }
    }
    return nullptr;
}

// Actions whose AI connection status the test sets; none until it does.
struct StatusActions : PanelActions {
    std::optional<IntegrationStatus> status;
    bool busy = false;
    std::optional<IntegrationStatus> integration() const override { return status; }
    bool connecting() const override { return busy; }
};

struct OpenPanel {
    explicit OpenPanel(double cpu) {
        test_panel::app();
        monitor.apply(test_charts::sampleAt(0, cpu));
        view = std::make_unique<MenuView>(monitor, settings, actions);
        Counts first(view.get());
        view->show();
        // The first paint waits for the window's update timer, which a loaded machine may run
        // late: after the sample, it would be counted as the sample's.
        EXPECT_TRUE(settleUntil([&] { return first.paintsOf(view.get()) > 0; }));
        settle();
    }
    void sample(double cpu) {
        monitor.apply(test_charts::sampleAt(3, cpu));
        view->refresh();
        settle();
    }
    InlineExecutor queue;
    MonitorCore monitor{MonitorServices::inert(), queue, nullptr};
    platform::fake::MemoryUserDefaults store;
    Settings settings{store};
    StatusActions actions;
    std::unique_ptr<MenuView> view;
};

} // namespace

TEST(PanelRepaints, ASampleThatChangesNothingLaysOutAndPaintsNothing) {
    OpenPanel p(0.12);
    Counts counts(p.view.get());
    const int built = p.view->builds();
    p.sample(0.12);
    EXPECT_EQ(p.view->builds(), built);
    EXPECT_EQ(counts.layouts(), 0);
    EXPECT_EQ(counts.paints(), 0);
}

TEST(PanelRepaints, ANewFigureRepaintsItselfAndMovesOnlyWhenItsWidthChanged) {
    struct Case {
        const char* what;
        double cpu;
        QString shown;
        bool moves;
    };
    for (const Case& c : {Case{"the same digits in another order", 0.21, "21%", false},
                          Case{"one digit more", 1.0, "100%", true}}) {
        SCOPED_TRACE(c.what);
        OpenPanel p(0.12);
        QLabel* memory = labelStarting(*p.view, "6,0");
        ASSERT_TRUE(memory) << "the memory meter's detail";
        Counts counts(p.view.get());
        p.sample(c.cpu);
        QLabel* processor = labelStarting(*p.view, c.shown);
        ASSERT_TRUE(processor) << "the processor meter shows the new figure";
        EXPECT_TRUE(settleUntil([&] { return counts.paintsOf(processor) > 0; }));
        EXPECT_EQ(counts.paintsOf(memory), 0) << "an unchanged detail is not painted again";
        EXPECT_EQ(counts.layouts() > 0, c.moves);
        // Moved or not, the figure has the room its text needs.
        EXPECT_EQ(processor->width(), processor->sizeHint().width());
    }
}

TEST(PanelRepaints, SteadyLayoutsRunAgainOnlyWhenAnItemsNeedsChange) {
    test_panel::app();
    struct Case {
        const char* what;
        std::function<void(QLabel* wrapped, QLabel* figure)> change;
        bool lays;
        bool grows = false; // the wrapped text's height
    };
    const QString oneLine = "short text";
    const QString longer = "a text long enough to take three lines or more in a column this narrow, "
                           "which it does";
    const Case cases[] = {
        {"a figure of the same width", [](QLabel*, QLabel* f) { f->setText("21"); }, false},
        {"a wider figure", [](QLabel*, QLabel* f) { f->setText("2100"); }, true},
        {"a wrapped text that gains lines", [&](QLabel* w, QLabel*) { w->setText(longer); }, true, true},
        {"a figure hidden", [](QLabel*, QLabel* f) { f->hide(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        window.setFixedWidth(120);
        auto* column = steadyStack(&window, 4);
        auto* wrapped = new WrappedLabel(oneLine);
        column->addWidget(wrapped);
        auto* line = new QWidget;
        auto* row = steadyRow(line);
        row->addWidget(new QLabel("CPU"));
        row->addStretch(1);
        auto* figure = new QLabel("12");
        row->addWidget(figure);
        column->addWidget(line);
        // The room below goes to a stretch: the wrapped text is as high as its lines.
        column->addStretch(1);
        window.resize(120, 400);
        window.show();
        settle();
        const int height = wrapped->height();
        Counts counts(&window);
        c.change(wrapped, figure);
        settle();
        EXPECT_EQ(counts.layouts() > 0, c.lays);
        if (figure->isVisible()) {
            EXPECT_EQ(figure->width(), figure->sizeHint().width());
        }
        EXPECT_EQ(wrapped->height(), wrapped->heightForWidth(wrapped->width()));
        EXPECT_EQ(wrapped->height() > height, c.grows);
    }
}

TEST(PanelRepaints, AWrappedTextIsMeasuredOncePerTextAndWidth) {
    test_panel::app();
    WrappedLabel label("Можно запустить ещё одну тяжёлую программу — памяти хватит");
    QLabel plain(label.text());
    plain.setWordWrap(true);
    for (int width : {80, 160, 320}) {
        SCOPED_TRACE(width);
        const int before = label.measured();
        EXPECT_EQ(label.heightForWidth(width), plain.heightForWidth(width));
        EXPECT_EQ(label.heightForWidth(width), plain.heightForWidth(width));
        EXPECT_EQ(label.measured(), before + 1);
    }
    // A new text, or a new font, is measured again.
    label.setText("Занято");
    plain.setText("Занято");
    EXPECT_EQ(label.heightForWidth(80), plain.heightForWidth(80));
    QFont larger = label.font();
    larger.setPixelSize(30);
    label.setFont(larger);
    plain.setFont(larger);
    const int measured = label.measured();
    EXPECT_EQ(label.heightForWidth(80), plain.heightForWidth(80));
    EXPECT_EQ(label.measured(), measured + 1);
}

TEST(PanelRepaints, AWrappedTextsSizesFollowEveryChangeThatMovesThem) {
    test_panel::app();
    // Markup that takes no room as rich text and shows as plain: the format decides the lines.
    const QString marked = "<b>Занято</b> <i>памятью</i> <small>тяжёлых</small> <u>программ</u>";
    struct Change {
        const char* what;
        std::function<void(QLabel&)> apply;
    };
    const std::vector<Change> changes = {
        {"shown as plain text", [](QLabel& l) { l.setTextFormat(Qt::PlainText); }},
        {"shown as rich text again", [](QLabel& l) { l.setTextFormat(Qt::RichText); }},
        {"another text", [](QLabel& l) { l.setText("Занято"); }},
        {"the first text back", [&](QLabel& l) { l.setText(marked); }},
        {"indented", [](QLabel& l) { l.setIndent(40); }},
        {"larger",
         [](QLabel& l) {
             QFont f = l.font();
             f.setPixelSize(24);
             l.setFont(f);
         }},
        // The sizes of a text seen before are kept: they must still follow what else changed since.
        {"a least height", [](QLabel& l) { l.setMinimumHeight(160); }},
        {"another text under it", [](QLabel& l) { l.setText("Занято памятью тяжёлых программ: 7"); }},
        {"no least height", [](QLabel& l) { l.setMinimumHeight(0); }},
        {"a narrower most width", [](QLabel& l) { l.setMaximumWidth(150); }},
        {"the first text back again", [&](QLabel& l) { l.setText(marked); }},
        {"a figure that comes back", [](QLabel& l) { l.setText("Занято памятью тяжёлых программ: 7"); }},
        // A selectable text is laid out as a document, which measures a plain text otherwise.
        {"plain once more", [](QLabel& l) { l.setTextFormat(Qt::PlainText); }},
        {"selectable", [](QLabel& l) { l.setTextInteractionFlags(Qt::TextSelectableByMouse); }},
        {"the first text back, selectable", [&](QLabel& l) { l.setText(marked); }},
        {"no longer selectable", [](QLabel& l) { l.setTextInteractionFlags(Qt::NoTextInteraction); }},
    };
    WrappedLabel label(marked);
    for (size_t step = 0; step < changes.size(); ++step) {
        SCOPED_TRACE(changes[step].what);
        // Measured before the change at each width, and after it.
        for (int width : {90, 200}) {
            label.heightForWidth(width);
        }
        label.sizeHint();
        changes[step].apply(label);
        // A plain label made afresh with every change so far.
        QLabel plain(marked);
        plain.setWordWrap(true);
        for (size_t i = 0; i <= step; ++i) {
            changes[i].apply(plain);
        }
        for (int width : {90, 200}) {
            EXPECT_EQ(label.heightForWidth(width), plain.heightForWidth(width)) << width;
        }
        EXPECT_EQ(label.sizeHint(), plain.sizeHint());
        EXPECT_EQ(label.minimumSizeHint(), plain.minimumSizeHint());
    }
}

TEST(PanelRepaints, OtherProgramsRebuildTheirRowsAlone) {
    test_panel::app();
    auto app = [](const char* name, int32_t pid, double cpu) {
        AppGroup a;
        a.name = name;
        a.bundlePath = std::string("/usr/share/applications/") + name + ".desktop";
        a.mainPid = pid;
        a.processCount = 1;
        a.cpuPercent = cpu;
        a.memoryBytes = 200u << 20;
        return a;
    };
    auto sample = [&](std::vector<AppGroup> apps) {
        auto s = test_charts::sampleAt(0, 0.12);
        s.apps = std::move(apps);
        return s;
    };
    InlineExecutor queue;
    MonitorCore monitor(MonitorServices::inert(), queue, nullptr);
    monitor.apply(sample({app("editor", 10, 30), app("browser", 11, 20)}));
    platform::fake::MemoryUserDefaults store;
    Settings settings(store);
    PanelActions actions;
    MenuView view(monitor, settings, actions);
    view.show();
    settle();
    auto names = [&] {
        std::vector<std::string> out;
        for (auto* label : view.findChildren<QLabel*>("name")) {
            if (label->isVisibleTo(&view)) {
                out.push_back(label->text().toStdString());
            }
        }
        return out;
    };
    ASSERT_EQ(names(), (std::vector<std::string>{"editor", "browser"}));
    const int built = view.builds();
    QWidget* pager = view.findChild<QWidget*>("pager");
    QLabel* memory = labelStarting(view, "6,0");

    struct Step {
        const char* what;
        std::vector<AppGroup> apps;
        std::vector<std::string> shown;
        bool rowsBuilt;
    };
    const Step steps[] = {
        {"the same programs, busier",
         {app("editor", 10, 35), app("browser", 11, 25)},
         {"editor", "browser"},
         false},
        {"another program in their place",
         {app("player", 12, 40), app("editor", 10, 35)},
         {"player", "editor"},
         true},
        {"a third one",
         {app("player", 12, 40), app("editor", 10, 35), app("mail", 13, 5)},
         {"player", "editor", "mail"},
         true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const int rows = view.programBuilds();
        Counts counts(&view);
        monitor.apply(sample(step.apps));
        view.refresh();
        settle();
        EXPECT_EQ(names(), step.shown);
        EXPECT_EQ(view.programBuilds() - rows, step.rowsBuilt ? 1 : 0);
        EXPECT_EQ(view.builds(), built);
        EXPECT_EQ(view.findChild<QWidget*>("pager"), pager);
        if (!step.rowsBuilt) {
            EXPECT_EQ(counts.paintsOf(memory), 0) << "the meters are not painted again";
        }
    }
    // The link to all programs goes with the last program: a new shape, built anew.
    monitor.apply(sample({}));
    view.refresh();
    EXPECT_EQ(view.builds(), built + 1);
    EXPECT_EQ(view.findChild<QWidget*>("heavyPrograms"), nullptr);
    EXPECT_EQ(view.findChild<QWidget*>("allPrograms"), nullptr);
}

namespace {

// Counts the windows that come on screen.
class WindowsShown final : public QObject {
  public:
    WindowsShown() { QCoreApplication::instance()->installEventFilter(this); }
    ~WindowsShown() override { QCoreApplication::instance()->removeEventFilter(this); }
    int shown = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->isWindow() && event->type() == QEvent::Show) {
            ++shown;
        }
        return false;
    }
};

} // namespace

TEST(PanelRepaints, ReasonsThatComeAndGoShowInPlace) {
    OpenPanel p(0.12);
    const int built = p.view->builds();
    auto reasons = [&] { return p.view->findChild<QLabel*>("reasons"); };
    ASSERT_TRUE(reasons());
    EXPECT_FALSE(reasons()->isVisibleTo(p.view.get())) << "no reasons at rest";
    QWidget* pager = p.view->findChild<QWidget*>("pager");
    ASSERT_TRUE(pager);
    const int pagerAt = pager->mapTo(p.view.get(), QPoint()).y();
    struct Step {
        std::vector<std::string> reasons;
        bool shown;
    };
    for (const Step& step : {Step{{"процессор занят"}, true}, Step{{}, false}, Step{{"своп растёт"}, true}}) {
        SCOPED_TRACE(step.shown ? step.reasons[0] : "none");
        auto sample = test_charts::sampleAt(3, 0.12);
        sample.assessment.reasonsRu = step.reasons;
        sample.assessment.reasons = step.reasons;
        p.monitor.apply(std::move(sample));
        p.view->refresh();
        settle();
        EXPECT_EQ(p.view->builds(), built) << "the panel is not built anew";
        EXPECT_EQ(reasons()->isVisibleTo(p.view.get()), step.shown);
        if (step.shown) {
            EXPECT_EQ(reasons()->text().toStdString(), step.reasons[0]);
        }
        // The pager makes room for the reasons, and takes its place back when they go.
        EXPECT_EQ(pager->mapTo(p.view.get(), QPoint()).y() > pagerAt, step.shown);
    }
    // Built anew while there are reasons: they show inside the panel, never for a moment in a window
    // of their own (which would take the focus, and a popup panel closes when it loses it).
    WindowsShown windows;
    p.view->rebuild();
    settle();
    ASSERT_TRUE(reasons());
    EXPECT_TRUE(reasons()->isVisibleTo(p.view.get()));
    EXPECT_EQ(windows.shown, 0);
}

// Reasons that come back after a spell without any take the height their own text needs: the height
// of a longer text seen before they went is not kept for them.
TEST(PanelRepaints, ReasonsThatComeBackTakeTheHeightOfTheirText) {
    OpenPanel p(0.12);
    QWidget* pager = p.view->findChild<QWidget*>("pager");
    ASSERT_TRUE(pager);
    auto pagerAfter = [&](const std::vector<std::string>& reasons) {
        auto sample = test_charts::sampleAt(3, 0.12);
        sample.assessment.reasonsRu = reasons;
        sample.assessment.reasons = reasons;
        p.monitor.apply(std::move(sample));
        p.view->refresh();
        settle();
        return pager->mapTo(p.view.get(), QPoint()).y();
    };
    const std::vector<std::string> one = {"процессор занят"};
    const int short1 = pagerAfter(one);
    // Enough reasons to wrap well past the two lines held from the start.
    const std::vector<std::string> many(12, "процессор занят: 97% и нагрузка 31.5 на 8 ядер");
    EXPECT_GT(pagerAfter(many), short1);
    pagerAfter({});
    EXPECT_EQ(pagerAfter(one), short1);
}

TEST(PanelRepaints, TheConnectionSectionComesAndChangesInPlace) {
    OpenPanel p(0.12);
    const int built = p.view->builds();
    QWidget* pager = p.view->findChild<QWidget*>("pager");
    QWidget* footer = p.view->findChild<QWidget*>("footer");
    ASSERT_TRUE(pager && footer);
    auto section = [&] { return p.view->findChild<QWidget*>("aiSection"); };
    auto shown = [&](const QString& text) {
        for (auto* label : p.view->findChildren<QLabel*>()) {
            if (label->text() == text && label->isVisibleTo(p.view.get())) {
                return true;
            }
        }
        return false;
    };
    ASSERT_FALSE(section()) << "no section before the first answer";
    IntegrationStatus desktop;
    desktop.claudeDesktopInstalled = true;
    struct Step {
        const char* what;
        std::optional<IntegrationStatus> status;
        std::vector<QString> texts;
        bool changes;
    };
    const Step steps[] = {
        {"the first answer",
         IntegrationStatus{},
         {"Claude не найден. Другие AI: команда tovwelmo mcp"},
         true},
        {"the same answer again",
         IntegrationStatus{},
         {"Claude не найден. Другие AI: команда tovwelmo mcp"},
         false},
        {"Claude Desktop found", desktop, {"Claude не подключён", "Claude Desktop: не подключён"}, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        WindowsShown windows;
        Counts counts(p.view.get());
        p.actions.status = step.status;
        p.view->refresh();
        settle();
        EXPECT_EQ(p.view->builds(), built) << "the panel is not built anew";
        EXPECT_EQ(p.view->findChild<QWidget*>("pager"), pager);
        ASSERT_TRUE(section());
        EXPECT_TRUE(section()->isVisibleTo(p.view.get()));
        for (const QString& text : step.texts) {
            EXPECT_TRUE(shown(text)) << text.toStdString();
        }
        // Between the main block and the footer, inside the panel: never for a moment a window of
        // its own, which would take the focus from a popup panel and close it.
        const int at = section()->mapTo(p.view.get(), QPoint()).y();
        EXPECT_GT(at, pager->mapTo(p.view.get(), QPoint()).y());
        EXPECT_LT(at, footer->mapTo(p.view.get(), QPoint()).y());
        EXPECT_EQ(windows.shown, 0);
        if (!step.changes) {
            EXPECT_EQ(counts.layouts(), 0);
            EXPECT_EQ(counts.paints(), 0);
        }
    }
}
