#include "core/apps/SelfUpdateDownload.hpp"

#include "core/apps/TarExtractor.hpp"
#include "core/common/Bytes.hpp"
#include "core/common/ChildProcess.hpp"
#include "core/common/PropertyList.hpp"
#include "core/common/Url.hpp"
#include "platform/Files.hpp"
#include "platform/Folders.hpp"
#include "platform/Http.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sodium.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace welmo::SelfUpdate {

namespace {

namespace fs = std::filesystem;

constexpr const char* appName = "Tovik Welmo.app";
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

// Moves a folder, also to another file system, as the swap's mv does.
bool movePath(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    if (errno != EXDEV) {
        return false;
    }
    return run("/bin/mv", {"--", from, to}) == 0;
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

void restoreParkedApp(const std::string& installedApp) {
    std::string parked = platform::joinPath(updateFolder(), "old.app");
    if (!exists(parked) || exists(installedApp)) {
        return;
    }
    if (!movePath(parked, installedApp)) {
        throwErrno("cannot move " + parked + " back to " + installedApp);
    }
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
    const std::string mount = platform::joinPath(folder, "mount");
    const std::string staged = platform::joinPath(folder, std::string("new/") + appName);

    restoreParkedApp(installedApp);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (!platform::createDirectories(folder, 0700)) {
        throwErrno(folder);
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
        if (http->download(requestFor(*address), partial, cancel) != 200) {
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
    if (!signedByMaker(archive, signature, settings()->makerKey)) {
        throw Failure("the signature is not Tovik Welmo's");
    }
    if (!platform::createDirectories(mount, 0700)) {
        throwErrno(mount);
    }
    Mounted mounted(mount);
    try {
        extractTar(archive, mount);
    } catch (const TarError&) {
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
    ::unlink(archive.c_str());
    progress(Step::ready);
    mounted.detach();
    return staged;
}

} // namespace welmo::SelfUpdate
