/*
 * Files requests as one JSON file per id in each mailbox's pending and done folders, with one set
 * of templates serving the quit, cleanup, uninstall and scan mailboxes. Submitting writes into
 * pending, listing reads pending back oldest first, answering writes into done before removing the
 * pending copy, and a look-up tries done, then pending. Every entry point checks the id's form
 * first, so no file name is built from any other string. The scan mailbox differs: its answer is
 * raw text, and its look-ups are split into one for the answer and one for the pending request.
 */
#include "core/store/Mailboxes.hpp"

#include "core/common/Fields.hpp"
#include "core/common/Uuid.hpp"
#include "core/monitor/CommandLineText.hpp"
#include "core/store/StoreJson.hpp"
#include "platform/Files.hpp"

#include <algorithm>

namespace welmo {

// Only the id and the creation time are chosen here; status, quit, kept and answeredAt keep their
// member defaults, so the suggestion starts pending.
QuitSuggestion QuitSuggestion::make(std::string source, std::string reason, std::vector<Item> items) {
    QuitSuggestion s;
    s.id = welmo::uuidString();
    s.created = welmo::wholeSeconds(welmo::Clock::now());
    s.source = std::move(source);
    s.reason = std::move(reason);
    s.items = std::move(items);
    return s;
}

WELMO_FIELDS(QuitSuggestion::Item, WELMO_FIELD(name), WELMO_FIELD(bundlePath), WELMO_FIELD(bundleID),
             WELMO_FIELD(mainPid), WELMO_FIELD(cpuPercent), WELMO_FIELD(memoryBytes))

WELMO_FIELDS(QuitSuggestion, WELMO_FIELD(id), WELMO_FIELD(created), WELMO_FIELD(source), WELMO_FIELD(reason),
             WELMO_FIELD(items), WELMO_FIELD(status), WELMO_FIELD(quit), WELMO_FIELD(kept),
             WELMO_FIELD(answeredAt))

namespace WelmoStore {

// Aggregate order: id, created, then the two optional paths.
ScanRequest ScanRequest::make(std::optional<std::string> volumePath, std::optional<std::string> path) {
    return {welmo::uuidString(), welmo::wholeSeconds(welmo::Clock::now()), std::move(volumePath),
            std::move(path)};
}

WELMO_FIELDS(ScanRequest, WELMO_FIELD(id), WELMO_FIELD(created), WELMO_FIELD(volumePath), WELMO_FIELD(path))

namespace {

constexpr std::string_view kExtension = ".json";

// Every caller checks the id's form before this, so the name holds only hexadecimal digits and
// dashes and cannot climb out of the folder.
std::string fileOf(const std::string& folder, std::string_view id) {
    return platform::joinPath(folder, std::string(id) + std::string(kExtension));
}

// The name must be strictly longer than the extension, so an entry named just ".json" is skipped.
bool hasJsonExtension(std::string_view name) {
    return name.size() > kExtension.size() && name.ends_with(kExtension);
}

// False on an id of another form before anything is encoded, and also when encoding or the write
// fails.
template <class R> bool submit(Mailbox m, const R& r) {
    if (!isRequestId(r.id)) {
        return false;
    }
    auto bytes = encode(r);
    return bytes && writeBytes(fileOf(pendingDirectory(m), r.id), *bytes);
}

// An unlistable folder gives an empty list. The form check applies to the decoded id; the file
// name is not compared with it here, unlike in lookUp.
template <class R> std::vector<R> pending(Mailbox m) {
    std::vector<R> out;
    const std::string folder = pendingDirectory(m);
    auto names = platform::folderEntries(folder);
    if (!names) {
        return out;
    }
    for (const auto& name : *names) {
        if (!hasJsonExtension(name)) {
            continue;
        }
        auto r = load<R>(platform::joinPath(folder, name));
        if (r && isRequestId(r->id)) {
            out.push_back(std::move(*r));
        }
    }
    // A stable sort keeps the folder listing's order among requests with equal created times.
    std::stable_sort(out.begin(), out.end(), [](const R& a, const R& b) { return a.created < b.created; });
    return out;
}

// The answer goes first, so a look-up meanwhile finds the request pending, then answered.
bool answerWith(Mailbox m, std::string_view id, std::string_view bytes) {
    if (!isRequestId(id)) {
        return false;
    }
    // The result reflects only the answer's write; removing the pending file is attempted either
    // way.
    bool written = writeBytes(fileOf(doneDirectory(m), id), bytes);
    platform::removePath(fileOf(pendingDirectory(m), id));
    return written;
}

// Encodes the settled record and files it through answerWith; a bad id or a failed encoding
// returns false with neither folder touched.
template <class R> bool answer(Mailbox m, const R& r) {
    if (!isRequestId(r.id)) {
        return false;
    }
    auto bytes = encode(r);
    if (!bytes) {
        return false;
    }
    return answerWith(m, r.id, *bytes);
}

template <class R> std::optional<R> lookUp(Mailbox m, std::string_view id) {
    if (!isRequestId(id)) {
        return std::nullopt;
    }
    // Trying done first means a request that is answered is seen as answered even while a pending
    // copy still remains.
    for (const auto& folder : {doneDirectory(m), pendingDirectory(m)}) {
        auto r = load<R>(fileOf(folder, id));
        // A record filed under this name with another id belongs to that id.
        if (r && r->id == id) {
            return r;
        }
    }
    return std::nullopt;
}

// Takes the record by value, so the caller's copy keeps its own status and answer time.
template <class R> bool expire(Mailbox m, R r) {
    r.status = "expired";
    r.answeredAt.reset();
    return answer(m, r);
}

} // namespace

// Mailbox::scans breaks out to the return below, which also covers any value outside the four
// enumerators.
std::string_view folderName(Mailbox m) {
    switch (m) {
    case Mailbox::suggestions:
        return "suggestions";
    case Mailbox::cleanups:
        return "cleanups";
    case Mailbox::uninstalls:
        return "uninstalls";
    case Mailbox::scans:
        break;
    }
    return "scans";
}

std::string pendingDirectory(Mailbox m) {
    return path(std::string(folderName(m)) + "/pending");
}

std::string doneDirectory(Mailbox m) {
    return path(std::string(folderName(m)) + "/done");
}

std::string suggestionsPendingDirectory() {
    return pendingDirectory(Mailbox::suggestions);
}

std::string suggestionsDoneDirectory() {
    return doneDirectory(Mailbox::suggestions);
}

// Positions 8, 13, 18 and 23 must be dashes, and every other character must be 0-9 or A-F, so
// lower-case a-f fails.
bool isRequestId(std::string_view id) {
    if (id.size() != 36) {
        return false;
    }
    for (size_t i = 0; i < id.size(); ++i) {
        char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// The comparison is strict: a request exactly lifetime seconds old has not expired, so one created
// 900 s before now under kRequestLifetime is still live.
bool hasExpired(welmo::Date created, welmo::Date now, double lifetime) {
    return welmo::secondsBetween(created, now) > lifetime;
}

bool submitQuitSuggestion(const QuitSuggestion& s) {
    return submit(Mailbox::suggestions, s);
}
std::vector<QuitSuggestion> pendingQuitSuggestions() {
    return pending<QuitSuggestion>(Mailbox::suggestions);
}
bool answerQuitSuggestion(const QuitSuggestion& s) {
    return answer(Mailbox::suggestions, s);
}
std::optional<QuitSuggestion> quitSuggestion(std::string_view id) {
    return lookUp<QuitSuggestion>(Mailbox::suggestions, id);
}

bool submitCleanupSuggestion(const CleanupSuggestion& s) {
    return submit(Mailbox::cleanups, s);
}
std::vector<CleanupSuggestion> pendingCleanupSuggestions() {
    return pending<CleanupSuggestion>(Mailbox::cleanups);
}
bool answerCleanupSuggestion(const CleanupSuggestion& s) {
    return answer(Mailbox::cleanups, s);
}
std::optional<CleanupSuggestion> cleanupSuggestion(std::string_view id) {
    return lookUp<CleanupSuggestion>(Mailbox::cleanups, id);
}

bool submitUninstallSuggestion(const UninstallSuggestion& s) {
    return submit(Mailbox::uninstalls, s);
}
std::vector<UninstallSuggestion> pendingUninstallSuggestions() {
    return pending<UninstallSuggestion>(Mailbox::uninstalls);
}
bool answerUninstallSuggestion(const UninstallSuggestion& s) {
    return answer(Mailbox::uninstalls, s);
}
std::optional<UninstallSuggestion> uninstallSuggestion(std::string_view id) {
    return lookUp<UninstallSuggestion>(Mailbox::uninstalls, id);
}

bool submitScanRequest(const ScanRequest& r) {
    return submit(Mailbox::scans, r);
}
std::vector<ScanRequest> pendingScanRequests() {
    return pending<ScanRequest>(Mailbox::scans);
}
bool answerScanRequest(std::string_view id, std::string_view text) {
    return answerWith(Mailbox::scans, id, text);
}
// Only the done folder is read; the answer is opaque text, so no id inside it is compared, unlike
// in lookUp.
std::optional<std::string> scanAnswer(std::string_view id) {
    if (!isRequestId(id)) {
        return std::nullopt;
    }
    auto bytes = readBytes(fileOf(doneDirectory(Mailbox::scans), id));
    if (!bytes) {
        return std::nullopt;
    }
    return welmo::repairUTF8(*bytes);
}
std::optional<ScanRequest> pendingScanRequest(std::string_view id) {
    if (!isRequestId(id)) {
        return std::nullopt;
    }
    // The decoded id must equal the one asked for, as in lookUp, or nothing is returned.
    auto r = load<ScanRequest>(fileOf(pendingDirectory(Mailbox::scans), id));
    return r && r->id == id ? r : std::nullopt;
}

// Returns the first path, in mailbox order and done before pending, where fileStamp finds an
// entry, whether or not that entry reads. It means "unreadable" only when asked after a look-up
// for the same id has failed.
std::optional<std::string> unreadableRequestFile(std::string_view id) {
    if (!isRequestId(id)) {
        return std::nullopt;
    }
    for (Mailbox m : {Mailbox::suggestions, Mailbox::cleanups, Mailbox::uninstalls, Mailbox::scans}) {
        for (const auto& folder : {doneDirectory(m), pendingDirectory(m)}) {
            std::string file = fileOf(folder, id);
            if (platform::fileStamp(file)) {
                return file;
            }
        }
    }
    return std::nullopt;
}

bool expireQuitSuggestion(QuitSuggestion s) {
    return expire(Mailbox::suggestions, std::move(s));
}
bool expireCleanupSuggestion(CleanupSuggestion s) {
    return expire(Mailbox::cleanups, std::move(s));
}
bool expireUninstallSuggestion(UninstallSuggestion s) {
    return expire(Mailbox::uninstalls, std::move(s));
}
// Expiry is an ordinary answer holding kExpiredScanAnswer, so scanAnswer afterwards returns that
// error text.
bool expireScanRequest(std::string_view id) {
    return answerScanRequest(id, kExpiredScanAnswer);
}

} // namespace WelmoStore

} // namespace welmo
