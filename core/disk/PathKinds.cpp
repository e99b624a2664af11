#include "core/disk/PathKinds.hpp"

#include "core/apps/ProtectedBundleIDs.hpp"
#include "core/common/PathText.hpp"
#include "core/common/PropertyList.hpp"

#include <algorithm>
#include <string_view>

namespace welmo::DiskUsage {

namespace {

// The fixed texts of one kind of location.
struct Texts {
    const char* what;
    const char* whatRu;
    const char* how;
    const char* howRu;
};

const Texts kSystemPart{
    "macOS, swap, snapshots, other users and the folders not counted",
    "macOS, своп, снимки, другие пользователи и непосчитанные папки",
    "macOS manages its part; local Time Machine snapshots are freed by macOS itself when space runs low. "
    "Folders "
    "not counted (Desktop, Documents, app data, Mail…) are in here too: allow them to see their sizes.",
    "Свою часть ведёт macOS; локальные снимки Time Machine она удаляет сама, когда места мало. Сюда же "
    "входят "
    "непосчитанные папки («Рабочий стол», «Документы», данные программ, «Почта»…): разрешите их, чтобы "
    "увидеть "
    "размеры."};
const Texts kTrash{"Trash", "Корзина", "Empty the Trash in Finder.", "Очистите Корзину в Finder."};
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
const Texts kDeviceBackups{
    "iPhone and iPad backups", "Резервные копии iPhone и iPad",
    "Delete old backups in Finder → your device → Manage Backups, never in this folder.",
    "Старые копии удаляйте в Finder → устройство → «Управлять резервными копиями», не в этой папке."};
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
const Texts kPhotos{
    "Photos library", "Медиатека «Фото»",
    "Never delete files inside. Delete photos in Photos, or turn on Photos → Settings → iCloud → "
    "Optimize Mac Storage.",
    "Ничего не удаляйте внутри. Удаляйте снимки в «Фото» или включите «Фото» → Настройки → iCloud → "
    "«Оптимизировать хранилище Mac»."};
const Texts kMusic{"Music library", "Медиатека «Музыки»", "Manage it in the Music app.",
                   "Управляйте ею в «Музыке»."};
const Texts kMail{"Mail", "Почта",
                  "Delete old messages with large attachments in Mail; do not delete these files.",
                  "Удаляйте старые письма с крупными вложениями в «Почте»; файлы здесь не трогайте."};
const Texts kMessages{"Messages attachments", "Вложения «Сообщений»",
                      "Review them in System Settings → General → Storage → Messages.",
                      "Просмотрите их в Системных настройках → Основные → Хранилище → Сообщения."};
const Texts kICloud{
    "iCloud Drive", "iCloud Drive",
    "Deleting here deletes it from iCloud on all devices. To free space keep it in iCloud: Remove "
    "Download in Finder, or Optimize Mac Storage in iCloud settings.",
    "Удаление здесь удаляет файл из iCloud на всех устройствах. Чтобы освободить место, оставьте его "
    "в iCloud: «Удалить загруженную копию» в Finder или «Оптимизировать хранилище Mac» в настройках "
    "iCloud."};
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
    "Delete the virtual machine in its app (VMware, UTM, Parallels, Docker), not the file.",
    "Удаляйте виртуальную машину в её программе (VMware, UTM, Parallels, Docker), а не файл."};
const Texts kApp{"App", "Программа", "Not needed any more? Remove it with its files: Uninstall.",
                 "Больше не нужна? Удалите вместе с её файлами: «Удалить программу»."};
const Texts kPartOfMacOS{"Part of macOS", "Часть macOS", "Cannot be removed.", "Удалить нельзя."};
const Texts kAppsFolder{"Apps", "Программы", "Remove the ones you do not use with Uninstall.",
                        "Ненужные удаляйте через «Удалить программу»."};
const Texts kDiskIndex{"Disk index kept by macOS", "Служебный индекс macOS на диске", "Managed by macOS.",
                       "Этим управляет macOS."};
const Texts kTimeMachine{
    "Time Machine backups", "Резервные копии Time Machine",
    "Delete old backups only in Time Machine (or let it thin them out), never in Finder.",
    "Старые копии удаляйте только в Time Machine (или пусть она прореживает сама), не в Finder."};
const Texts kHiddenTool{
    "Data of a command-line tool (hidden folder)", "Данные программы командной строки (скрытая папка)",
    "Settings, history and downloads of a tool such as an AI agent or a package manager. Clear it "
    "with the tool's own commands.",
    "Настройки, история и загрузки инструмента — AI-агента, менеджера пакетов. Очищайте его "
    "собственными командами."};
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

struct ToolCache {
    const char* folder; // below the home folder
    const char* what;
    const char* whatRu;
};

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
constexpr std::string_view kVirtualMachineExts[] = {"vmwarevm", "utm", "pvm", "vbox", "qcow2", "vdi", "vmdk"};
constexpr std::string_view kDiskIndexNames[] = {".Spotlight-V100", ".fseventsd", ".DocumentRevisions-V100"};
constexpr std::string_view kAppLibraryExts[] = {"dtbase2",   "dtsparse", "lrcat",
                                                "fcpbundle", "logicx",   "aplibrary"};
constexpr std::string_view kInstallerExts[] = {"dmg", "pkg", "mpkg", "xip", "iso"};

template <size_t N> bool oneOf(std::string_view s, const std::string_view (&list)[N]) {
    return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The extension of the last component, lower-cased; a leading dot starts no extension.
std::string extension(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return ext;
}

Kind make(Safety safety, const Texts& t, Action action) {
    return {safety, t.what, t.whatRu, t.how, t.howRu, std::move(action)};
}

Kind application(const std::string& path) {
    std::string id;
    if (auto plist = welmo::readPropertyList(path + "/Contents/Info.plist")) {
        id = plist->stringFor("CFBundleIdentifier").value_or("");
    }
    if (Uninstall::protectedBundleIDs().count(id)) {
        return make(Safety::keep, kPartOfMacOS, Actions::Nothing{});
    }
    return make(Safety::review, kApp, Actions::Uninstall{path});
}

} // namespace

Kind kind(const std::string& path, const std::string& home) {
    const std::string_view name = welmo::lastComponent(path);
    const std::string ext = extension(name);
    auto underHome = [&](std::string_view rest) {
        return welmo::isWithin(path, home + "/" + std::string(rest));
    };
    auto reveal = [&] { return Actions::Reveal{path}; };

    if (path == "/System") {
        return make(Safety::keep, kSystemPart, Actions::Settings{kStorageSettings});
    }
    if (underHome(".Trash") || name == ".Trashes") {
        return make(Safety::safe, kTrash, reveal());
    }
    for (const auto& cache : kToolCaches) {
        if (underHome(cache.folder)) {
            return {Safety::safe,  cache.what,      cache.whatRu,
                    kToolCacheHow, kToolCacheHowRu, Actions::Cleanup{}};
        }
    }
    if (underHome("Library/Caches")) {
        return make(Safety::safe, kCaches, Actions::Cleanup{});
    }
    if (underHome("Library/Logs")) {
        return make(Safety::safe, kLogs, reveal());
    }
    if (oneOf(name, kBuildFolders)) {
        return make(Safety::safe, kBuildFolder, Actions::Cleanup{});
    }
    if (underHome("Library/Application Support/MobileSync")) {
        return make(Safety::review, kDeviceBackups, reveal());
    }
    if (underHome("Library/Developer/Xcode/Archives")) {
        return make(Safety::review, kXcodeArchives, reveal());
    }
    if (underHome("Library/Developer/CoreSimulator/Devices")) {
        return make(Safety::review, kSimulatorDevices, reveal());
    }
    if (endsWith(name, ".photoslibrary")) {
        return make(Safety::keep, kPhotos, reveal());
    }
    if (underHome("Music/Music") || underHome("Music/iTunes")) {
        return make(Safety::keep, kMusic, reveal());
    }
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
    if (underHome("Library/Containers") || underHome("Library/Group Containers")) {
        return make(Safety::keep, kSandboxed, reveal());
    }
    if (underHome("Library/Application Support")) {
        return make(Safety::keep, kAppData, reveal());
    }
    if (underHome("Library")) {
        return make(Safety::keep, kAccount, reveal());
    }
    if (oneOf(ext, kVirtualMachineExts) || name == "Docker.raw") {
        return make(Safety::review, kVirtualMachine, reveal());
    }
    if (endsWith(path, ".app") && (welmo::isWithin(path, "/Applications") || underHome("Applications"))) {
        return application(path);
    }
    if (path == "/Applications" || path == home + "/Applications") {
        return make(Safety::review, kAppsFolder, reveal());
    }
    if (oneOf(name, kDiskIndexNames)) {
        return make(Safety::keep, kDiskIndex, Actions::Nothing{});
    }
    if (name == "Backups.backupdb" || ext == "backup" || ext == "sparsebundle") {
        return make(Safety::keep, kTimeMachine, reveal());
    }
    if (startsWith(path, home + "/.") && !underHome(".Trash")) {
        return make(Safety::review, kHiddenTool, reveal());
    }
    if (oneOf(ext, kAppLibraryExts)) {
        return make(Safety::keep, kAppLibrary, reveal());
    }
    if (oneOf(ext, kInstallerExts) && path.find(".app/") == std::string::npos) {
        return make(Safety::safe, kInstaller, reveal());
    }
    if (underHome("Downloads")) {
        return make(Safety::review, kDownloads, reveal());
    }
    return make(Safety::review, kYours, reveal());
}

} // namespace welmo::DiskUsage
