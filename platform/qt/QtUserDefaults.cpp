#include "platform/qt/QtUserDefaults.hpp"

#include "platform/Files.hpp"
#include "platform/Folders.hpp"

#include <QSettings>
#include <QString>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo::platform {

namespace {

// Far above any settings file; a bigger one is not read whole to judge it.
constexpr size_t kSettingsLimit = size_t(16) << 20;

// Whether the text is what QSettings writes: every line empty, a comment, a section or a key with
// "=". A cut-off tail or noise leaves a line that is none of these, and QSettings drops such lines
// without a word.
bool readsAsSettings(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return false;
    }
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string_view line =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        if (line.front() == '[' ? line.back() != ']' : line.find('=') == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// What tells one state of the settings file from another, through a link where the file is one;
// nothing while there is no file.
std::optional<FileStamp> stampOf(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileStamp{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                     int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                     int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// The nearest folder that is there, from the file's own upwards.
std::string nearestFolder(const std::string& file) {
    std::string folder = parentPath(file);
    struct stat st {};
    while (folder.size() > 1 && ::stat(folder.c_str(), &st) != 0) {
        folder = parentPath(folder);
    }
    return folder;
}

} // namespace

struct QtUserDefaults::Store {
    // The file as it was just before the settings read it.
    explicit Store(const std::string& file)
        : file(file), stamp(stampOf(file)), settings(QString::fromStdString(file), QSettings::IniFormat) {}
    std::string file;
    std::optional<FileStamp> stamp;
    QSettings settings;
    std::optional<SettingsProblem> problem;
    std::function<void(const SettingsProblem&)> said;
};

std::string QtUserDefaults::defaultFile() {
    return joinPath(folders()->configuration(), "TovikWelmo/TovikWelmo.conf");
}

namespace {

// Judged before QSettings reads it, at the start and after each change from outside: QSettings
// drops what does not read without a word, and its next write replaces the whole file with what
// it kept. What did not read is copied aside first.
std::optional<SettingsProblem> copiedIfDamaged(const std::string& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    auto bytes = readRegularFile(file, kSettingsLimit, {.followLink = true});
    if (!bytes || readsAsSettings(*bytes)) {
        return std::nullopt;
    }
    const std::string copy = QtUserDefaults::badCopy(file);
    return writeFileAtomically(copy, *bytes, 0600)
               ? SettingsProblem{SettingsProblem::Kind::unreadable, file, copy,
                                 "the settings file " + file + " did not read whole; it is kept as " + copy +
                                     " and the settings are written anew"}
               : SettingsProblem{SettingsProblem::Kind::unreadable, file, "",
                                 "the settings file " + file +
                                     " did not read whole, and no copy of it could be kept"};
}

} // namespace

QtUserDefaults::QtUserDefaults(const std::string& file) {
    std::optional<SettingsProblem> problem = copiedIfDamaged(file);
    store_ = std::make_unique<Store>(file);
    store_->problem = std::move(problem);
    if (!store_->problem) {
        const bool there = ::access(file.c_str(), F_OK) == 0;
        const std::string folder = there ? parentPath(file) : nearestFolder(file);
        // The rights the program writes with (effective ones), not those of the user who started it.
        auto writable = [](const std::string& path) {
            return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
        };
        if ((there && !writable(file)) || !writable(folder)) {
            store_->problem = SettingsProblem{SettingsProblem::Kind::unwritable, file, "",
                                              "the settings cannot be written to " + file + " (" +
                                                  std::strerror(errno) + "): changes are not kept"};
        }
    }
}

QtUserDefaults::~QtUserDefaults() = default;

std::optional<std::string> QtUserDefaults::read(const std::string& key) const {
    QVariant v = store_->settings.value(QString::fromStdString(key));
    if (!v.isValid()) {
        return std::nullopt;
    }
    // A hand-edited list ("a, b" in the file) comes back as a list; the setting meant its text.
    if (v.metaType().id() == QMetaType::QStringList) {
        return v.toStringList().join(',').toStdString();
    }
    return v.toString().toStdString();
}

void QtUserDefaults::write(const std::string& key, const std::string& value) {
    store_->settings.setValue(QString::fromStdString(key), QString::fromStdString(value));
    // Written through at once, so another process (or a crash) sees the owner's choice.
    sync();
    checkWritten();
}

void QtUserDefaults::remove(const std::string& key) {
    store_->settings.remove(QString::fromStdString(key));
    sync();
    checkWritten();
}

void QtUserDefaults::sync() {
    store_->settings.sync();
    // The file as this write left it: only a change made after it shows as one.
    store_->stamp = stampOf(store_->file);
}

bool QtUserDefaults::reloadIfChanged() {
    auto now = stampOf(store_->file);
    if (now == store_->stamp) {
        return false;
    }
    // Noted before the read: a change made while it reads shows at the next look.
    store_->stamp = now;
    if (auto problem = copiedIfDamaged(store_->file)) {
        note(std::move(*problem));
    }
    store_->settings.sync();
    return true;
}

void QtUserDefaults::checkWritten() {
    if (store_->settings.status() == QSettings::AccessError) {
        note({SettingsProblem::Kind::unwritable, store_->file, "",
              "the settings cannot be written to " + store_->file + ": changes are not kept"});
    }
}

void QtUserDefaults::note(SettingsProblem problem) {
    // The same failure met again, on each write, is no news.
    if (store_->problem && store_->problem->kind == problem.kind && store_->problem->file == problem.file) {
        return;
    }
    store_->problem = std::move(problem);
    if (store_->said) {
        store_->said(*store_->problem);
    }
}

std::optional<SettingsProblem> QtUserDefaults::problem() const {
    return store_->problem;
}

void QtUserDefaults::onProblem(std::function<void(const SettingsProblem&)> said) {
    store_->said = std::move(said);
    if (store_->problem && store_->said) {
        store_->said(*store_->problem);
    }
}

} // namespace welmo::platform
