/*
 * Keeps push registrations in push.json and posts sealed notifications through a replaceable
 * transport. Every edit goes through change, which takes the folder lock, reloads the file,
 * applies the edit and writes the whole list back. send picks the paired registrations, seals a
 * message for each phone in its language and hands every request to the transport at once. A
 * shared Group counts the outstanding requests and calls the completion once, after the last
 * answer. The HTTP requests and the completion both run on the workers thread group.
 */
#include "term/gateway/PushNotifier.hpp"

#include "RemoteCore/PushBox.hpp"
#include "RemoteCore/RelayPost.hpp"
#include "RemoteCore/WelmoRelayURL.hpp"
#include "core/common/Base64.hpp"
#include "core/common/Fields.hpp"
#include "core/common/Json.hpp"
#include "core/common/Log.hpp"
#include "core/common/ThreadGroup.hpp"
#include "term/gateway/RemoteIdentity.hpp"

#include <algorithm>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace welmo::PushNotifier {

WELMO_FIELDS(Entry, WELMO_FIELD(device), WELMO_FIELD(registration), WELMO_FIELD(updated))

namespace {

const char* kPush = "push.json";
const char* kPushLock = "push.lock";
// 4 << 20 = 4,194,304 bytes, the limit passed to readFile for push.json.
constexpr size_t kPushLimit = size_t(4) << 20;

// The requests of the HTTP transport and the completions of sends; at exit the running ones are
// asked to stop and joined, so none runs on into the process's teardown.
ThreadGroup& workers() {
    // The group is built on first use, so it exists before any transport or completion starts a
    // thread on it.
    static ThreadGroup w;
    return w;
}

void httpTransport(const Request& request, std::function<void(Answer)> done) {
    // Each request gets a thread of its own, and the stop token is passed on to relayPost.
    workers().start([request, done = std::move(done)](std::stop_token stop) {
        // Any other method completes with no status, which send logs as a push that was not taken.
        if (request.method != "POST") {
            done({std::nullopt, "only POST is sent"});
            return;
        }
        auto answer = relayPost({request.url, request.headers, request.body, request.timeout}, stop);
        done({answer.status, answer.failure});
    });
}

// Never the token, the key or the payload: the kind, the phone's short id and what went wrong.
void logUntaken(const std::string& kind, const std::string& device, const Answer& answer) {
    // The first 8 characters of the id, or the whole id when it is shorter.
    std::string phone = device.substr(0, 8);
    if (answer.status == 410) {
        log::warning("remote access: push \"" + kind + "\" to " + phone +
                     ": the phone's token is gone (HTTP 410); its registration is removed");
    } else if (answer.status) {
        log::warning("remote access: push \"" + kind + "\" to " + phone + " not taken: HTTP " +
                     std::to_string(*answer.status));
    } else {
        log::warning("remote access: push \"" + kind + "\" to " + phone +
                     " failed: " + (answer.failure.empty() ? "no answer" : answer.failure));
    }
}

// The mutex guards gTransport, which setTransport may replace while a send reads it on another
// thread.
std::mutex gTransportMutex;
Transport gTransport = httpTransport;

void writeEntries(const std::vector<Entry>& entries) {
    if (auto text = welmo::json::encode(entries)) {
        RemoteIdentity::writeFile(kPush, *text);
    }
}

// Reads, changes and writes push.json under the lock, or changes nothing when it cannot be held.
void change(const std::function<void(std::vector<Entry>&)>& edit) {
    // When the lock cannot be held, the edit is dropped and the file stays as it was.
    RemoteIdentity::FolderLock lock(kPushLock);
    if (!lock.held()) {
        return;
    }
    // loadEntries gives an empty list for a missing or undecodable file, so the edit then writes
    // the file anew from that empty list.
    auto entries = loadEntries();
    edit(entries);
    writeEntries(entries);
}

std::optional<std::string> requestBody(const RemotePushRegistration& registration, const std::string& sealed,
                                       const std::string& kind) {
    welmo::json::Value body = welmo::json::Value::object();
    body["device"] = registration.token;
    body["environment"] = registration.environment;
    body["payload"] = sealed;
    body["kind"] = kind;
    // Commands never replace one another on the phone; load and disk notices do.
    if (kind != "command") {
        body["collapse"] = kind;
    }
    // A write that throws yields nullopt, and send stores that as the request's body as it is.
    try {
        return welmo::json::write(body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The requests of one send still out, and how many of them the relay answered with 200.
struct Group {
    std::mutex mutex;
    // Starting at 1 keeps an answer that arrives while send is still handing out requests from
    // bringing pending to 0 early. send's final leave(false) drops this share.
    int pending = 1; // the send's own share until every request has been handed out
    int sent = 0;
    std::function<void(int)> completion;

    // Each answer calls leave once, counted when the status was 200. Example: with two targets
    // both answered 200, pending goes 1, 2, 3, and the three leaves bring it to 0 whichever comes
    // last; the completion then gets 2. The completion is moved out under the lock and run on a
    // worker thread, so it runs once and never under the mutex.
    void leave(bool counted) {
        std::function<void(int)> finish;
        int n = 0;
        {
            std::lock_guard lock(mutex);
            sent += counted ? 1 : 0;
            // Without a completion the group simply ends at zero.
            if (--pending > 0 || !completion) {
                return;
            }
            finish = std::move(completion);
            n = sent;
        }
        workers().start([finish = std::move(finish), n](std::stop_token) { finish(n); });
    }
};

} // namespace

// A copy is returned so the lock is not held while posting.
Transport transport() {
    std::lock_guard lock(gTransportMutex);
    return gTransport;
}

void setTransport(Transport t) {
    std::lock_guard lock(gTransportMutex);
    // An empty transport restores the HTTP one, so gTransport is never empty.
    gTransport = t ? std::move(t) : httpTransport;
}

std::vector<Entry> loadEntries() {
    auto bytes = RemoteIdentity::readFile(kPush, kPushLimit);
    if (!bytes) {
        return {};
    }
    // A file that does not decode as a list of entries reads as empty.
    return welmo::json::decode<std::vector<Entry>>(*bytes).value_or(std::vector<Entry>{});
}

void saveEntries(const std::vector<Entry>& entries) {
    change([&](std::vector<Entry>& stored) { stored = entries; });
}

void remove(const std::string& device) {
    change([&](std::vector<Entry>& entries) {
        std::erase_if(entries, [&](const Entry& e) { return e.device == device; });
    });
}

void registerDevice(const RemotePushRegistration& registration, const std::string& device) {
    change([&](std::vector<Entry>& entries) {
        // Every earlier entry for the device is erased first, so a device has at most one entry
        // and the new one comes last.
        std::erase_if(entries, [&](const Entry& e) { return e.device == device; });
        if (!registration.token.empty()) {
            entries.push_back({device, registration, RemoteIdentity::now()});
        }
    });
}

std::vector<std::pair<std::string, RemotePushRegistration>> registrations() {
    // Entries of devices that are no longer paired are skipped here but stay in the file.
    std::set<std::string> paired;
    for (const auto& device : RemoteIdentity::devices()) {
        paired.insert(device.id());
    }
    std::vector<std::pair<std::string, RemotePushRegistration>> out;
    for (auto& entry : loadEntries()) {
        if (paired.count(entry.device) != 0) {
            out.emplace_back(std::move(entry.device), std::move(entry.registration));
        }
    }
    return out;
}

void send(std::string kind, Filter filter, MessageBuilder message, std::function<void(int)> completion) {
    std::vector<std::pair<std::string, RemotePushRegistration>> targets;
    // Without a relay host the token would go nowhere it should: no targets.
    if (RemoteIdentity::isEnabled() && WelmoRelayURL::configured()) {
        for (auto& target : registrations()) {
            if (!filter || filter(target.second)) {
                targets.push_back(std::move(target));
            }
        }
    }
    if (targets.empty()) {
        if (completion) {
            completion(0);
        }
        return;
    }
    auto group = std::make_shared<Group>();
    group->completion = std::move(completion);
    // One copy serves the whole send, so a setTransport during the loop does not split the
    // requests between two transports.
    const Transport post = transport();
    for (const auto& [device, registration] : targets) {
        // A registration whose key does not decode, or whose seal fails, is skipped before pending
        // grows, so it counts neither as pending nor as sent.
        auto key = welmo::base64Decoded(registration.key);
        if (!key) {
            continue;
        }
        // A language starting with "ru", such as "ru-RU", asks for the Russian texts; any other
        // gets the English ones.
        auto sealed = PushBox::seal(message(registration.language.starts_with("ru")), *key);
        if (!sealed) {
            continue;
        }
        Request request;
        request.url = pushURL(RemoteIdentity::macID()).text();
        request.headers = {{"Authorization", "Bearer " + RemoteIdentity::relayToken()},
                           {"Content-Type", "application/json"}};
        request.body = requestBody(registration, *sealed, kind);
        {
            std::lock_guard lock(group->mutex);
            // pending is raised before post, so a transport answering at once on this thread
            // cannot bring it to 0 while requests remain.
            ++group->pending;
        }
        post(request, [group, device = device, kind](const Answer& answer) {
            if (answer.status == 410) {
                // A 410 forgets the registration through its own locked change, while the other
                // statuses leave the file untouched.
                remove(device);
            }
            if (answer.status != 200) {
                logUntaken(kind, device, answer);
            }
            group->leave(answer.status == 200);
        });
    }
    // This drops the send's own share; when every answer already came, this leave runs the
    // completion.
    group->leave(false);
}

} // namespace welmo::PushNotifier
