/*
 * Turns the disk-usage model into plain values that a view can draw: the volume bar and its
 * legend, the status row, the frame with its volume picker and tabs, the access banner, the advice
 * groups, the folder browser and the big-files list. Each screen function reads the model's
 * report, scan state and home folder and builds a fresh value, so the view can rebuild from them
 * whenever the model changes. The controller owns the model and a frame that it makes through the
 * injected factory on the first show and then keeps. show hands the model its window registry,
 * starts it on a volume and raises the frame, and windowWillClose stops the model. The shared
 * title helpers give the unreadable rest, the home folder and /Applications their display names,
 * and write paths below home as "~/…".
 */
#include "Tovik_Welmo/maintenance/model/DiskUsageWindow.hpp"

#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/common/model/SizeTexts.hpp"
#include "Tovik_Welmo/panel/model/ActionText.hpp"
#include "core/common/Numbers.hpp"
#include "core/common/PathText.hpp"
#include "core/disk/PathKinds.hpp"

#include <algorithm>
#include <cmath>

namespace welmo {

namespace {

constexpr const char* kApplications = "/Applications";

// The rest of the startup volume's used space that this account cannot read.
bool isUnreadableRest(const std::string& path) {
    return path == DiskUsage::kUnreadablePath;
}

// Only these three locations get a display name in place of their own name. Any other path falls
// through to the generic title rules.
bool isNamedFolder(const std::string& path, const std::string& home) {
    return isUnreadableRest(path) || path == home || path == kApplications;
}

std::string namedFolderTitle(const std::string& path, const std::string& name, const std::string& home) {
    return isUnreadableRest(path) ? localized("Нечитаемое и непосчитанное")
                                  : folderDisplayName(path, name, home);
}

// Parent path for a folder column. A path with no slash, or with only a leading slash such as
// "/Users", yields "/", and "/a/b" yields "/a".
std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Overload set: inherits each lambda's call operator so that std::visit picks one lambda per
// alternative of the action variant. The guide below deduces the lambda types.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace

// ---- controller

DiskUsageWindowController::DiskUsageWindowController(DiskUsageServices services, Scheduler& mainQueue,
                                                     MakeFrame makeFrame)
    : model_(std::move(services), mainQueue), makeFrame_(std::move(makeFrame)) {}

void DiskUsageWindowController::show(const std::optional<std::string>& volumePath,
                                     std::weak_ptr<MaintenanceWindows> windows) {
    // Set on every show before the frame is made and the model started, so a later call replaces
    // the registry given by an earlier one.
    model_.setWindows(std::move(windows));
    // The frame is made once and kept across closes. With no factory the model still starts, but
    // nothing is shown.
    if (!frame_ && makeFrame_) {
        // The factory gets the controller itself, so the frame it builds can call back into it.
        frame_ = makeFrame_(*this);
    }
    model_.start(volumePath);
    if (frame_) {
        frame_->bringToFront();
    }
}

void DiskUsageWindowController::windowWillClose() {
    model_.stop();
}

void DiskUsageWindowController::closeWindow() {
    // Only asks the frame to close. The model is stopped by windowWillClose, not here.
    if (frame_) {
        frame_->close();
    }
}

// ---- shared row parts

DiskTint safetyTint(DiskUsage::Safety safety) {
    switch (safety) {
    case DiskUsage::Safety::safe:
        return DiskTint::green;
    case DiskUsage::Safety::review:
        return DiskTint::orange;
    case DiskUsage::Safety::keep:
        return DiskTint::gray;
    }
    // Reached only with a value outside the three enumerators, which gets the neutral tint.
    return DiskTint::gray;
}

std::string safetyLabel(DiskUsage::Safety safety) {
    switch (safety) {
    case DiskUsage::Safety::safe:
        return localized("Можно удалить");
    case DiskUsage::Safety::review:
        return localized("Решать вам");
    case DiskUsage::Safety::keep:
        return localized("Не удалять вручную");
    }
    return {};
}

std::string safetyNote(DiskUsage::Safety safety) {
    switch (safety) {
    case DiskUsage::Safety::safe:
        return localized("Восстановится само или скачается заново");
    case DiskUsage::Safety::review:
        return localized("Ваши файлы, программы и копии");
    case DiskUsage::Safety::keep:
        return localized("Система, данные программ, медиатеки, облако: только своим способом");
    }
    return {};
}

std::string kindWhat(const DiskUsage::Kind& kind, bool russian) {
    // Picks the stored Russian or other text as it stands, with no fallback when the chosen one is
    // empty.
    return russian ? kind.whatRu : kind.what;
}

std::string kindHow(const DiskUsage::Kind& kind, bool russian) {
    return russian ? kind.howRu : kind.how;
}

std::string pathTitle(const std::string& path, const std::string& name, const std::string& home) {
    if (isNamedFolder(path, home)) {
        return namedFolderTitle(path, name, home);
    }
    // The home-relative form applies only to a strict descendant. With home "/home/u",
    // "/home/u/Music" becomes "~/Music", while "/home/user2" fails the slash check, and "/home/u"
    // itself was already handled as a named folder.
    if (path.size() > home.size() + 1 && path.compare(0, home.size(), home) == 0 &&
        path[home.size()] == '/') {
        return "~" + path.substr(home.size());
    }
    return path;
}

std::string folderTitle(const DiskUsage::Node& node, const std::string& home) {
    // Unlike pathTitle, this never uses the "~/…" form. Any other node shows its own name.
    return isNamedFolder(node.path, home) ? namedFolderTitle(node.path, node.name, home) : node.name;
}

std::optional<std::string> actionTitle(const DiskUsage::Action& action) {
    return std::visit(
        Overloaded{
            [](const DiskUsage::Actions::Uninstall&) -> std::optional<std::string> {
                return localized("Удалить программу…");
            },
            [](const DiskUsage::Actions::Reveal&) -> std::optional<std::string> {
                return localized("Показать");
            },
            [](const DiskUsage::Actions::Settings&) -> std::optional<std::string> {
                return localized("Открыть настройки");
            },
            [](const DiskUsage::Actions::Cleanup&) -> std::optional<std::string> {
                return localized("Освободить место…");
            },
            [](const DiskUsage::Actions::Nothing&) -> std::optional<std::string> { return std::nullopt; },
        },
        action);
}

std::string shortTime(welmo::Date date) {
    // The same date is passed as both arguments of actionStamp, which gives the time of day alone
    // as the header describes.
    return actionStamp(date, date);
}

std::string dateWithTime(welmo::Date date) {
    return abbreviatedDate(date) + ", " + shortTime(date);
}

// ---- volume bar

std::vector<VolumeSegment> volumeSegments(const DiskUsage::Volume& volume,
                                          const std::optional<DiskUsage::Report>& report,
                                          const std::string& home) {
    // Clamped at zero for the case where the free count exceeds the total.
    const int64_t used = std::max<int64_t>(volume.totalBytes - volume.freeBytes, 0);
    // With no report, or with a report of another volume, the bar is a single accent segment
    // holding all the used space.
    if (!report || report->volume.path != volume.path) {
        return {{localized("Занято"), used, DiskTint::accent}};
    }
    static constexpr DiskTint kColours[] = {DiskTint::blue, DiskTint::purple, DiskTint::teal, DiskTint::pink};
    std::vector<VolumeSegment> out;
    int64_t taken = 0;
    for (const auto& node : report->root.children) {
        // At most four folder segments, taken in the order of the report's top-level children.
        if (out.size() == 4) {
            break;
        }
        // Locked folders have no counted size in this model, and empty ones would draw nothing.
        if (node.lock || node.bytes < 1) {
            continue;
        }
        // The position counts the unreadable rest too, so its colour of the list is skipped.
        DiskTint tint = isUnreadableRest(node.path) ? DiskTint::gray : kColours[out.size()];
        out.push_back({folderTitle(node, home), node.bytes, tint});
        taken += node.bytes;
    }
    // Whatever the listed folders do not cover. It is negative when they add up to more than the
    // used space.
    const int64_t rest = used - taken;
    // The rest gets its own segment only above 0.5% of the volume. On a 500 GB volume that means
    // more than 2.5 GB, and a zero or negative rest is dropped.
    if (rest > volume.totalBytes / 200) {
        out.push_back({localized("Прочее"), rest, DiskTint::secondary});
    }
    return out;
}

double segmentWidth(double barWidth, int64_t bytes, int64_t totalBytes) {
    // A zero or negative total is treated as 1 so the division is defined. The 2-point floor keeps
    // tiny segments visible: 1 GB of 1 TB on a 400-point bar comes to 0.4 points and is drawn as
    // 2.
    double total = double(std::max<int64_t>(totalBytes, 1));
    return std::max(2.0, barWidth * double(bytes) / total);
}

VolumeBarScreen volumeBarScreen(const DiskUsage::Volume& volume,
                                const std::optional<DiskUsage::Report>& report, const std::string& home) {
    VolumeBarScreen s;
    s.name = volume.name;
    if (!volume.isInternal) {
        s.externalTag = localized("внешний");
    }
    s.freeLine = freeSpaceText(volume.freeBytes, volume.totalBytes);
    s.segments = volumeSegments(volume, report, home);
    // Tooltips and legend entries are built in the same order as the segments, one each, so index
    // i refers to the same segment in all three lists.
    for (const auto& segment : s.segments) {
        s.segmentTooltips.push_back(segment.name + ": " + sizeText(segment.bytes));
        s.legend.push_back(segment.name + " " + sizeText(segment.bytes));
    }
    // The purgeable label and its tooltip appear only when at least one byte is purgeable.
    if (volume.purgeableBytes >= 1) {
        s.purgeable = localized("очищаемое ") + sizeText(volume.purgeableBytes);
        s.purgeableTooltip = localized("Освобождается само, когда место нужно");
    }
    return s;
}

// ---- status row and frame

DiskStatusScreen diskStatusScreen(const DiskUsageModel& m) {
    DiskStatusScreen s;
    // A running scan wins over an existing report, so a rescan shows progress and the stop button
    // even while the old report is still held.
    if (m.scanning()) {
        s.kind = DiskStatusScreen::Kind::scanning;
        s.text = m.progressText();
        s.button = localized("Остановить");
    } else if (const auto& r = m.report()) {
        s.kind = DiskStatusScreen::Kind::report;
        // Non-finite or negative durations show as 0. The value is capped below the int64 range
        // before the truncating cast, so 12.7 s prints as 12.
        double seconds = std::isfinite(r->seconds) ? std::max(r->seconds, 0.0) : 0.0;
        s.text = localized("Посчитано за ") + formatInteger(int64_t(std::min(seconds, 9.0e15))) +
                 localized(" с, ") + shortTime(r->date);
        if (!r->complete) {
            s.incomplete = localized("(не до конца)");
        }
        s.button = localized("Пересчитать");
    }
    // The failed-reveal line is shown only under a finished report, never while scanning or in the
    // empty state.
    if (const auto& path = m.revealFailed(); path && s.kind == DiskStatusScreen::Kind::report) {
        s.revealFailed = localized("Не удалось показать ") + folderDisplayName(*path, *path, m.home()) +
                         localized(": нет ни файлового менеджера, ни xdg-open");
    }
    return s;
}

DiskFrameScreen diskFrameScreen(const DiskUsageModel& m) {
    DiskFrameScreen s;
    s.windowTitle = localized("Что занимает место");
    s.volumePickerLabel = localized("Диск");
    s.volumePicker = m.volumes().size() >= 2;
    for (const auto& v : m.volumes()) {
        s.volumeSegments.emplace_back(v.path, v.name);
        // The first volume whose path matches the model's is the one shown. If none matches,
        // shownVolume stays empty.
        if (!s.shownVolume && v.path == m.volumePath()) {
            s.shownVolume = v;
        }
    }
    s.tabs = {{DiskUsageModel::Tab::advice, localized("Советы")},
              {DiskUsageModel::Tab::folders, localized("Папки")},
              {DiskUsageModel::Tab::files, localized("Большие файлы")}};
    s.footer = localized("Только просмотр: удаляете вы, AI может только посоветовать.");
    s.doneButton = localized("Готово");
    return s;
}

std::optional<AccessBannerScreen> accessBannerScreen(const DiskUsageModel& m) {
    const auto& report = m.report();
    // The banner appears only for a report of the startup volume that was counted without full
    // disk access.
    if (!report || report->fullDiskAccess || !report->volume.isStartup) {
        return std::nullopt;
    }
    AccessBannerScreen s;
    s.text = localized("Часть папок не посчитана: к ним нет доступа. Их размер входит в «Нечитаемое и "
                       "непосчитанное»; «Посчитать» на вкладке «Папки» попробует одну папку.");
    s.action = DiskUsage::Actions::Settings{kFullDiskAccessURL};
    // The banner text is always given, but the link is offered only where the model can perform
    // the settings action.
    if (m.canPerform(s.action)) {
        s.link = localized("Дать полный доступ к диску…");
    }
    return s;
}

const DiskUsage::Node* currentFolder(const DiskUsageModel& m) {
    if (!m.report()) {
        return nullptr;
    }
    const auto& root = m.report()->root;
    // A folder path that is not found in the report's tree falls back to the root, so this returns
    // null only when there is no report.
    if (m.folder()) {
        if (const auto* found = root.find(*m.folder())) {
            return found;
        }
    }
    return &root;
}

const DiskUsage::Node* parentFolder(const DiskUsage::Node& root, const std::string& path) {
    const DiskUsage::Node* node = &root;
    // Walks down from the root. At each level, a child with the exact path makes the current node
    // its parent; otherwise the walk enters the first child whose path is a prefix of the target.
    // With "/home/u/Music", it passes through "/home" and "/home/u" and returns "/home/u". It
    // returns null when no child leads on, when a leaf is reached, and for the root's own path.
    while (node && !node->children.empty()) {
        const DiskUsage::Node* next = nullptr;
        for (const auto& child : node->children) {
            if (child.path == path) {
                return node;
            }
            // The trailing slash keeps "/home/u" from matching "/home/user2". Only the first child
            // that matches is followed.
            if (!next && path.compare(0, child.path.size() + 1, child.path + "/") == 0) {
                next = &child;
            }
        }
        node = next;
    }
    return nullptr;
}

// ---- advice list

namespace {

AdviceRowScreen adviceRow(const DiskUsageModel& m, const std::string& path, const std::string& name,
                          int64_t bytes, const DiskUsage::Kind& kind, bool russian) {
    AdviceRowScreen row;
    row.path = path;
    row.title = pathTitle(path, name, m.home());
    row.size = sizeText(bytes);
    row.what = kindWhat(kind, russian);
    row.how = kindHow(kind, russian);
    row.tint = safetyTint(kind.safety);
    row.action = kind.action;
    // A button that could do nothing on this desktop is left out, as for an advice without one.
    if (m.canPerform(kind.action)) {
        row.button = actionTitle(kind.action);
    }
    return row;
}

} // namespace

AdviceScreen adviceScreen(const DiskUsageModel& m, bool russian) {
    AdviceScreen s;
    if (!m.report()) {
        return s;
    }
    const auto& r = *m.report();
    // The recent block exists only when something grew. Its title uses the date of the previous
    // report when one is known.
    if (!r.recent.empty()) {
        s.recentTitle = r.recentSince ? localized("Выросло с ") + dateWithTime(*r.recentSince)
                                      : localized("Заняло место за последнюю неделю");
        for (const auto& change : r.recent) {
            auto row = adviceRow(m, change.path, change.name, change.bytes,
                                 DiskUsage::kindForPath(change.path, m.home()), russian);
            // The size of a recent change is growth, so it is marked with a plus, for example "+3
            // GB".
            row.size = "+" + row.size;
            s.recent.push_back(std::move(row));
        }
    }
    // The groups always come in the order safe, review, keep, whatever order the report uses. Rows
    // within a group keep the report's advice order.
    for (auto safety : {DiskUsage::Safety::safe, DiskUsage::Safety::review, DiskUsage::Safety::keep}) {
        AdviceGroupScreen group;
        group.safety = safety;
        group.tint = safetyTint(safety);
        group.label = safetyLabel(safety);
        group.note = safetyNote(safety);
        int64_t total = 0;
        for (const auto& a : r.advice) {
            if (a.kind.safety == safety) {
                group.rows.push_back(adviceRow(m, a.path, a.name, a.bytes, a.kind, russian));
                total += a.bytes;
            }
        }
        // Groups with no rows are left out, so the view never draws an empty heading.
        if (group.rows.empty()) {
            continue;
        }
        group.total = sizeText(total);
        s.groups.push_back(std::move(group));
    }
    // Depends only on the advice list, so the note can appear together with recent rows.
    if (r.advice.empty()) {
        s.emptyNote = localized("Крупного, что стоило бы разобрать, не нашлось.");
    }
    return s;
}

// ---- folder browser

FolderBrowserScreen folderBrowserScreen(const DiskUsageModel& m, bool russian) {
    FolderBrowserScreen s;
    const DiskUsage::Node* node = currentFolder(m);
    if (!node) {
        return s;
    }
    const auto& report = *m.report();
    // At the root the title is the volume's name and there is no back button.
    const bool atRoot = node->path == report.root.path;
    s.back = !atRoot;
    s.title = atRoot ? report.volume.name : pathTitle(node->path, node->name, m.home());
    s.size = sizeText(node->bytes);
    // At least 1, so an empty folder gives zero-width bars instead of a division by zero.
    const double divisor = double(std::max<int64_t>(node->bytes, 1));
    for (const auto& child : node->children) {
        FolderRowScreen row;
        auto kind = DiskUsage::kindForPath(child.path, m.home());
        row.path = child.path;
        row.title = folderTitle(child, m.home());
        row.what = kindWhat(kind, russian);
        row.dotTooltip = row.what + " — " + kindHow(kind, russian);
        row.tint = safetyTint(kind.safety);
        row.computerIcon = isUnreadableRest(child.path);
        // Order of the right-hand cell: an unlocked child shows its share and size; a locked one
        // being counted shows progress; a privacy lock offers the count button; any other lock
        // shows that it cannot be read.
        if (!child.lock) {
            row.right = FolderRowScreen::Right::share;
            // Width out of 80 points in proportion to the folder's size. A 30 GB child of a 120 GB
            // folder gets 80 × 0.25 = 20 points, and the clamp keeps the result within 0 to 80.
            row.shareWidth = std::clamp(kShareBarWidth * double(child.bytes) / divisor, 0.0, kShareBarWidth);
            row.size = sizeText(child.bytes);
        } else if (m.counting().count(child.path)) {
            row.right = FolderRowScreen::Right::counting;
        } else if (*child.lock == DiskUsage::Lock::privacy) {
            row.right = FolderRowScreen::Right::countButton;
        } else {
            row.right = FolderRowScreen::Right::needsAccess;
        }
        row.countButton = localized("Посчитать");
        row.countTooltip = localized("Посчитать размер этой папки");
        row.needsAccess = localized("нечитаемая");
        // A row can be entered only when it is unlocked and has children of its own.
        row.enters = !child.children.empty() && !child.lock;
        // The unreadable rest is not a real folder, so it cannot be shown in a file manager.
        row.revealEnabled = !isUnreadableRest(child.path);
        row.revealTooltip = localized("Показать в папке");
        s.rows.push_back(std::move(row));
    }
    if (node->children.empty()) {
        s.emptyNote = localized("Здесь нет папок крупнее 1 МБ.");
    }
    return s;
}

std::optional<std::string> backTarget(const DiskUsageModel& m) {
    const DiskUsage::Node* node = currentFolder(m);
    if (!node) {
        return std::nullopt;
    }
    // No parent means either the root itself or a path that is not in the tree.
    if (const auto* parent = parentFolder(m.report()->root, node->path)) {
        return parent->path;
    }
    return std::nullopt;
}

// ---- big files

BigFilesScreen bigFilesScreen(const DiskUsageModel& m, bool russian) {
    BigFilesScreen s;
    if (!m.report()) {
        return s;
    }
    for (const auto& file : m.report()->bigFiles) {
        // Files already moved to the trash in this session are hidden without a rescan.
        if (m.trashed().count(file.path)) {
            continue;
        }
        auto kind = DiskUsage::kindForPath(file.path, m.home());
        BigFileRowScreen row;
        row.file = file;
        row.name = std::string(welmo::lastComponent(file.path));
        // The name is empty, so a named folder gets its display name and other paths get the "~/…"
        // form or the full path.
        row.folder = pathTitle(parentOf(file.path), "", m.home());
        if (file.modified) {
            row.modified = abbreviatedDate(*file.modified);
        }
        row.size = sizeText(file.bytes);
        row.tint = safetyTint(kind.safety);
        row.dotTooltip = kindWhat(kind, russian) + " — " + kindHow(kind, russian);
        // Files of the keep kind may be revealed but never trashed from here.
        row.trashEnabled = kind.safety != DiskUsage::Safety::keep;
        row.revealTooltip = localized("Показать в папке");
        row.trashTooltip = localized("В Корзину");
        s.rows.push_back(std::move(row));
    }
    // Checks the report's unfiltered list, so when every file has been trashed there are no rows
    // and no note either.
    if (m.report()->bigFiles.empty()) {
        s.emptyNote = localized("Файлов крупнее 200 МБ нет.");
    }
    return s;
}

} // namespace welmo
