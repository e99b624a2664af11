/*
 * Finds out where the running application lives and which version it is, and checks for, downloads
 * and installs new releases of it. SelfUpdater holds the offered release, the current install step
 * and the last error, and calls publish after each change. Slow work runs through
 * services.background and comes back only by posting through back_.way(); each posted task checks
 * open() before it touches any state. install needs an offered release, from checkIfDue or record,
 * and no step already in progress. updateSource reads optional overrides from settings and keeps a
 * problem text for each one it rejects, and useUpdateSource puts the accepted values into the
 * shared slots.
 */
#include "Tovik_Welmo/maintenance/model/SelfUpdater.hpp"

#include "RemoteCore/TermVersion.hpp"
#include "Tovik_Welmo/common/model/Localized.hpp"
#include "Tovik_Welmo/maintenance/model/BackgroundThreads.hpp"
#include "core/apps/SelfUpdateSwap.hpp"
#include "core/common/PropertyList.hpp"
#include "core/common/Url.hpp"
#include "core/disk/DiskScan.hpp"
#include "platform/Files.hpp"
#include "platform/Http.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo {

namespace {

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Unlike the helper of the same name elsewhere, a path with no slash yields ".".
std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Needs exactly 64 hex digits in either case, read two per byte with the high digit first, so "1f"
// gives 31. Any other character or length gives nothing.
std::optional<std::array<uint8_t, 32>> keyFromHex(const std::string& text) {
    if (text.size() != 64) {
        return std::nullopt;
    }
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    std::array<uint8_t, 32> key{};
    for (size_t i = 0; i < 32; ++i) {
        int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        key[i] = uint8_t(high * 16 + low);
    }
    return key;
}

} // namespace

// Returns the bundle directory for an executable inside one, such as
// "/Applications/X.app/Contents/MacOS/x", and otherwise the executable's own directory.
std::string bundleOfExecutable(const std::string& executable) {
    // ".../Name.app/Contents/MacOS/program"
    std::string macos = parentOf(executable);
    std::string contents = parentOf(macos);
    std::string bundle = parentOf(contents);
    // More than five characters, so a bare "/.app" does not count as a bundle.
    if (endsWith(macos, "/Contents/MacOS") && endsWith(bundle, ".app") && bundle.size() > 5) {
        return bundle;
    }
    return parentOf(executable);
}

std::string mainBundlePath() {
    char buffer[PATH_MAX + 1];
    // readlink does not add a terminator, so only the n bytes returned are used. If the link
    // cannot be read, the result is ".".
    ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) {
        return ".";
    }
    return bundleOfExecutable(std::string(buffer, size_t(n)));
}

AppVersion versionOf(const std::string& bundle, const std::optional<std::string>& builtVersion,
                     const std::optional<std::string>& builtBuild) {
    // A bundle's versions come from its Info.plist, where a missing file or key reads as "0".
    // Outside a bundle the versions built into the program are used, also "0" when absent.
    if (endsWith(bundle, ".app")) {
        auto plist = readPropertyList(bundle + "/Contents/Info.plist");
        auto text = [&](const char* key) {
            return plist ? plist->stringFor(key).value_or("0") : std::string("0");
        };
        return {text("CFBundleShortVersionString"), text("CFBundleVersion")};
    }
    return {builtVersion.value_or("0"), builtBuild.value_or("0")};
}

AppVersion appVersion() {
    auto built = mainBundleVersions();
    return versionOf(mainBundlePath(), built.shortVersion, built.build);
}

bool isInstalledInApplications(const std::string& bundle, const std::string& home) {
    // The trailing slashes keep a sibling such as "/ApplicationsOld" from matching.
    return bundle.starts_with("/Applications/") || bundle.starts_with(home + "/Applications/");
}

std::string stepText(SelfUpdate::Step step) {
    switch (step) {
    case SelfUpdate::Step::downloading:
        return localized("Скачиваю…");
    case SelfUpdate::Step::verifying:
        return localized("Проверяю подпись…");
    case SelfUpdate::Step::ready:
        return localized("Перезапускаю…");
    }
    return "";
}

std::string notInstalledText() {
    return localized(
        "Эта копия Tovik Welmo запущена не из папки «Программы»: обновить можно только установленную.");
}

std::string installFailedText(const std::exception_ptr& error) {
    std::string description;
    // Rethrows only to sort the error: a Failure gives its own message, any other std::exception
    // gives what(), and anything else gives fixed text.
    try {
        std::rethrow_exception(error);
    } catch (const SelfUpdate::Failure& f) {
        description = f.message();
    } catch (const std::exception& e) {
        description = e.what();
    } catch (...) {
        description = "unknown error";
    }
    return localized("Обновление не установлено: ") + description;
}

UpdateSource updateSource(const Settings& settings) {
    // Starts from the built-in settings. Each accepted override replaces only its own field.
    UpdateSource source{SelfUpdate::builtInSettings(), std::nullopt, {}};
    if (auto feed = settings.text(SelfUpdaterKeys::feedURL)) {
        auto url = Url::parse(*feed);
        // The feed must parse with the https scheme and a host that is not empty.
        if (url && url->scheme == "https" && !url->host.empty()) {
            source.settings.feedURL = *feed;
        } else {
            source.problems.push_back(std::string("the setting ") + SelfUpdaterKeys::feedURL +
                                      " is not an https address; the built-in release feed is used");
        }
    }
    if (auto key = settings.text(SelfUpdaterKeys::makerKey)) {
        if (auto bytes = keyFromHex(*key)) {
            source.settings.makerKey = *bytes;
        } else {
            source.problems.push_back(std::string("the setting ") + SelfUpdaterKeys::makerKey +
                                      " is not 64 hexadecimal digits; the built-in maker key is used");
        }
    }
    if (auto ca = settings.text(SelfUpdaterKeys::caFile)) {
        struct stat st {};
        // The certificate file must be named by an absolute path, be a regular file and be
        // readable by this process at the time of the check.
        if (ca->starts_with("/") && ::stat(ca->c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(ca->c_str(), R_OK) == 0) {
            source.caFile = *ca;
        } else {
            source.problems.push_back(std::string("the setting ") + SelfUpdaterKeys::caFile + " (" + *ca +
                                      ") is not a readable file named by an absolute path; only the system's "
                                      "certificate authorities are trusted");
        }
    }
    return source;
}

void useUpdateSource(const UpdateSource& source) {
    // Every later reader of the slot sees the new settings at once.
    SelfUpdate::settingsSlot().exchange(std::make_shared<const SelfUpdate::Settings>(source.settings));
    // The HTTP client is replaced only when a certificate file was accepted. Otherwise the current
    // client stays.
    if (source.caFile) {
        platform::httpSlot().exchange(platform::makeLinuxHttp({*source.caFile}));
    }
}

ChangeObservers::Subscription ChangeObservers::add(std::function<void()> observer) {
    // Entries whose subscription has gone are dropped here, never while notifying.
    std::erase_if(entries_, [](const auto& e) { return !*e; });
    auto entry = std::make_shared<std::function<void()>>(std::move(observer));
    entries_.push_back(entry);
    return Subscription(entry);
}

void ChangeObservers::notify() {
    // An observer may end another's subscription (a panel rebuilt), or its own: each is checked
    // just before its turn.
    auto now = entries_;
    for (const auto& entry : now) {
        if (*entry) {
            // The callable is copied before the call, so an observer that ends its own
            // subscription does not destroy the function while it is still running.
            auto call = *entry;
            call();
        }
    }
}

SelfUpdaterServices SelfUpdaterServices::application(std::function<void()> terminate) {
    SelfUpdaterServices s;
    s.now = [] { return welmo::Clock::now(); };
    useBackgroundThreads(s);
    s.check = [](const std::string& version, const std::string& build) {
        // The background stop token lets stopping the threads cancel a check in progress.
        return SelfUpdate::check(version, build, AppUpdates::defaultFetch, BackgroundThreads::stopToken());
    };
    s.download = [](const SelfUpdate::Release& release, const std::function<void(SelfUpdate::Step)>& progress,
                    const std::string& installedApp) {
        return SelfUpdate::download(release, progress, installedApp, BackgroundThreads::stopToken());
    };
    s.swap = [](const std::string& installedApp, const std::string& staged, int32_t pid) {
        SelfUpdate::swapAndRelaunch(installedApp, staged, pid, true);
    };
    s.appendAction = [](const WelmoStore::Action& a) { WelmoStore::appendAction(a); };
    s.terminate = std::move(terminate);
    s.bundlePath = [] { return mainBundlePath(); };
    s.version = [] { return appVersion(); };
    s.pid = [] { return int32_t(::getpid()); };
    s.home = [] { return DiskUsage::homePath(); };
    return s;
}

SelfUpdater::SelfUpdater(SelfUpdaterServices services, Settings& settings, Executor& mainQueue)
    : services_(std::move(services)), settings_(settings), back_(mainQueue) {
    // Automatic checks are on unless the setting says otherwise.
    auto_ = settings_.boolean(SelfUpdaterKeys::autoCheck, true);
}

SelfUpdater::~SelfUpdater() {
    // Closing the way first turns every task still posted into a no-op before the background
    // threads are stopped, so none of them reaches the destroyed object.
    back_.way()->close();
    if (services_.stopBackground) {
        services_.stopBackground();
    }
}

void SelfUpdater::setAuto(bool on) {
    auto_ = on;
    publish();
    settings_.setBoolean(SelfUpdaterKeys::autoCheck, on);
}

void SelfUpdater::setAvailable(std::optional<SelfUpdate::Release> release) {
    available_ = std::move(release);
    publish();
}

void SelfUpdater::preset(std::optional<SelfUpdate::Step> step, std::optional<std::string> error) {
    step_ = step;
    error_ = std::move(error);
    publish();
}

void SelfUpdater::checkIfDue() {
    // No check while automatic checks are off or while an install is under way.
    if (!auto_ || step_) {
        return;
    }
    const welmo::Date now = services_.now();
    // A time that was never stored, or cannot be parsed, counts as the earliest date, which makes
    // a check due at once.
    welmo::Date last = welmo::Date::min();
    if (auto text = settings_.text(SelfUpdaterKeys::checkedAt)) {
        last = parseISO8601(*text).value_or(welmo::Date::min());
    }
    // A check runs only when more than kDailyCheckSeconds have passed since the last one.
    if (welmo::secondsBetween(last, now) <= kDailyCheckSeconds) {
        return;
    }
    // Written first: a check that fails still counts as the day's.
    settings_.setText(SelfUpdaterKeys::checkedAt, iso8601(now));
    AppVersion running = services_.version();
    // The check function and the version are captured by value. The worker touches this object
    // only from the task it posts, and only while the way is open.
    services_.background([this, way = back_.way(), running, check = services_.check] {
        std::optional<SelfUpdate::Release> release;
        try {
            release = check(running.version, running.build);
        } catch (...) {
            return; // nothing is shown; the next try is a day later
        }
        // When no release is found, the offer stays as it was.
        if (!release) {
            return;
        }
        way->post([this, way, release] {
            if (way->open()) {
                available_ = release;
                publish();
            }
        });
    });
}

// A check run elsewhere counts as the day's check. Its result replaces the offer, and no release
// clears it.
void SelfUpdater::record(const std::optional<SelfUpdate::Release>& release) {
    settings_.setText(SelfUpdaterKeys::checkedAt, iso8601(services_.now()));
    available_ = release;
    publish();
}

void SelfUpdater::install() {
    if (!available_ || step_) {
        return;
    }
    const std::string bundle = services_.bundlePath();
    // A copy outside the Applications folders gets the error text and no step, so nothing is
    // downloaded.
    if (!isInstalledInApplications(bundle, services_.home())) {
        error_ = notInstalledText();
        publish();
        return;
    }
    error_.reset();
    step_ = SelfUpdate::Step::downloading;
    publish();
    // The release and the running version are copied, so later changes to available_ do not affect
    // this install.
    const SelfUpdate::Release release = *available_;
    const std::string running = services_.version().version;
    services_.background([this, way = back_.way(), release, bundle, running, s = services_] {
        // Each step reported by the download is posted to the main queue, and is dropped once the
        // way is closed.
        auto progress = [way, this](SelfUpdate::Step step) {
            way->post([this, way, step] {
                if (way->open()) {
                    step_ = step;
                    publish();
                }
            });
        };
        std::string staged;
        try {
            staged = s.download(release, progress, bundle);
        } catch (...) {
            // A failed download clears the step through failed, which allows another install.
            way->post([this, way, error = std::current_exception()] {
                if (way->open()) {
                    failed(error);
                }
            });
            return;
        }
        way->post([this, way, release, bundle, running, staged] {
            if (!way->open()) {
                return;
            }
            try {
                // The swap runs on the main queue after the download is staged. If it throws, the
                // step is cleared and the error is shown.
                services_.swap(bundle, staged, services_.pid());
            } catch (...) {
                failed(std::current_exception());
                return;
            }
            // The log entry records the change as "old → new" version.
            services_.appendAction({services_.now(), "owner", "self_update", 0, "Tovik Welmo",
                                    running + " → " + release.version});
            // The step stays "ready": the window says it restarts until the process has ended.
            if (services_.terminate) {
                services_.terminate();
            }
        });
    });
}

void SelfUpdater::failed(const std::exception_ptr& error) {
    // Clearing the step lets install run again, while the error text stays until the next install
    // clears it.
    error_ = installFailedText(error);
    step_.reset();
    publish();
}

std::string SelfUpdater::releaseHost() const {
    return SelfUpdate::releaseHost();
}

} // namespace welmo
