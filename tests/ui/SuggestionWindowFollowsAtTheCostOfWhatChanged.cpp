// The shown quit-suggestion window follows each change of the monitor at the cost of what changed:
// a sample that changes nothing lays out, resizes and paints nothing; a new figure repaints its own
// line without moving the window; a text that needs another line grows the window to it; an answered
// row builds the content anew and fits the window to it. Counted with an event filter on the
// application.

#include "Tovik_Welmo/requests/ui/OwnerPanels.hpp"
#include "tests/common/WidgetEvents.hpp"
#include "tests/monitor/Snapshots.hpp"
#include "tests/ui/QtApp.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>

using namespace welmo;

namespace {

using test_widgets::Counts;
using test_widgets::settle;

struct Rig {
    Rig() {
        test_ui::app();
        auto services = MonitorServices::inert();
        services.sample = [this] { return next; };
        services.sleep = [](double) {};
        monitor = MonitorCore::preview(std::move(services));
        window = std::make_unique<QuitSuggestionWindow>(*monitor, SuggestionAnswers{});
    }
    ~Rig() {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // At rest, the load line takes one line.
    static WelmoSnapshot sample(double cpu, int64_t mailBytes) {
        WelmoSnapshot s;
        s.metrics = test_snapshots::quietMachine();
        s.metrics.cpu.usage = cpu;
        // Figures short enough for the whole line to fit on one.
        s.metrics.memory.usedBytes = 0;
        s.metrics.memory.totalBytes = 0;
        s.assessment.level = LoadLevel::ok;
        AppGroup mail;
        mail.name = "Mail";
        mail.bundlePath = "/usr/bin/mail";
        mail.cpuPercent = cpu * 100;
        mail.memoryBytes = uint64_t(mailBytes);
        s.apps = {mail};
        return s;
    }
    void apply(WelmoSnapshot s) {
        next = std::move(s);
        monitor->previewSample(1);
        window->refresh();
        settle();
    }
    QLabel* loadLine() const { return window->window().findChild<QLabel*>("suggestionLoadLine"); }

    WelmoSnapshot next = sample(0.04, int64_t(1) << 30);
    std::unique_ptr<MonitorCore> monitor;
    std::unique_ptr<QuitSuggestionWindow> window;
};

TEST(QuitSuggestionWindow, FollowsTheMonitorAtTheCostOfWhatChanged) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> change;
        bool lays;           // a layout request anywhere in the window
        bool repaintsOthers; // anything painted besides the labels whose text changed
        bool grows;
        bool rebuilt;
    };
    const Case cases[] = {
        {"nothing changes", [](Rig& r) { r.apply(Rig::sample(0.04, int64_t(1) << 30)); }, false, false, false,
         false},
        {"a figure of the same width", [](Rig& r) { r.apply(Rig::sample(0.07, int64_t(1) << 30)); }, true,
         false, false, false},
        {"a load line that needs another line",
         [](Rig& r) {
             auto s = Rig::sample(0.04, int64_t(1) << 30);
             // A level and memory figures long enough to wrap the line at the window's width.
             s.assessment.level = LoadLevel::critical;
             s.metrics.memory.usedBytes = uint64_t(999'999) << 30;
             s.metrics.memory.totalBytes = uint64_t(999'999'999) << 30;
             r.apply(s);
         },
         true, true, true, false},
        {"a row answered",
         [](Rig& r) {
             auto answered = *r.monitor->suggestion();
             answered.kept = {"Mail"};
             r.monitor->setSuggestion(answered);
             r.window->refresh();
             settle();
         },
         true, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.monitor->previewSample(1);
        rig.monitor->setSuggestion(
            QuitSuggestion::make("ai", "Собираю проект: нужно ~4 ГБ памяти и все ядра.",
                                 {{"Mail", "/usr/bin/mail", std::nullopt, 0, 12, 1 << 30},
                                  {"Notes", "/usr/bin/notes", std::nullopt, 0, 3, 1 << 28}}));
        rig.window->show();
        FloatingPanel& panel = rig.window->window();
        {
            // The first paint waits for the window's update timer, which a loaded machine may run late.
            Counts first(&panel);
            EXPECT_TRUE(test_ui::waitFor([&] { return first.of(&panel, QEvent::Paint) > 0; }));
            settle();
        }
        // A first sample after showing, as the monitor's next pass brings it.
        rig.apply(Rig::sample(0.04, int64_t(1) << 30));
        QLabel* load = rig.loadLine();
        ASSERT_TRUE(load);
        const int height = panel.height();

        std::map<QLabel*, QString> texts;
        for (QLabel* label : panel.findChildren<QLabel*>()) {
            texts[label] = label->text();
        }
        Counts counts(&panel);
        c.change(rig);
        EXPECT_EQ(counts.of(QEvent::LayoutRequest) > 0, c.lays);
        EXPECT_EQ(rig.loadLine() != load, c.rebuilt);
        if (!c.rebuilt) {
            // A label has no ground of its own: what holds it paints the ground under it.
            std::set<const QObject*> changed;
            for (const auto& [label, text] : texts) {
                if (label->text() != text) {
                    for (QWidget* w = label; w; w = w->parentWidget()) {
                        changed.insert(w);
                    }
                }
            }
            EXPECT_FALSE(c.lays && changed.empty());
            EXPECT_EQ(counts.paintsBesides(changed) > 0, c.repaintsOthers);
        }
        EXPECT_EQ(panel.height() > height, c.grows) << height << " -> " << panel.height();
        if (!c.grows && !c.rebuilt) {
            EXPECT_EQ(counts.of(&panel, QEvent::Resize), 0) << "the window keeps its size";
        }
        // Whatever happened, the window holds its content whole: the load line at its full height.
        EXPECT_EQ(panel.height(), panel.heightForWidth(panel.width()));
        QLabel* now = rig.loadLine();
        EXPECT_GE(now->height(), now->heightForWidth(now->width()));
        // And the same sample again costs nothing.
        Counts again(&panel);
        rig.apply(WelmoSnapshot(rig.next));
        EXPECT_EQ(again.of(QEvent::LayoutRequest) + again.of(QEvent::Resize) + again.of(QEvent::Paint), 0);
        rig.window->hide();
    }
}

} // namespace
