#include "core/apps/SelfUpdateDownload.hpp"

#include "core/apps/TarExtractor.hpp"
#include "core/common/Bytes.hpp"
#include "core/common/ChildProcess.hpp"
#include "core/common/PropertyList.hpp"
#include "core/common/Url.hpp"
#include "platform/Files.hpp"
#include "platform/Folders.hpp"
#include "platform/Http.hpp"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sodium.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace welmo::SelfUpdate {

namespace {

namespace fs = std::filesystem;

constexpr const char* appName = "Tovik Welmo.app";
constexpr const char* executablePath = "Contents/MacOS/Tovik Welmo";
constexpr size_t readSize = 1 << 20;
constexpr std::chrono::seconds downloadIdleTimeout{60};
constexpr size_t signatureLimit = 4096;

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Feeds the whole file to `consume` in reads of at most 1 MiB, so memory does not grow with it.
template <class Consume> void readWhole(const std::string& path, Consume consume) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throwErrno(path);
    }
    std::vector<unsigned char> buffer(readSize);
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), path);
        }
        if (n == 0) {
            break;
        }
        consume(buffer.data(), size_t(n));
    }
    ::close(fd);
}

// The archive's address as this code reads it, or nothing when it is not https on the release
// host. The text handed on is rebuilt from the parts checked, so no other reader of the original
// text can find another host in it.
std::optional<std::string> acceptedAddress(const std::string& text) {
    auto url = Url::parse(text);
    std::string host = releaseHost();
    if (!url || url->scheme != "https" || host.empty() || url->host != host) {
        return std::nullopt;
    }
    url->fragment.reset();
    return url->text();
}

std::string signatureAddress(const std::string& archiveAddress) {
    auto url = Url::parse(archiveAddress);
    url->path += ".sig";
    return url->text();
}

platform::HttpRequest requestFor(const std::string& url) {
    platform::HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", AppUpdates::userAgent}};
    request.idleTimeout = downloadIdleTimeout;
    request.followRedirects = false; // archives come from the release host only
    request.bodyLimit = signatureLimit;
    return request;
}

// "Detaching" the image: the unpacked archive goes, the "mount" folder stays, empty.
class Mounted {
  public:
    explicit Mounted(std::string mount) : mount_(std::move(mount)) {}
    ~Mounted() { detach(); }
    void detach() {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(mount_, ignored)) {
            fs::remove_all(entry.path(), ignored);
        }
    }

  private:
    std::string mount_;
};

// Downloads into `file` and stops once it holds more than `limit` bytes. The transfer is watched
// from beside it, its file's size looked at every 20 ms, so at most what arrives in that time lands
// past the limit; the size is checked once more at the end.
int downloadAtMost(const platform::Http& http, const platform::HttpRequest& request, const std::string& file,
                   uint64_t limit, std::stop_token cancel) {
    auto larger = [&file, limit] {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 && uint64_t(st.st_size) > limit;
    };
    std::stop_source stop;
    std::stop_callback forward(cancel, [&stop] { stop.request_stop(); });
    std::atomic<bool> over{false};
    std::jthread watch([&](std::stop_token done) {
        std::mutex mutex;
        std::condition_variable_any tick;
        std::unique_lock lock(mutex);
        while (!tick.wait_for(lock, done, std::chrono::milliseconds(20), [] { return false; }) &&
               !done.stop_requested()) {
            if (larger()) {
                over = true;
                stop.request_stop();
                return;
            }
        }
    });
    int status = 0;
    try {
        status = http.download(request, file, stop.get_token());
    } catch (const platform::UrlError&) {
        watch.request_stop();
        watch.join();
        if (!over || cancel.stop_requested()) {
            throw;
        }
    }
    if (watch.joinable()) {
        watch.request_stop();
        watch.join();
    }
    if (over || larger()) {
        throw Failure("download: the archive is larger than " + std::to_string(limit) + " bytes");
    }
    return status;
}

// Flushes the file system that holds `folder`; a failure leaves the data to the kernel's own pace.
void syncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

} // namespace

int32_t run(const std::string& tool, const std::vector<std::string>& arguments) {
    ChildSpec spec{tool, arguments};
    spec.captureOutput = false;
    // No deadline of its own: a copy of a large bundle to a slow disk takes what it takes.
    spec.timeout = std::chrono::hours(24 * 365);
    auto result = runChild(spec);
    if (!result.launched) {
        return -1;
    }
    return result.signal != 0 ? result.signal : result.exitCode;
}

std::string updateFolder() {
    return platform::joinPath(platform::folders()->caches(), "TovikWelmo/update");
}

std::string stagingFolder(const std::string& installedApp) {
    std::string bundle = installedApp;
    while (bundle.size() > 1 && bundle.back() == '/') {
        bundle.pop_back();
    }
    std::string name = bundle.substr(bundle.rfind('/') + 1);
    return platform::joinPath(platform::parentPath(bundle), "." + name + ".update");
}

bool isWholeBundle(const std::string& bundle) {
    struct stat st {};
    return ::stat(platform::joinPath(bundle, "Contents/Info.plist").c_str(), &st) == 0 &&
           S_ISREG(st.st_mode) && ::stat(platform::joinPath(bundle, executablePath).c_str(), &st) == 0 &&
           S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

void restoreParkedApp(const std::string& installedApp) {
    std::string parked = platform::joinPath(stagingFolder(installedApp), "old.app");
    if (isWholeBundle(installedApp) || !isWholeBundle(parked)) {
        return;
    }
    // What lies in the installed place goes aside first, by rename, so the parked copy never lands
    // inside it; it is removed only once the parked copy is back.
    std::string aside = parked + ".broken";
    std::error_code ignored;
    fs::remove_all(aside, ignored);
    if (exists(installedApp) && ::rename(installedApp.c_str(), aside.c_str()) != 0) {
        throwErrno("cannot move " + installedApp + " aside");
    }
    if (::rename(parked.c_str(), installedApp.c_str()) != 0) {
        int error = errno;
        ::rename(aside.c_str(), installedApp.c_str());
        throw std::system_error(error, std::generic_category(),
                                "cannot move " + parked + " back to " + installedApp);
    }
    fs::remove_all(aside, ignored);
}

std::string sha256Hex(const std::string& path) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    readWhole(path, [&](const unsigned char* p, size_t n) { crypto_hash_sha256_update(&state, p, n); });
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return lowerHex(digest);
}

bool signedByMaker(const std::string& path, std::string_view signature,
                   const std::array<uint8_t, 32>& makerKey) {
    if (signature.size() != crypto_sign_BYTES || sodium_init() < 0) {
        return false;
    }
    crypto_sign_state state;
    crypto_sign_init(&state);
    readWhole(path, [&](const unsigned char* p, size_t n) { crypto_sign_update(&state, p, n); });
    std::array<unsigned char, crypto_sign_BYTES> sig;
    std::copy(signature.begin(), signature.end(), sig.begin());
    return crypto_sign_final_verify(&state, sig.data(), makerKey.data()) == 0;
}

void verifyApp(const std::string& bundle, const Release& release) {
    if (!isWholeBundle(bundle)) {
        throw Failure("not Tovik Welmo");
    }
    auto plist = readPropertyList(platform::joinPath(bundle, "Contents/Info.plist"));
    if (!plist || !plist->dictionary() || plist->stringFor("CFBundleIdentifier") != bundleID) {
        throw Failure("not Tovik Welmo");
    }
    if (plist->stringFor("CFBundleShortVersionString") != release.version) {
        throw Failure("version is not " + release.version);
    }
}

std::string download(const Release& release, const std::function<void(Step)>& progress,
                     const std::string& installedApp, std::stop_token cancel) {
    const std::string folder = updateFolder();
    const std::string archive = platform::joinPath(folder, "update.dmg");
    const std::string staging = stagingFolder(installedApp);
    const std::string mount = platform::joinPath(staging, "mount");
    const std::string staged = platform::joinPath(staging, std::string("new/") + appName);
    const auto config = settings();

    restoreParkedApp(installedApp);
    std::string installFolder = platform::parentPath(installedApp);
    if (::faccessat(AT_FDCWD, installFolder.c_str(), W_OK, AT_EACCESS) != 0) {
        throw Failure(installFolder + " is not writable");
    }
    // The update folder only ever holds the archive; a parked copy lives in the staging folder and
    // stays there.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::remove_all(mount, ignored);
    fs::remove_all(platform::parentPath(staged), ignored);
    if (!platform::createDirectories(folder, 0700)) {
        throwErrno(folder);
    }
    if (!platform::createDirectories(staging, 0700)) {
        throwErrno(staging);
    }
    progress(Step::downloading);

    auto address = acceptedAddress(release.url);
    if (!address) {
        throw Failure("bad url");
    }
    const std::string partial = archive + ".download";
    auto http = platform::http();
    std::string signature;
    try {
        uint64_t limit = std::min(release.length.value_or(config->archiveLimit), config->archiveLimit);
        if (downloadAtMost(*http, requestFor(*address), partial, limit, cancel) != 200) {
            throw Failure("download: HTTP error");
        }
        auto answer = http->get(requestFor(signatureAddress(*address)), cancel);
        if (answer.status != 200) {
            throw Failure("download: HTTP error");
        }
        signature = std::move(answer.body);
    } catch (...) {
        ::unlink(partial.c_str());
        throw;
    }
    if (::rename(partial.c_str(), archive.c_str()) != 0) {
        throwErrno(archive);
    }
    progress(Step::verifying);

    if (sha256Hex(archive) != release.sha256) {
        throw Failure("SHA-256 does not match version.json");
    }
    // The digest came from the same feed as the address: only the signature proves the origin, so
    // it is checked before a single member is unpacked.
    if (!signedByMaker(archive, signature, config->makerKey)) {
        throw Failure("the signature is not Tovik Welmo's");
    }
    if (!platform::createDirectories(mount, 0700)) {
        throwErrno(mount);
    }
    Mounted mounted(mount);
    try {
        extractTar(archive, mount, {config->unpackedLimit, config->memberLimit});
    } catch (const TarError& e) {
        if (e.error != 0) {
            throw std::system_error(e.error, std::generic_category(), e.what());
        }
        throw Failure("the DMG did not open");
    }
    if (!platform::createDirectories(platform::parentPath(staged), 0700)) {
        throwErrno(platform::parentPath(staged));
    }
    std::string unpacked = platform::joinPath(mount, appName);
    struct stat st {};
    if (::lstat(unpacked.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        ::rename(unpacked.c_str(), staged.c_str()) != 0) {
        throw Failure("no Tovik Welmo.app in the DMG");
    }
    verifyApp(staged, release);
    // On the disk before the swap may delete the old copy, whatever happens to the machine.
    syncFolder(staging);
    ::unlink(archive.c_str());
    progress(Step::ready);
    mounted.detach();
    return staged;
}

} // namespace welmo::SelfUpdate
