#include "core/store/StatusFile.hpp"

#include "core/store/StoreJson.hpp"
#include "platform/Files.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace welmo::WelmoStore {

namespace {
const char* kStatus = "status.json";
constexpr double kAliveAge = 20.0;
// Writers on this machine share its clock; a little ahead allows for whole-second rounding only.
constexpr double kFutureSlack = 5.0;

// The status file is written by one process every few seconds: its file and spare stay open
// between writes, and follow the store when it moves (tests, --store). Never destroyed: the sampler
// may still write while the process exits; a spare left behind is swept as a stale temporary.
struct StatusWriter {
    std::mutex mutex;
    std::unique_ptr<platform::RewrittenFile> file;
    // The last text's room, kept so that each cycle writes into memory already there.
    std::string bytes;
};
StatusWriter& statusWriter() {
    static auto* writer = new StatusWriter;
    return *writer;
}
} // namespace

std::optional<std::string> writeStatus(const WelmoSnapshot& snapshot) {
    StatusWriter& writer = statusWriter();
    std::lock_guard lock(writer.mutex);
    if (!json::encodeInto(writer.bytes, snapshot)) {
        return "the snapshot could not be encoded";
    }
    const std::string& bytes = writer.bytes;
    const std::string file = path(kStatus);
    if (!writer.file || writer.file->path() != file) {
        writer.file = std::make_unique<platform::RewrittenFile>(file);
    }
    // Written again every few seconds and judged by its age: a flush to the disk each time would
    // cost more than the file is worth after a crash. Readers still see it whole.
    if (folderKnownUsable() && writeBytes(*writer.file, bytes)) {
        return std::nullopt;
    }
    const std::string& folder = directory();
    if (!platform::createDirectories(folder, 0700)) {
        const int error = errno;
        return "the store folder " + folder + " could not be made: " + std::strerror(error);
    }
    if (auto problem = folderProblem()) {
        return problem;
    }
    errno = 0;
    if (writeBytes(*writer.file, bytes)) {
        return std::nullopt;
    }
    const int error = errno;
    return file + ": " + (error != 0 ? std::strerror(error) : "not written");
}

std::optional<WelmoSnapshot> readStatus(double maxAge) {
    return readStatus(maxAge, welmo::Clock::now());
}

std::optional<WelmoSnapshot> readStatus(double maxAge, welmo::Date now) {
    auto bytes = readBytes(path(kStatus), kStatusLimit);
    if (!bytes) {
        return std::nullopt;
    }
    return judgeStatus(*bytes, maxAge, now);
}

std::optional<WelmoSnapshot> judgeStatus(std::string_view bytes, double maxAge, welmo::Date now) {
    auto snapshot = decode<WelmoSnapshot>(bytes);
    if (!snapshot) {
        return std::nullopt;
    }
    return judgeDecoded(std::move(*snapshot), maxAge, now);
}

std::optional<WelmoSnapshot> judgeDecoded(WelmoSnapshot snapshot, double maxAge, welmo::Date now) {
    if (!withinRanges(snapshot)) {
        return std::nullopt;
    }
    double age = welmo::secondsBetween(snapshot.metrics.timestamp, now);
    // A NaN maxAge fails this comparison, as it should.
    if (!(age <= maxAge) || age < -kFutureSlack) {
        return std::nullopt;
    }
    return snapshot;
}

bool isAppRunning(const ProcessProbe& probe, welmo::Date now) {
    if (readStatus(kAliveAge, now)) {
        return true;
    }
    for (int32_t pid : probe.allPids()) {
        auto r = probe.bsdInfo(pid);
        if (r && r->uid == probe.uid && r->name == "Tovik Welmo") {
            return true;
        }
    }
    return false;
}

} // namespace welmo::WelmoStore
