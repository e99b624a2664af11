/*
 * Classifies a location for the disk report. kind runs an ordered chain of tests on a path,
 * against the home folder and its XDG folders, and the first test that matches returns a Kind.
 * That Kind holds a safety level, English and Russian texts, and the action offered. Fixed text
 * tables, a list of system folders, and lists of names and extensions feed the tests. Because the
 * first match wins, a narrower place must be tested before any folder that holds it. Applications
 * inside an Applications folder are read for their bundle identifier, and protected ones are kept.
 */
#include "core/disk/PathKinds.hpp"

#include "core/apps/ProtectedBundleIDs.hpp"
#include "core/common/PathText.hpp"
#include "core/common/PropertyList.hpp"
#include "core/disk/PlatformFolders.hpp"

#include <algorithm>
#include <string_view>

namespace welmo::DiskUsage {

namespace {

// The fixed texts of one kind of location.
struct Texts {
    // Each text comes in English and Russian: what names the location, and how tells the owner how
    // to free it or why to keep it.
    const char* what;
    const char* whatRu;
    const char* how;
    const char* howRu;
};

// Texts for the pseudo-folder at kUnreadablePath, which is the first test in kind.
const Texts kUnreadable{
    "Unreadable and not counted", "Нечитаемое и непосчитанное",
    "Folders this account may not read (other users, the system's private data) and the space the "
    "file system keeps for the system administrator. Their size is what is left of the used space.",
    "Папки, которые этой учётной записи читать нельзя (другие пользователи, закрытые данные системы), "
    "и место, которое файловая система держит для администратора. Их размер — остаток занятого места."};
const Texts kSystemFiles{
    "System files", "Системные файлы",
    "Installed and updated by the package manager. Remove programs with it, never files here by hand.",
    "Их ставит и обновляет менеджер пакетов. Программы удаляйте через него, файлы здесь вручную не "
    "трогайте."};
const Texts kBoot{"Boot files and kernels", "Файлы загрузки и ядра",
                  "Old kernels are removed by the package manager (sudo apt autoremove).",
                  "Старые ядра удаляет менеджер пакетов (sudo apt autoremove)."};
const Texts kOpt{"Programs installed in /opt", "Программы в /opt",
                 "Each folder is a program installed apart from the package manager; remove it the way "
                 "it was installed.",
                 "Каждая папка — программа, поставленная в обход менеджера пакетов; удаляйте её тем же "
                 "способом, каким ставили."};
const Texts kSnap{"Snap packages", "Пакеты Snap",
                  "Remove programs with snap remove; old revisions go with snap set system refresh.retain=2.",
                  "Программы удаляйте через snap remove; старые ревизии — snap set system "
                  "refresh.retain=2."};
const Texts kFlatpak{
    "Flatpak programs and runtimes", "Программы и среды Flatpak",
    "Remove programs with flatpak uninstall, unused runtimes with flatpak uninstall --unused.",
    "Программы удаляйте через flatpak uninstall, ненужные среды — flatpak uninstall "
    "--unused."};
const Texts kFlatpakData{"Data of a Flatpak program", "Данные программы Flatpak",
                         "Settings, caches and files of one Flatpak program; flatpak uninstall --delete-data "
                         "removes them with it.",
                         "Настройки, кэш и файлы одной программы Flatpak; flatpak uninstall --delete-data "
                         "удаляет их вместе с ней."};
const Texts kContainers{"Containers and images", "Контейнеры и образы",
                        "Remove unused images and containers with their tool (docker system prune, podman "
                        "system prune), never files here.",
                        "Ненужные образы и контейнеры удаляйте их инструментом (docker system prune, podman "
                        "system prune), а не файлы здесь."};
const Texts kSystemLogs{"System logs", "Журналы системы",
                        "Rotated by the system; sudo journalctl --vacuum-size=200M trims the journal.",
                        "Система сама обрезает их по кругу; журнал systemd уменьшает sudo journalctl "
                        "--vacuum-size=200M."};
const Texts kPackageCache{"Downloaded packages", "Скачанные пакеты",
                          "Packages the package manager downloaded; sudo apt clean removes them.",
                          "Пакеты, скачанные менеджером пакетов; их удаляет sudo apt clean."};
const Texts kSystemCaches{"System caches", "Кэши системы", "Rebuilt by the programs that keep them.",
                          "Их пересоздают сами программы."};
const Texts kTemporary{
    "Temporary files", "Временные файлы",
    "Cleared by the system on restart or after a while; running programs may still use them.",
    "Система очищает их при перезапуске или со временем; запущенные программы могут ими "
    "пользоваться."};
const Texts kSystemData{"System data", "Данные системы",
                        "Kept by system services and packages; manage it with their own tools.",
                        "Их ведут службы и пакеты системы; управляйте ими их собственными средствами."};
const Texts kSwap{"Swap file", "Файл подкачки",
                  "Memory the system moves out to disk; change its size with the system's tools, never "
                  "delete it.",
                  "Память, которую система выгружает на диск; размер меняйте средствами системы, файл не "
                  "удаляйте."};
const Texts kSettings{"Settings of programs", "Настройки программ",
                      "Removed together with a program by Uninstall; otherwise keep them.",
                      "Удаляются вместе с программой через «Удалить программу»; иначе не трогайте."};
const Texts kState{"State of programs (history, logs)", "Состояние программ (история, журналы)",
                   "Kept by programs between runs; old logs in it can go.",
                   "Программы хранят его между запусками; старые журналы в нём можно удалить."};
const Texts kOwnPrograms{"Programs installed into your account", "Программы в вашей учётной записи",
                         "Remove the ones you no longer use the way they were installed.",
                         "Ненужные удаляйте тем же способом, каким ставили."};
const Texts kTrash{"Trash", "Корзина", "Empty the Trash in the file manager.",
                   "Очистите Корзину в файловом менеджере."};
// The how texts shared by every tool-cache kind; their what texts come from kToolCaches.
const char* const kToolCacheHow = "Rebuilt or downloaded again when needed. Remove in Free up space.";
const char* const kToolCacheHowRu = "Пересоберётся или скачается заново. Удаляется в «Освободить место».";
const Texts kCaches{
    "Cache", "Кэш",
    "Apps rebuild their caches. Free up space removes the developer ones; others: quit the app, "
    "then move the folder to the Trash.",
    "Программы пересоздают кэш сами. Кэши разработки удаляет «Освободить место»; остальные — "
    "закройте программу и перенесите папку в Корзину."};
const Texts kLogs{"Logs", "Журналы", "Old logs can go.", "Старые журналы можно удалить."};
const Texts kBuildFolder{
    "Build folder of a project", "Папка сборки проекта",
    "Restored by npm install / swift build / pod install. Free up space removes idle ones.",
    "Восстановится через npm install / swift build / pod install. Неиспользуемые удаляет «Освободить "
    "место»."};
const Texts kDeviceBackups{"iPhone and iPad backups", "Резервные копии iPhone и iPad",
                           "Delete old backups with the program that made them, never in this folder.",
                           "Старые копии удаляйте программой, которая их сделала, не в этой папке."};
const Texts kXcodeArchives{
    "Xcode archives", "Архивы Xcode",
    "Needed to read crash reports of builds you shipped. Delete old ones in Xcode → Window → Organizer.",
    "Нужны, чтобы читать отчёты о сбоях выпущенных сборок. Старые удаляйте в Xcode → Window → Organizer."};
const Texts kSimulatorDevices{"Simulator devices", "Устройства симуляторов",
                              "Each holds its apps and data. Delete unused ones in Xcode → Window → Devices "
                              "and Simulators; Free up space "
                              "removes those of removed iOS versions.",
                              "В каждом — его программы и данные. Ненужные удаляйте в Xcode → Window → "
                              "Devices and Simulators; устройства "
                              "удалённых версий iOS удаляет «Освободить место»."};
const Texts kPhotos{"Photos library", "Медиатека «Фото»",
                    "Never delete files inside. Delete photos in the program that keeps the library.",
                    "Ничего не удаляйте внутри. Удаляйте снимки в программе, которая ведёт медиатеку."};
const Texts kMusic{"Music library", "Медиатека «Музыки»", "Manage it in the Music app.",
                   "Управляйте ею в «Музыке»."};
const Texts kMail{"Mail", "Почта",
                  "Delete old messages with large attachments in Mail; do not delete these files.",
                  "Удаляйте старые письма с крупными вложениями в «Почте»; файлы здесь не трогайте."};
const Texts kMessages{"Messages attachments", "Вложения «Сообщений»",
                      "Review them in the program that received them.",
                      "Просмотрите их в программе, которая их получила."};
const Texts kICloud{
    "iCloud Drive", "iCloud Drive",
    "Deleting here deletes it from iCloud on all devices. To free space keep it only online with the "
    "iCloud client's setting.",
    "Удаление здесь удаляет файл из iCloud на всех устройствах. Чтобы освободить место, оставьте его "
    "только в облаке настройкой клиента iCloud."};
const Texts kCloudDrive{
    "Cloud drive (Google Drive, OneDrive, Dropbox…)", "Облачный диск (Google Диск, OneDrive, Dropbox…)",
    "Deleting here deletes it in the cloud. Free space with the provider's online-only / stream setting.",
    "Удаление здесь удаляет файл в облаке. Место освобождайте настройкой «только онлайн» / потоковой "
    "передачей у "
    "самого сервиса."};
const Texts kSandboxed{
    "App data (sandboxed apps)", "Данные программ (песочница)",
    "Each app keeps its documents, chats and settings here. Clear them inside the app, or remove "
    "the whole app with Uninstall.",
    "Здесь документы, переписки и настройки программ. Очищайте их в самой программе или удалите "
    "программу целиком через «Удалить программу»."};
const Texts kAppData{"App data", "Данные программ",
                     "Settings and data of apps; removed together with the app by Uninstall.",
                     "Настройки и данные программ; удаляются вместе с программой через «Удалить программу»."};
const Texts kAccount{kAccountData, "Настройки и системные данные вашей учётной записи",
                     "Do not delete by hand.", "Вручную не удаляйте."};
const Texts kVirtualMachine{
    "Virtual machine disk", "Диск виртуальной машины",
    "Delete the virtual machine in its app (VirtualBox, VMware, GNOME Boxes, virt-manager, Docker), not "
    "the file.",
    "Удаляйте виртуальную машину в её программе (VirtualBox, VMware, GNOME Boxes, virt-manager, Docker), "
    "а не файл."};
const Texts kApp{"App", "Программа", "Not needed any more? Remove it with its files: Uninstall.",
                 "Больше не нужна? Удалите вместе с её файлами: «Удалить программу»."};
const Texts kPartOfSystem{"Part of the system", "Часть системы", "Cannot be removed.", "Удалить нельзя."};
const Texts kAppsFolder{"Apps", "Программы", "Remove the ones you do not use with Uninstall.",
                        "Ненужные удаляйте через «Удалить программу»."};
const Texts kDiskIndex{"Disk index kept by the system", "Служебный индекс системы на диске",
                       "Managed by the system.", "Этим управляет система."};
const Texts kBackupBundles{
    "Backups of a backup program", "Резервные копии программы резервного копирования",
    "Delete old backups only with the program that made them (or let it thin them out), never in the "
    "file manager.",
    "Старые копии удаляйте только программой, которая их сделала (или пусть она прореживает сама), не "
    "в файловом менеджере."};
const Texts kHiddenTool{
    "Data of a command-line tool (hidden folder)", "Данные программы командной строки (скрытая папка)",
    "Settings, history and downloads of a tool such as an AI agent or a package manager. Clear it "
    "with the tool's own commands.",
    "Настройки, история и загрузки инструмента — AI-агента, менеджера пакетов. Очищайте его "
    "собственными командами."};

// Folders of the system's own layout, as whole trees.
struct SystemFolder {
    // A system path tested with isWithin, together with the texts and safety it gives to
    // everything within it.
    const char* path;
    const Texts* texts;
    Safety safety;
};
// Searched in order, and the first folder holding the path wins, so /var/cache/apt must stay
// before /var/cache, and both before /var. kind consults this list only for paths outside the home
// folder.
const SystemFolder kSystemFolders[] = {
    {"/var/lib/flatpak", &kFlatpak, Safety::keep},
    {"/var/lib/snapd", &kSnap, Safety::keep},
    {"/var/lib/docker", &kContainers, Safety::keep},
    {"/var/lib/containers", &kContainers, Safety::keep},
    {"/var/lib/lxd", &kContainers, Safety::keep},
    {"/var/snap/lxd", &kContainers, Safety::keep},
    {"/var/lib/machines", &kContainers, Safety::keep},
    {"/var/lib/libvirt/images", &kContainers, Safety::keep},
    {"/var/log", &kSystemLogs, Safety::review},
    {"/var/cache/apt", &kPackageCache, Safety::safe},
    {"/var/cache", &kSystemCaches, Safety::safe},
    {"/var/tmp", &kTemporary, Safety::review},
    {"/var", &kSystemData, Safety::keep},
    {"/tmp", &kTemporary, Safety::review},
    {"/snap", &kSnap, Safety::keep},
    {"/opt", &kOpt, Safety::review},
    {"/boot", &kBoot, Safety::keep},
    {"/usr", &kSystemFiles, Safety::keep},
    {"/etc", &kSystemFiles, Safety::keep},
    {"/bin", &kSystemFiles, Safety::keep},
    {"/sbin", &kSystemFiles, Safety::keep},
    {"/lib", &kSystemFiles, Safety::keep},
    {"/lib32", &kSystemFiles, Safety::keep},
    {"/lib64", &kSystemFiles, Safety::keep},
    {"/libx32", &kSystemFiles, Safety::keep},
    {"/lost+found", &kSystemFiles, Safety::keep},
    {"/swapfile", &kSwap, Safety::keep},
    {"/swap.img", &kSwap, Safety::keep},
};
const Texts kAppLibrary{
    "Database or library of an app (DEVONthink, Lightroom, Final Cut…)",
    "База или библиотека программы (DEVONthink, Lightroom, Final Cut…)",
    "Never delete files inside; delete items in the app, or move the whole library with the "
    "app's help.",
    "Ничего не удаляйте внутри; удаляйте записи в самой программе или переносите библиотеку "
    "целиком по её инструкции."};
const Texts kInstaller{"Installer", "Установщик",
                       "Once the app is installed the installer can go; download it again if needed.",
                       "После установки установщик можно удалить; при необходимости скачайте заново."};
const Texts kDownloads{"Downloads", "Загрузки",
                       "Your downloads: sort them and delete what you no longer need.",
                       "Ваши загрузки: разберите и удалите ненужное."};
const Texts kYours{kYourFiles, "Ваши файлы", "Yours to decide: keep, move to another drive or delete.",
                   "Решать вам: оставить, перенести на другой диск или удалить."};

// A developer cache below the home folder. Every match is safe and gets the shared how texts and
// the cleanup action.
struct ToolCache {
    const char* folder; // below the home folder
    const char* what;
    const char* whatRu;
};

// Tested in order, and the first match wins; they come before the test of the XDG cache folder.
constexpr ToolCache kToolCaches[] = {
    {"Library/Developer/Xcode/DerivedData", "Xcode build data", "Данные сборки Xcode"},
    {"Library/Developer/CoreSimulator/Caches", "Simulator caches", "Кэши симуляторов"},
    {"Library/Developer/Xcode/iOS DeviceSupport", "iOS device symbols", "Символы устройств iOS"},
    {"Library/Developer/Xcode/watchOS DeviceSupport", "watchOS device symbols", "Символы устройств watchOS"},
    {".npm", "npm cache", "Кэш npm"},
    {".gradle/caches", "Gradle caches", "Кэши Gradle"},
    {".cache", "Tool caches", "Кэши инструментов"},
    {".cargo/registry", "Rust packages", "Пакеты Rust"},
    {"go/pkg/mod", "Go modules", "Модули Go"},
    {".m2/repository", "Maven packages", "Пакеты Maven"},
    {".pub-cache", "Dart packages", "Пакеты Dart"},
    {".cocoapods", "CocoaPods specs", "Спецификации CocoaPods"},
};

constexpr std::string_view kBuildFolders[] = {"node_modules", ".build", "DerivedData", "Pods"};
// Compared with the lower-cased extension of the last component.
constexpr std::string_view kVirtualMachineExts[] = {"vmwarevm", "utm", "pvm", "vbox", "qcow2", "vdi", "vmdk"};
// Compared with the exact last component.
constexpr std::string_view kDiskIndexNames[] = {".Spotlight-V100", ".fseventsd", ".DocumentRevisions-V100"};
constexpr std::string_view kAppLibraryExts[] = {"dtbase2",   "dtsparse", "lrcat",
                                                "fcpbundle", "logicx",   "aplibrary"};
constexpr std::string_view kInstallerExts[] = {"dmg", "pkg", "mpkg", "xip", "iso"};

// Exact, case-sensitive membership of s in a fixed list.
template <size_t N> bool oneOf(std::string_view s, const std::string_view (&list)[N]) {
    return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

// substr clamps to the string, so a prefix longer than s does not match.
bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The extension of the last component, lower-cased; a leading dot starts no extension.
std::string extension(std::string_view name) {
    // For example, "Photo.JPG" gives "jpg" and "archive.tar.gz" gives "gz", while ".bashrc" and
    // "Makefile" give an empty extension.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    std::string ext(name.substr(dot + 1));
    // Only ASCII letters are lowered; every other byte stays as it is.
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return ext;
}

// Copies the fixed texts into the Kind's own strings.
Kind make(Safety safety, const Texts& t, Action action) {
    return {safety, t.what, t.whatRu, t.how, t.howRu, std::move(action)};
}

Kind application(const std::string& path) {
    std::string id;
    // A missing or unreadable Info.plist, or one without CFBundleIdentifier, leaves the identifier
    // empty, and it is looked up as it is.
    if (auto plist = welmo::readPropertyList(path + "/Contents/Info.plist")) {
        id = plist->stringFor("CFBundleIdentifier").value_or("");
    }
    // An identifier in the protected set marks a part of the system: it is kept, with nothing
    // offered. Any other app is marked for review and offered to the uninstaller.
    if (Uninstall::protectedBundleIDs().count(id)) {
        return make(Safety::keep, kPartOfSystem, Actions::Nothing{});
    }
    return make(Safety::review, kApp, Actions::Uninstall{path});
}

} // namespace

// name and ext come from the last component. underHome tests the path against home plus the given
// relative part, and within tests it against an absolute folder.
Kind kind(const std::string& path, const std::string& home) {
    const std::string_view name = welmo::lastComponent(path);
    const std::string ext = extension(name);
    auto underHome = [&](std::string_view rest) {
        return welmo::isWithin(path, home + "/" + std::string(rest));
    };
    auto reveal = [&] { return Actions::Reveal{path}; };

    // The pseudo-folder for the unreadable rest is matched by its exact path before any test on
    // real paths.
    if (path == kUnreadablePath) {
        return make(Safety::keep, kUnreadable, Actions::Nothing{});
    }
    // The XDG folders of this home decide several tests below, so those tests follow the folders
    // wherever they point.
    const UserFolders xdg = userFolders(home);
    auto within = [&](const std::string& folder) { return welmo::isWithin(path, folder); };
    // The Trash is recognised four ways: ~/.Trash, any folder named .Trashes, the XDG trash, and
    // any name starting with ".Trash-".
    if (underHome(".Trash") || name == ".Trashes" || within(xdg.trash) || startsWith(name, ".Trash-")) {
        return make(Safety::safe, kTrash, reveal());
    }
    // Stores of packaged programs and containers kept in the home are the system's kind of thing.
    if (within(xdg.data + "/flatpak")) {
        return make(Safety::keep, kFlatpak, reveal());
    }
    // Container stores in the XDG data folder are kept, as their system counterparts are.
    if (within(xdg.data + "/containers") || within(xdg.data + "/docker")) {
        return make(Safety::keep, kContainers, reveal());
    }
    // System folders are tried only outside the home folder, so a home that lies under /var or
    // /opt is not taken for system data.
    if (!welmo::isWithin(path, home)) {
        for (const auto& folder : kSystemFolders) {
            if (within(folder.path)) {
                return make(folder.safety, *folder.texts, reveal());
            }
        }
    }
    // Developer caches are safe and go to the cleanup engine.
    for (const auto& cache : kToolCaches) {
        if (underHome(cache.folder)) {
            return {Safety::safe,  cache.what,      cache.whatRu,
                    kToolCacheHow, kToolCacheHowRu, Actions::Cleanup{}};
        }
    }
    // Anything else in the XDG cache folder also counts as tool caches.
    if (within(xdg.cache)) {
        return {Safety::safe,  "Tool caches",   "Кэши инструментов",
                kToolCacheHow, kToolCacheHowRu, Actions::Cleanup{}};
    }
    // Each program folder in ~/.var/app, and everything below it, is Flatpak data. The ~/.var/app
    // folder itself falls to the account kind below.
    if (underHome(".var/app") && path != home + "/.var/app") {
        return make(Safety::keep, kFlatpakData, reveal());
    }
    // XDG config is kept and XDG state is only reviewed; the rest of the XDG data folder, tested
    // after the Flatpak and container stores, is kept.
    if (within(xdg.config)) {
        return make(Safety::keep, kSettings, reveal());
    }
    if (within(xdg.state)) {
        return make(Safety::review, kState, reveal());
    }
    if (within(xdg.data)) {
        return make(Safety::keep, kAppData, reveal());
    }
    // Programs in ~/.local/bin are the owner's own and are reviewed.
    if (underHome(".local/bin")) {
        return make(Safety::review, kOwnPrograms, reveal());
    }
    // Folders that only hold the ones above: the advice looks inside them.
    if (underHome(".local") || path == home + "/.var" || path == home + "/.var/app") {
        return make(Safety::keep, kAccount, reveal());
    }
    // Library caches are safe and go to the cleanup engine; logs are also safe but are only
    // revealed.
    if (underHome("Library/Caches")) {
        return make(Safety::safe, kCaches, Actions::Cleanup{});
    }
    if (underHome("Library/Logs")) {
        return make(Safety::safe, kLogs, reveal());
    }
    // Build folders match by name anywhere, but only after the home tests above, so one inside
    // ~/Library/Caches counts as a cache.
    if (oneOf(name, kBuildFolders)) {
        return make(Safety::safe, kBuildFolder, Actions::Cleanup{});
    }
    // Device backups, Xcode archives and simulator devices are reviewed. They are tested before
    // the Library catch-all below.
    if (underHome("Library/Application Support/MobileSync")) {
        return make(Safety::review, kDeviceBackups, reveal());
    }
    if (underHome("Library/Developer/Xcode/Archives")) {
        return make(Safety::review, kXcodeArchives, reveal());
    }
    if (underHome("Library/Developer/CoreSimulator/Devices")) {
        return make(Safety::review, kSimulatorDevices, reveal());
    }
    // A photo library is kept wherever it lies, matched by the ending of its name.
    if (endsWith(name, ".photoslibrary")) {
        return make(Safety::keep, kPhotos, reveal());
    }
    if (underHome("Music/Music") || underHome("Music/iTunes")) {
        return make(Safety::keep, kMusic, reveal());
    }
    // Mail and Messages open the storage settings pane, and iCloud Drive opens the account pane,
    // instead of revealing the folder.
    if (underHome("Library/Mail")) {
        return make(Safety::keep, kMail, Actions::Settings{kStorageSettings});
    }
    if (underHome("Library/Messages")) {
        return make(Safety::keep, kMessages, Actions::Settings{kStorageSettings});
    }
    if (underHome("Library/Mobile Documents")) {
        return make(Safety::keep, kICloud, Actions::Settings{kAppleAccountSettings});
    }
    if (underHome("Library/CloudStorage")) {
        return make(Safety::keep, kCloudDrive, reveal());
    }
    // These two are tested before Application Support and the Library catch-all, which would
    // otherwise take them as app or account data.
    if (underHome("Library/Containers") || underHome("Library/Group Containers")) {
        return make(Safety::keep, kSandboxed, reveal());
    }
    if (underHome("Library/Application Support")) {
        return make(Safety::keep, kAppData, reveal());
    }
    // Anything else in ~/Library is account data and is kept.
    if (underHome("Library")) {
        return make(Safety::keep, kAccount, reveal());
    }
    // Virtual machine disks match by extension or by the name Docker.raw, anywhere outside
    // ~/Library.
    if (oneOf(ext, kVirtualMachineExts) || name == "Docker.raw") {
        return make(Safety::review, kVirtualMachine, reveal());
    }
    // Only a bundle whose path ends in ".app" exactly, inside /Applications or ~/Applications, is
    // read as an application. A bundle elsewhere, say in Downloads, falls through to the tests
    // below.
    if (endsWith(path, ".app") && (welmo::isWithin(path, "/Applications") || underHome("Applications"))) {
        return application(path);
    }
    // The Applications folders themselves are reviewed.
    if (path == "/Applications" || path == home + "/Applications") {
        return make(Safety::review, kAppsFolder, reveal());
    }
    // The system's disk index folders are kept, with nothing offered.
    if (oneOf(name, kDiskIndexNames)) {
        return make(Safety::keep, kDiskIndex, Actions::Nothing{});
    }
    // A folder named Backups.backupdb, or a bundle with the extension backup or sparsebundle, is
    // kept.
    if (name == "Backups.backupdb" || ext == "backup" || ext == "sparsebundle") {
        return make(Safety::keep, kBackupBundles, reveal());
    }
    // Any remaining path under a hidden entry directly in the home folder counts as the data of a
    // command-line tool, to review.
    if (startsWith(path, home + "/.") && !underHome(".Trash")) {
        return make(Safety::review, kHiddenTool, reveal());
    }
    // App libraries are kept by their extension, wherever they are.
    if (oneOf(ext, kAppLibraryExts)) {
        return make(Safety::keep, kAppLibrary, reveal());
    }
    // Disk images and installer packages are safe, except one that lies inside an application
    // bundle.
    if (oneOf(ext, kInstallerExts) && path.find(".app/") == std::string::npos) {
        return make(Safety::safe, kInstaller, reveal());
    }
    // The rest of Downloads is reviewed, and anything left after all the tests is the owner's own
    // files, also to review.
    if (underHome("Downloads")) {
        return make(Safety::review, kDownloads, reveal());
    }
    return make(Safety::review, kYours, reveal());
}

} // namespace welmo::DiskUsage
