// The menu panel's load page: the meter style picker, the meters in that style, the disks with their
// links, and the heavy programs.

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/ui/SteadyLayout.hpp"
#include "Tovik_Welmo/panel/model/AppsPageTexts.hpp"
#include "Tovik_Welmo/panel/ui/MenuView.hpp"
#include "Tovik_Welmo/panel/ui/ProcessRows.hpp"

#include <QButtonGroup>
#include <QPushButton>
#include <QVBoxLayout>

namespace welmo {

// Builds a fresh page on each call and reads the meter style from settings every time. In bars
// style, barMeters already holds the disk block with its meter, so no second disk block is added.
// The other two styles add the disk block after the load meters, and styleShowsDiskMeter decides
// whether it carries the disk meter.
QWidget* MenuView::loadPage(const Theme& theme, const WelmoSnapshot& s) {
    auto* page = new QWidget;
    auto* column = stack(page, 8);
    MeterStyle style = settings_.meterStyle();
    column->addWidget(stylePicker(theme, style));
    // Comparing with bars only means charts and dials both take the else branch, and loadMeters
    // picks between those two.
    if (style == MeterStyle::bars) {
        column->addWidget(barMeters(theme, s));
    } else {
        column->addWidget(loadMeters(style, s));
        column->addWidget(diskBlock(theme, s.metrics, styleShowsDiskMeter(style)));
    }

    // Hidden while there are no programs, so that it takes no room and no spacing; spaced as the
    // page is.
    programsHolder_ = new QWidget;
    programsHolder_->setObjectName("programsHolder");
    // This must come before fillHeavyPrograms, which adds to programsHolder_->layout() and casts
    // that layout to QVBoxLayout.
    stack(programsHolder_, 8);
    column->addWidget(programsHolder_);
    // programsHolder_ keeps pointing at this holder, so a later fillHeavyPrograms call can refill
    // the programs part without rebuilding the meters above it.
    fillHeavyPrograms(theme, s);
    return page;
}

// Refills the holder in place. It retires the holder's old direct children, builds a section of
// the heavy programs whose rows follow newer samples through followedList, and then adds the link
// to the apps page.
void MenuView::fillHeavyPrograms(const Theme& theme, const WelmoSnapshot& s) {
    // FindDirectChildrenOnly hands retire only the previous section and link, not the widgets
    // inside them.
    for (auto* old : programsHolder_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        retire(old);
    }
    // The list's follower is registered below while following_ points at programFollowers_, and
    // this clear empties that container on each refill. It is kept apart from the page's other
    // followers in followers_.
    programFollowers_.clear();
    ++programBuilds_;
    // With an empty heavy list no section is built, but the link below still appears whenever
    // s.apps is not empty.
    auto heavy = heavyPrograms(s.apps);
    if (!heavy.empty()) {
        following_ = &programFollowers_;
        auto* section = new SectionView(localized("Тяжёлые программы"), theme);
        section->setObjectName("heavyPrograms");
        std::vector<QWidget*> rows;
        for (const auto& app : heavy) {
            rows.push_back(welmo::programRow(theme, app, actions_));
            section->content()->addWidget(rows.back());
        }
        // listOf recomputes the heavy list from each newer snapshot, and programIdentity decides
        // whether a place still holds the same program. The lambda captures theme by value, so
        // rows built later get a copy that stays valid after this call returns.
        follow(followedList(
            section->content(), rows, heavy, [](const WelmoSnapshot& now) { return heavyPrograms(now.apps); },
            programIdentity, [](const AppGroup& newer) { return programRowText(newer).figures; },
            [this, theme](const AppGroup& app) { return welmo::programRow(theme, app, actions_); }));
        // Restored right after the one follow call, so followers registered elsewhere go back to
        // followers_.
        following_ = &followers_;
        programsHolder_->layout()->addWidget(section);
    }
    if (!s.apps.empty()) {
        auto* all = linkButton(localized("Все программы ›"), theme);
        all->setObjectName("allPrograms");
        connect(all, &QToolButton::clicked, this, [this] { choosePage(MenuPage::apps); });
        // The cast reaches QBoxLayout's three-argument addWidget; AlignLeft keeps the link at its
        // own width instead of stretching it.
        static_cast<QVBoxLayout*>(programsHolder_->layout())->addWidget(all, 0, Qt::AlignLeft);
    }
    programsHolder_->setVisible(!s.apps.empty());
}

// Three checkable segments sit in one QButtonGroup, which is exclusive by default, so one segment
// is checked at a time. A click only writes the chosen style to settings; nothing in this method
// rebuilds the page.
QWidget* MenuView::stylePicker(const Theme& theme, MeterStyle style) {
    auto* picker = new QWidget;
    picker->setObjectName("stylePicker");
    auto* segments = steadyRow(picker, 0);
    // Parented to picker, so the group is deleted along with the picker.
    auto* group = new QButtonGroup(picker);
    for (MeterStyle each : {MeterStyle::bars, MeterStyle::charts, MeterStyle::dials}) {
        auto* segment = new QPushButton(qtext(meterStyleLabel(each)));
        segment->setCheckable(true);
        segment->setChecked(each == style);
        if (each == style) {
            // Done only at build time; clicking another segment does not lift it here.
            liftChosenSegment(segment, theme);
        }
        segment->setFont(Theme::font(TextStyle::caption));
        group->addButton(segment);
        // A stretch of 1 on every segment gives the three equal widths.
        segments->addWidget(segment, 1);
        connect(segment, &QPushButton::clicked, this,
                [this, each] { settings_.setText(SettingsKeys::meterStyle, rawValue(each)); });
    }
    return picker;
}

// Processor and memory rows are always present. The network row is added only when networkMeter
// has a value at build time. If it is absent then, later samples cannot add it. If it is present,
// a later absent value leaves its last row shown, because meter skips empty results.
QWidget* MenuView::barMeters(const Theme& theme, const WelmoSnapshot& s) {
    auto* meters = new QWidget;
    meters->setObjectName("meters");
    auto* list = stack(meters, 6);
    // The lambda's plain MeterRow is wrapped in the optional that rowOf returns, so this row
    // updates on every sample.
    list->addWidget(meter(theme, processorMeter(s.metrics),
                          [](const WelmoSnapshot& now) { return processorMeter(now.metrics); }));
    list->addWidget(meter(theme, memoryMeter(s.metrics),
                          [](const WelmoSnapshot& now) { return memoryMeter(now.metrics); }));
    if (auto network = networkMeter(s.sensors)) {
        list->addWidget(
            meter(theme, *network, [](const WelmoSnapshot& now) { return networkMeter(now.sensors); }));
    }
    // true: in bars style the disk block always carries its meter.
    list->addWidget(diskBlock(theme, s.metrics, true));
    return meters;
}

// charts_ and dials_ are created once and reused across page builds. Each call registers another
// follower, and that follower reads the member again on each sample and skips it while it is null.
QWidget* MenuView::loadMeters(MeterStyle style, const WelmoSnapshot& s) {
    if (style == MeterStyle::charts) {
        if (!charts_) {
            charts_ = new LoadCharts;
        }
        // Given the monitor's history together with the current snapshot.
        charts_->setSample(monitor_.history(), s);
        follow([this](const WelmoSnapshot& now) {
            if (charts_) {
                charts_->setSample(monitor_.history(), now);
            }
        });
        return charts_;
    }
    if (!dials_) {
        dials_ = new LoadDials;
    }
    dials_->setSnapshot(s);
    follow([this](const WelmoSnapshot& now) {
        if (dials_) {
            dials_->setSnapshot(now);
        }
    });
    return dials_;
}

// The follower asks rowOf for each newer sample. If rowOf returns nothing, the view keeps its last
// row. Colours come from Theme::of(palette()) of this MenuView at update time, not from the theme
// passed in at build time.
QWidget* MenuView::meter(const Theme& theme, const MeterRow& row,
                         std::function<std::optional<MeterRow>(const WelmoSnapshot&)> rowOf) {
    auto* view = new MeterView(row, theme);
    follow([this, view, rowOf = std::move(rowOf)](const WelmoSnapshot& now) {
        if (auto newer = rowOf(now)) {
            view->setRow(*newer, Theme::of(palette()));
        }
    });
    return view;
}

// The meter needs both a disk reading and withMeter. The cleanup and usage links show whenever
// diskMeter has a value. Other volumes, the thermal line and low power mode are checked
// separately; those labels are fixed at build time and do not follow later samples.
QWidget* MenuView::diskBlock(const Theme& theme, const SystemMetrics& m, bool withMeter) {
    auto* block = new QWidget;
    block->setObjectName("diskBlock");
    auto* column = stack(block, 6);
    if (auto disk = diskMeter(m)) {
        if (withMeter) {
            auto* view = meter(theme, *disk, [](const WelmoSnapshot& now) { return diskMeter(now.metrics); });
            view->setObjectName("diskMeter");
            column->addWidget(view);
        }
        auto* links = new QWidget;
        links->setObjectName("diskLinks");
        auto* line = steadyRow(links, 14);
        auto* cleanup = linkButton(localized("Освободить место…"), theme);
        auto* usage = linkButton(localized("Что занимает место…"), theme);
        connect(cleanup, &QToolButton::clicked, this, [this] { actions_.openCleanup(); });
        // nullopt asks for the disk usage view without a volume path; the other volumes' rows pass
        // their own path.
        connect(usage, &QToolButton::clicked, this, [this] { actions_.openDiskUsage(std::nullopt); });
        line->addWidget(cleanup);
        line->addWidget(usage);
        // The stretch after the two links keeps them at the left.
        line->addStretch(1);
        column->addWidget(links);
    }
    if (!otherVolumes(m).empty()) {
        column->addWidget(otherVolumesList(theme, m));
    }
    if (auto thermal = thermalLine(m)) {
        column->addWidget(styledLabel(*thermal, theme, TextStyle::caption, theme.color(Tint::orange)));
    }
    if (m.lowPowerMode) {
        column->addWidget(styledLabel(localized("Режим энергосбережения"), theme, TextStyle::caption,
                                      theme.color(Tint::orange)));
    }
    return block;
}

// Each volume becomes a flat button holding an icon, an elided name, a detail label and a 50-wide
// fill bar; a click opens disk usage for that volume's path. Its follower updates the detail and
// bar from a newer sample's volume with the same path and name. It returns false once no such
// volume exists.
QWidget* MenuView::otherVolumesList(const Theme& theme, const SystemMetrics& m) {
    auto* list = new QWidget;
    list->setObjectName("otherVolumes");
    auto* rows = stack(list, 4);
    for (const auto& v : otherVolumes(m)) {
        auto* button = new QPushButton;
        button->setFlat(true);
        button->setToolTip(qtext(localized("Что занимает место на этом диске")));
        button->setCursor(Qt::PointingHandCursor);
        auto* line = steadyRow(button, 6);
        line->addWidget(symbolLabel("externaldrive", 16, theme.secondary, button));
        auto* name = styledLabel(v.name, theme, TextStyle::callout, theme.primary);
        // This replaces the text styledLabel set with a version elided in the middle to 120
        // pixels. A long name keeps its start and end with an ellipsis between, while a short one
        // stays whole.
        name->setText(QFontMetrics(name->font()).elidedText(qtext(v.name), Qt::ElideMiddle, 120));
        line->addWidget(name);
        line->addSpacing(4);
        // The fixed 4-point gap plus the stretch push the detail and bar to the right edge.
        line->addStretch(1);
        auto* detail = figureLabel(volumeDetail(v), TextStyle::caption, theme.secondary);
        line->addWidget(detail);
        auto* bar = new FillBar(volumeUsedFraction(v), theme.color(Tint::accent), theme.tertiary, 4);
        bar->setFixedWidth(50);
        line->addWidget(bar);
        button->setMinimumHeight(20);
        connect(button, &QPushButton::clicked, this, [this, path = v.path] { actions_.openDiskUsage(path); });
        rows->addWidget(button);
        // Path and name are captured by value, since v belongs to a temporary list; a volume must
        // match both to count as the same row.
        followRow(button, [this, path = v.path, name = v.name, detail, bar](const WelmoSnapshot& now) {
            for (const auto& newer : otherVolumes(now.metrics)) {
                if (newer.path == path && newer.name == name) {
                    setLabelText(detail, volumeDetail(newer));
                    bar->setFill(volumeUsedFraction(newer), Theme::of(palette()).color(Tint::accent));
                    return true;
                }
            }
            return false;
        });
    }
    return list;
}

} // namespace welmo
