#include "Tovik_Welmo/requests/ui/FloatingPanel.hpp"
#include "Tovik_Welmo/requests/ui/LowDiskView.hpp"
#include "Tovik_Welmo/requests/ui/SuggestionView.hpp"
#include "platform/fake/FakeDesktopEntries.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/common/ScopedQtLook.hpp"
#include "tests/monitor/Snapshots.hpp"
#include "tests/ui/QtApp.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <utility>

using namespace welmo;

namespace {

TEST(FloatingPanel, AToolWindowAboveOthersThatTakesNoFocus) {
    test_ui::app();
    FloatingPanel panel(new QLabel("x"));
    auto flags = panel.windowFlags();
    EXPECT_TRUE(flags & Qt::Tool);
    EXPECT_TRUE(flags & Qt::FramelessWindowHint);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(flags & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));
    // 16 points left of the right edge, 12 below the top of the available area.
    EXPECT_EQ(floatingPanelPosition(QRect(0, 30, 1920, 1020), QSize(380, 200)), QPoint(1524, 42));
    EXPECT_EQ(floatingPanelPosition(QRect(1920, 0, 1280, 800), QSize(480, 220)), QPoint(2704, 12));
}

struct Rig {
    InlineExecutor queue;
    MonitorCore monitor{MonitorServices::inert(), queue, nullptr};
    std::vector<std::string> calls;
    SuggestionAnswers answers() {
        return {[this](const QuitSuggestion::Item& i) { calls.push_back("quit " + i.name); },
                [this](const QuitSuggestion::Item& i) { calls.push_back("keep " + i.name); },
                [this] { calls.push_back("not now"); }};
    }
};

std::string titleOf(QWidget& view) {
    auto* title = view.findChild<QLabel*>("suggestionTitle");
    return title ? title->text().toStdString() : "";
}

TEST(SuggestionView, TitleReasonLoadLineAndRowsFollowTheSuggestion) {
    test_ui::app();
    Rig rig;
    auto view_ = std::make_unique<SuggestionView>(rig.monitor, rig.answers());
    auto& view = *view_;
    EXPECT_FALSE(view.findChild<QLabel*>("suggestionTitle")); // nothing to show

    auto s = QuitSuggestion::make("AI", "",
                                  {{"Mail", "/Applications/Mail.app", std::nullopt, 0, 1, 1},
                                   {"Notes", "/Applications/Notes.app", std::nullopt, 0, 1, 1}});
    s.kept = {"Notes"};
    rig.monitor.setSuggestion(s);
    view.rebuild();
    EXPECT_EQ(titleOf(view), "Компьютер перегружен");
    EXPECT_FALSE(view.findChild<QWidget*>("suggestionReason"));
    EXPECT_FALSE(view.findChild<QWidget*>("suggestionLoad")); // no snapshot yet
    // One open row with its two buttons; the kept one shows its state.
    EXPECT_EQ(view.findChildren<QPushButton*>("quitButton").size(), 1);
    view.findChild<QPushButton*>("keepButton")->click();
    view.findChild<QPushButton*>("quitButton")->click();
    view.findChild<QPushButton*>("notNowButton")->click();
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"keep Mail", "quit Mail", "not now"}));

    s.source = "ai";
    s.reason = "сборка";
    rig.monitor.setSuggestion(s);
    view.rebuild();
    EXPECT_EQ(titleOf(view), "AI просит освободить ресурсы");
    EXPECT_TRUE(view.findChild<QWidget*>("suggestionReason"));
    // The replaced contents go with their styled buttons before the application does.
    view_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A program's name as long as a path (a sealed memfd, a long interpreter line) is cut in its row:
// it neither widens the panel nor pushes its buttons out.
TEST(SuggestionView, ALongProgramNameIsCutAndKeepsThePanelsWidth) {
    test_ui::app();
    Rig rig;
    auto view = std::make_unique<SuggestionView>(rig.monitor, rig.answers());
    const std::string name = "memfd:sealed-91173221a7ea-and-a-name-longer-than-any-row-can-hold";
    rig.monitor.setSuggestion(
        QuitSuggestion::make("AI", "", {{name, "/opt/" + name, std::nullopt, 0, 1, 1}}));
    view->rebuild();
    view->adjustSize();
    EXPECT_EQ(view->width(), SuggestionView::kWidth);
    auto* quit = view->findChild<QPushButton*>("quitButton");
    ASSERT_TRUE(quit);
    view->show();
    QCoreApplication::processEvents();
    EXPECT_LE(quit->mapTo(view.get(), QPoint(quit->width(), 0)).x(), view->width());
    view.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A name the program chose itself stays one line of its row, whatever it carries: the row asks for
// the height it has with a plain name.
TEST(SuggestionView, AProgramsOwnNameKeepsItsRowToOneLine) {
    test_ui::app();
    Rig rig;
    auto view = std::make_unique<SuggestionView>(rig.monitor, rig.answers());
    auto rowFor = [&](const std::string& name) {
        rig.monitor.setSuggestion(QuitSuggestion::make("AI", "", {{name, "/opt/x", std::nullopt, 0, 1, 1}}));
        view->rebuild();
        auto* row = view->findChild<QWidget*>("suggestionRow");
        return row ? std::pair(row->sizeHint().height(), row->minimumSizeHint().height()) : std::pair(0, 0);
    };
    const auto plain = rowFor("Mail");
    ASSERT_GT(plain.first, 0);
    const char* names[] = {
        "Mail\nfake\nrows\n\n\n\n",
        "Mail\r\n\r\nx",
        "Mail\xe2\x80\xa8x\xe2\x80\xa9y", // line and paragraph separators
        "Mail\tx\vy\fz",
        "\xff\xfeMail\xc3",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rowFor(name), plain);
    }
    view.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A row of a program the desktop knows shows that program's icon; one it does not know, its initial.
TEST(SuggestionView, RowsShowTheIconOfTheApplicationsEntry) {
    test_ui::app();
    platform::fake::TempDir tmp;
    const QColor green(0, 192, 0);
    for (const auto& [file, size] : {std::pair{tmp / "heavy.png", 48}, std::pair{tmp / "small.png", 16}}) {
        QImage picture(size, size, QImage::Format_ARGB32);
        picture.fill(green);
        ASSERT_TRUE(picture.save(QString::fromStdString(file)));
    }
    auto entries = std::make_shared<platform::fake::FakeDesktopEntries>();
    entries->add({"/opt/heavy", "org.example.Heavy.desktop", "Heavy App", tmp / "heavy.png", {}, {}});
    entries->add({"/opt/small", "small.desktop", "Small", tmp / "small.png", {}, {}});
    entries->add({"/opt/broken", "broken.desktop", "Broken", tmp / "missing.png", {}, {}});
    platform::ScopedOverride desktop(platform::desktopEntriesSlot(),
                                     std::shared_ptr<const platform::DesktopEntries>(entries));

    Rig rig;
    auto view = std::make_unique<SuggestionView>(rig.monitor, rig.answers());
    rig.monitor.setSuggestion(
        QuitSuggestion::make("AI", "",
                             {{"Heavy App", "/opt/heavy", std::nullopt, 0, 1, 1},
                              {"Small", "/opt/small", std::nullopt, 0, 1, 1},
                              {"Broken", "/opt/broken", std::nullopt, 0, 1, 1},
                              {"Mail", "/Applications/Mail.app", std::nullopt, 0, 1, 1}}));
    view->rebuild();
    auto icons = view->findChildren<QLabel*>("suggestionIcon");
    ASSERT_EQ(icons.size(), 4);
    struct Case {
        const char* name;
        bool entryIcon;
    } cases[] = {{"Heavy App", true}, {"Small", true}, {"Broken", false}, {"Mail", false}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        QImage shown = icons[int(i)]->pixmap().toImage();
        ASSERT_FALSE(shown.isNull()) << cases[i].name;
        const qreal ratio = shown.devicePixelRatio();
        EXPECT_EQ(shown.size(), QSize(22, 22) * ratio) << cases[i].name;
        // The entry's picture fills the square, scaled up or down to it.
        for (QPoint at : {QPoint(1, 1), QPoint(11, 11), QPoint(20, 20)}) {
            EXPECT_EQ(shown.pixelColor(at * ratio) == green, cases[i].entryIcon)
                << cases[i].name << " at " << at.x() << "," << at.y();
        }
    }
    view.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The texts and buttons of a shown panel, each inside the window and none over another.
std::vector<std::string> crowded(QWidget& window) {
    std::vector<std::pair<QRect, QString>> parts;
    for (auto* w : window.findChildren<QWidget*>()) {
        auto* label = qobject_cast<QLabel*>(w);
        auto* button = qobject_cast<QPushButton*>(w);
        if ((!label && !button) || !w->isVisibleTo(&window) || (label && label->text().isEmpty())) {
            continue;
        }
        parts.push_back(
            {QRect(w->mapTo(&window, QPoint(0, 0)), w->size()), label ? label->text() : button->text()});
    }
    std::vector<std::string> out;
    for (auto* label : window.findChildren<QLabel*>()) {
        // A text given less height than it needs is drawn over its neighbours.
        int needs =
            label->wordWrap() ? label->heightForWidth(label->width()) : label->minimumSizeHint().height();
        if (label->isVisibleTo(&window) && !label->text().isEmpty() && label->height() < needs) {
            out.push_back(label->text().toStdString() + " is squeezed");
        }
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!window.rect().contains(parts[i].first)) {
            out.push_back(parts[i].second.toStdString() + " leaves the window");
        }
        for (size_t j = i + 1; j < parts.size(); ++j) {
            if (parts[i].first.intersects(parts[j].first)) {
                out.push_back(parts[i].second.toStdString() + " overlaps " + parts[j].second.toStdString());
            }
        }
    }
    return out;
}

TEST(SuggestionView, FirstShowOfTheReusedPanelFitsItsTexts) {
    test_ui::app();
    auto services = MonitorServices::inert();
    services.sample = [] {
        WelmoSnapshot s;
        s.metrics = test_snapshots::quietMachine();
        s.assessment.level = LoadLevel::overloaded;
        return s;
    };
    services.sleep = [](double) {};
    auto monitor = MonitorCore::preview(std::move(services));
    auto* view = new SuggestionView(*monitor, {});
    FloatingPanel panel(view);
    monitor->setSuggestion(QuitSuggestion::make(
        "ai",
        "Собираю проект: нужно ~4 ГБ памяти и все ядра, а сейчас занято почти всё, что есть у этого Мака.",
        {{"Mail", "/usr/bin/mail", std::nullopt, 0, 12, 1 << 30},
         {"Notes", "/usr/bin/notes", std::nullopt, 0, 3, 1 << 28},
         {"Music", "/usr/bin/music", std::nullopt, 0, 1, 1 << 27}}));
    // As the panel's owner shows it: the content first, then the window, placed.
    view->rebuild();
    panel.showInFront();
    // The same pass of the monitor publishes its change, which fills the shown panel again.
    view->rebuild();
    panel.adjustSize();
    QCoreApplication::processEvents();
    EXPECT_EQ(crowded(panel), std::vector<std::string>{});
    panel.hide();
}

// A shown suggestion follows each sample in its own widgets; another shape (a row answered) builds
// it anew. Rebuilding every 3 s read each row's icon from disk and laid the whole panel out again.
TEST(SuggestionView, FollowsSamplesInPlaceAndIsBuiltAnewWhenARowIsAnswered) {
    test_ui::app();
    auto services = MonitorServices::inert();
    int samples = 0;
    services.sample = [&samples] {
        WelmoSnapshot s;
        s.metrics = test_snapshots::quietMachine();
        const bool busy = ++samples > 2;
        s.metrics.cpu.usage = busy ? 0.97 : 0.41;
        s.assessment.level = busy ? LoadLevel::overloaded : LoadLevel::ok;
        AppGroup mail;
        mail.name = "Mail";
        mail.bundlePath = "/usr/bin/mail";
        mail.cpuPercent = busy ? 88 : 12;
        mail.memoryBytes = 1 << 30;
        s.apps = {mail};
        return s;
    };
    services.sleep = [](double) {};
    auto monitor = MonitorCore::preview(std::move(services));
    Rig rig;
    auto view = std::make_unique<SuggestionView>(*monitor, rig.answers());
    auto s = QuitSuggestion::make("ai", "",
                                  {{"Mail", "/usr/bin/mail", std::nullopt, 0, 12, 1 << 30},
                                   {"Notes", "/usr/bin/notes", std::nullopt, 0, 3, 1 << 28}});
    monitor->setSuggestion(s);
    view->refresh();
    auto* load = view->findChild<QLabel*>("suggestionLoadLine");
    auto details = view->findChildren<QLabel*>("suggestionDetail");
    auto* quit = view->findChild<QPushButton*>("quitButton");
    ASSERT_TRUE(load && quit);
    ASSERT_EQ(details.size(), 2);
    EXPECT_NE(load->text().toStdString().find("процессор 41%"), std::string::npos);
    EXPECT_EQ(details[0]->text().toStdString().rfind("процессор 12%", 0), 0u);
    auto* dot = load->parentWidget()->findChild<DotView*>();
    ASSERT_TRUE(dot);
    const QImage calm = dot->grab().toImage();

    // A busier sample: the same widgets, their texts and the level's colour moved on.
    monitor->previewSample(1);
    view->refresh();
    EXPECT_EQ(view->findChild<QLabel*>("suggestionLoadLine"), load);
    EXPECT_EQ(view->findChild<QPushButton*>("quitButton"), quit);
    EXPECT_NE(load->text().toStdString().find("процессор 97%"), std::string::npos);
    EXPECT_EQ(details[0]->text().toStdString().rfind("процессор 88%", 0), 0u);
    // The program that is not in the sample keeps the suggestion's own figures.
    EXPECT_EQ(details[1]->text().toStdString().rfind("процессор 3%", 0), 0u);
    EXPECT_NE(dot->grab().toImage(), calm);

    // An answered row changes what the panel holds: built anew, without the row's buttons.
    s.kept = {"Mail"};
    monitor->setSuggestion(s);
    view->refresh();
    EXPECT_NE(view->findChild<QLabel*>("suggestionLoadLine"), load);
    EXPECT_EQ(view->findChildren<QPushButton*>("quitButton").size(), 1);
    // And taken away, it leaves nothing to show.
    monitor->setSuggestion(std::nullopt);
    view->refresh();
    EXPECT_FALSE(view->findChild<QLabel*>("suggestionTitle"));
    view.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The check hands the panel its model at every sample, the free bytes moving each time; the panel is
// built again only when a text it shows changes, not every 3 s.
TEST(LowDiskView, IsBuiltAgainOnlyWhenWhatItShowsChanges) {
    test_ui::app();
    LowDiskModel model;
    model.free = 9 * kGiBBytes;
    model.total = 250 * kGiBBytes;
    model.scanned = true;
    auto view = std::make_unique<LowDiskView>(model, LowDiskButtons{}, "/home/owner");
    auto* free = view->findChild<QLabel*>("lowDiskFree");
    ASSERT_TRUE(free);
    const QString before = free->text();

    model.free += 4096; // a few pages: the same text
    view->refresh();
    EXPECT_EQ(view->findChild<QLabel*>("lowDiskFree"), free);

    struct Case {
        const char* what;
        std::function<void(LowDiskModel&)> change;
    } cases[] = {
        {"less free", [](LowDiskModel& m) { m.free -= 2 * kGiBBytes; }},
        {"a scan starts", [](LowDiskModel& m) { m.scanning = true; }},
        {"what grew",
         [](LowDiskModel& m) {
             m.scanning = false;
             m.recent.push_back({"/home/owner/Videos", "Videos", 3 * kGiBBytes});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* shown = view->findChild<QLabel*>("lowDiskFree");
        c.change(model);
        view->refresh();
        EXPECT_NE(view->findChild<QLabel*>("lowDiskFree"), shown);
    }
    EXPECT_NE(view->findChild<QLabel*>("lowDiskFree")->text(), before);
    EXPECT_TRUE(view->findChild<QWidget*>("lowDiskRow"));
    view.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(LowDiskView, ButtonsKeepTheirTextUnderAWiderFont) {
    test_ui::app();
    test_common::ScopedQtLook look;
    const QFont before = QApplication::font();
    QFont wide = before;
    wide.setPointSizeF(before.pointSizeF() * 1.6);
    QApplication::setFont(wide);
    LowDiskModel model;
    model.free = 9 * kGiBBytes;
    model.total = 250 * kGiBBytes;
    model.scanned = true;
    auto* view = new LowDiskView(model, {}, "/home/owner");
    FloatingPanel panel(view);
    view->rebuild();
    panel.showInFront();
    QCoreApplication::processEvents();
    for (auto* button : view->findChildren<QPushButton*>()) {
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        EXPECT_TRUE(panel.rect().contains(QRect(button->mapTo(&panel, QPoint(0, 0)), button->size())))
            << button->text().toStdString() << " is cut off";
    }
    EXPECT_EQ(crowded(panel), std::vector<std::string>{});
    panel.hide();
}

} // namespace
