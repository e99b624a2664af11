// The pictures as the build draws them: the made-up computer of the demonstration, whatever runs on
// the machine that draws them. Its programs (here a process table of the test's own) never reach a
// picture, the AI connection section shows, and no text names a Mac thing.

#include "Tovik_Welmo/guide/model/GuideDemonstration.hpp"
#include "Tovik_Welmo/guide/model/GuidePictures.hpp"
#include "Tovik_Welmo/guide/ui/GuideRenderer.hpp"
#include "platform/fake/FakeDesktopEntries.hpp"
#include "platform/fake/FakeProcessInfo.hpp"
#include "platform/fake/MemoryUserDefaults.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/guide/GuideApp.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <filesystem>
#include <map>
#include <set>

using namespace welmo;
using namespace welmo::test_guide;
namespace fs = std::filesystem;

namespace {

// Every text a person can read in the view: labels, buttons, fields, list rows, tips and
// accessible names.
std::vector<std::string> textsOf(QWidget& view) {
    std::vector<QString> out;
    QList<QWidget*> widgets = view.findChildren<QWidget*>();
    widgets.prepend(&view);
    for (QWidget* w : widgets) {
        out.push_back(w->toolTip());
        out.push_back(w->accessibleName());
        if (auto* label = qobject_cast<QLabel*>(w)) {
            out.push_back(label->text());
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            out.push_back(button->text());
        } else if (auto* field = qobject_cast<QLineEdit*>(w)) {
            out.push_back(field->text());
            out.push_back(field->placeholderText());
        } else if (auto* list = qobject_cast<QAbstractItemView*>(w); list && list->model()) {
            for (int row = 0; row < list->model()->rowCount(); ++row) {
                out.push_back(list->model()->index(row, 0).data().toString());
            }
        }
    }
    std::vector<std::string> texts;
    for (const auto& t : out) {
        if (!t.isEmpty()) {
            texts.push_back(t.toStdString());
        }
    }
    return texts;
}

// A process table of programs the drawing machine might run.
std::shared_ptr<platform::fake::FakeProcessInfo> machineTable() {
    auto table = std::make_shared<platform::fake::FakeProcessInfo>();
    const struct {
        int32_t pid;
        const char* name;
        const char* path;
    } running[] = {{700, "openbox", "/usr/bin/openbox"},
                   {701, "Xorg", "/usr/lib/xorg/Xorg"},
                   {702, "vim", "/usr/bin/vim"},
                   {703, "BuilderOnlyEditor", "/opt/BuilderOnlyEditor/editor"}};
    for (const auto& p : running) {
        platform::fake::FakeProcess process;
        process.basics.name = p.name;
        process.basics.ppid = 1;
        process.basics.uid = table->uid;
        process.commandLine = platform::ProcessCommandLine{p.path, {p.path}};
        process.usage = platform::ProcessUsage{uint64_t(9) << 30, uint64_t(3) << 30};
        table->processes[p.pid] = process;
    }
    // Each one busy: its processor time grows between two samples.
    table->beforeCommandLine = [raw = table.get()](int32_t pid) {
        raw->processes.at(pid).usage->cpuNanos += uint64_t(2) << 30;
    };
    return table;
}

// The desktop entries of those programs, so that a sampler of the machine would count them as the
// owner's applications.
std::shared_ptr<platform::fake::FakeDesktopEntries> machineEntries() {
    auto entries = std::make_shared<platform::fake::FakeDesktopEntries>();
    for (const char* name : {"vim", "BuilderOnlyEditor"}) {
        platform::DesktopApp app;
        app.name = name;
        app.id = std::string(name) + ".desktop";
        app.path = name == std::string("vim") ? "/usr/bin/vim" : "/opt/BuilderOnlyEditor";
        app.programs = {name == std::string("vim") ? "/usr/bin/vim" : "/opt/BuilderOnlyEditor/editor"};
        entries->add(app);
    }
    return entries;
}

bool mentions(const std::string& text, const std::string& word) {
    auto lower = [](std::string s) {
        for (char& c : s) {
            c = char(std::tolower(static_cast<unsigned char>(c)));
        }
        return s;
    };
    return lower(text).find(lower(word)) != std::string::npos;
}

} // namespace

TEST(GuidePicturesOfTheBuild, ShowTheMadeUpComputerNeverTheDrawingMachine) {
    app();
    platform::ScopedOverride table(platform::processInfoSlot(), machineTable());
    platform::ScopedOverride entries(platform::desktopEntriesSlot(), machineEntries());
    platform::fake::TempDir out;
    platform::fake::MemoryUserDefaults owner;
    auto parts = GuideRendererParts::demonstration(owner);
    parts.settleMilliseconds = 20;
    std::map<std::string, std::vector<std::string>> texts;
    parts.seen = [&texts](const std::string& file, QWidget& view) { texts[file] = textsOf(view); };

    EXPECT_EQ(renderGuidePictures(out.path(), false, parts), std::vector<std::string>{});

    // Every picture is drawn: the made-up computer has sensors, fans and an idle program.
    std::set<std::string> drawn;
    for (const auto& e : fs::directory_iterator(out.path())) {
        drawn.insert(e.path().filename().string());
    }
    const auto& files = GuidePictures::files();
    EXPECT_EQ(drawn, std::set<std::string>(files.begin(), files.end()));
    EXPECT_TRUE(owner.values.empty());

    const char* const machine[] = {"openbox", "Xorg", "vim", "BuilderOnlyEditor"};
    const char* const macWords[] = {"macOS",        "Finder",   "App Store", "Apple ID",
                                    "Time Machine", "Library/", "⌘",         "⌥"};
    for (const auto& [file, lines] : texts) {
        for (const auto& line : lines) {
            for (const char* name : machine) {
                EXPECT_FALSE(mentions(line, name)) << file << ": \"" << line << "\" names " << name;
            }
            for (const char* word : macWords) {
                EXPECT_EQ(line.find(word), std::string::npos) << file << ": \"" << line << "\"";
            }
        }
    }

    // The texts were read, and they are the demonstration's: its programs and its AI connection.
    auto anywhere = [&](const std::string& file, const std::string& word) {
        for (const auto& line : texts[file]) {
            if (line.find(word) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(anywhere("menu-apps.png", "Firefox"));
    EXPECT_TRUE(anywhere("uninstall.png", "Sketcher"));
    for (const char* menu : {"menu.png", "menu-system.png", "menu-apps.png", "menu-log.png", "menu-dials.png",
                             "menu-charts.png", "menu-update.png"}) {
        EXPECT_TRUE(anywhere(menu, "Claude Code")) << menu << ": the AI connection section";
    }
    EXPECT_TRUE(anywhere("uninstall-failed.png", "com.example.Cleaner"));
}

TEST(GuidePicturesOfTheBuild, TheMadeUpComputerHoldsStillAndMovesOnlyItsLoad) {
    const auto first = GuideDemonstration::snapshot(1);
    ASSERT_FALSE(first.apps.empty()) << "the demonstration's state decodes";
    ASSERT_TRUE(first.sensors && first.sensors->hasFans);
    std::set<double> loads;
    for (int sample = 0; sample < 12; ++sample) {
        const auto s = GuideDemonstration::snapshot(sample);
        EXPECT_EQ(s.apps, first.apps) << sample;
        loads.insert(s.metrics.cpu.usage);
    }
    // The charts get a shape, not a flat line.
    EXPECT_GT(loads.size(), 3u);
    // The pictures show the load the header's reason names.
    EXPECT_DOUBLE_EQ(GuideDemonstration::snapshot(1).metrics.cpu.usage, 0.64);
    EXPECT_DOUBLE_EQ(GuideDemonstration::snapshot(21).metrics.cpu.usage, 0.64);
}
