/*
 * Keeps all discovery state in one Registry behind a single mutex. Each public call locks it,
 * checks availability, edits the instance, watcher and advertisement lists, and queues callbacks.
 * A worker thread started by the Registry runs those callbacks in order with the lock dropped.
 * Every handle is a heap int whose deleter holds the Registry and calls release. The destructor
 * stops the thread, so callbacks still queued then never run.
 */
#include "platform/fake/FakeBonjour.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <thread>

namespace welmo::platform::fake {

namespace {
const char* const kUnavailable = "unavailable";

// An empty domain counts as "local", so "" and "local" match each other.
bool sameDomain(const std::string& a, const std::string& b) {
    return (a.empty() ? "local" : a) == (b.empty() ? "local" : b);
}
} // namespace

struct FakeBonjour::Registry {
    struct Instance {
        int number = 0;
        BonjourResult result;
        std::optional<BonjourAddress> address;
        int owner = 0; // the advertisement that published it; 0 when injected
    };
    struct Watcher {
        int number = 0;
        std::string type;
        std::function<void(const std::vector<BonjourResult>&)> changed;
        std::function<void(const std::string&)> failed;
    };

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool available = true;
    bool stopping = false;
    int next = 1;
    std::vector<Instance> instances;
    std::vector<Watcher> watchers;
    std::map<int, std::function<void(const std::string&)>> advertisements; // their failure callbacks
    // Handle numbers not yet released; when work queued under a number missing here comes up, it
    // is dropped but still counted as finished.
    std::set<int> live;
    std::deque<std::pair<int, std::function<void()>>> work;
    int busyWith = 0; // the handle whose callback runs now
    size_t queued = 0;
    size_t finished = 0;
    std::thread thread;

    Registry() {
        thread = std::thread([this] { loop(); });
    }

    // Ends the loop even with work left. settle also returns once stopping is set, so it cannot
    // wait forever on work that will not run.
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }

    void loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [&] { return stopping || !work.empty(); });
            if (stopping) {
                return;
            }
            auto [number, callback] = std::move(work.front());
            work.pop_front();
            if (live.contains(number)) {
                busyWith = number;
                // The lock is dropped so the callback can call into the fake, which takes this
                // same mutex.
                lock.unlock();
                callback();
                callback = nullptr; // what it holds goes before the handle counts as free
                lock.lock();
                busyWith = 0;
            }
            ++finished;
            wake.notify_all();
        }
    }

    // Callers hold the lock.
    void queue(int number, std::function<void()> callback) {
        work.emplace_back(number, std::move(callback));
        ++queued;
        wake.notify_all();
    }

    std::vector<BonjourResult> instancesOf(const std::string& type) const {
        std::vector<BonjourResult> out;
        for (const auto& instance : instances) {
            if (instance.result.endpoint.type == type) {
                out.push_back(instance.result);
            }
        }
        return out;
    }

    void notify(const std::string& type) {
        // The list is copied now, so each watcher later sees the instances as they were at this
        // change, even if more changes come before its callback runs.
        auto list = instancesOf(type);
        for (const auto& watcher : watchers) {
            if (watcher.type == type) {
                queue(watcher.number, [changed = watcher.changed, list] { changed(list); });
            }
        }
    }

    void withdrawWhere(const std::function<bool(const Instance&)>& which) {
        std::set<std::string> types;
        std::erase_if(instances, [&](const Instance& instance) {
            bool gone = which(instance);
            if (gone) {
                types.insert(instance.result.endpoint.type);
            }
            return gone;
        });
        // Types are gathered first, so a watcher hears one list per type however many of its
        // instances went.
        for (const auto& type : types) {
            notify(type);
        }
    }

    void failRunning(const std::string& error) {
        // Only advertised instances go; injected ones, with owner 0, stay published.
        withdrawWhere([](const Instance& instance) { return instance.owner != 0; });
        for (const auto& watcher : watchers) {
            queue(watcher.number, [failed = watcher.failed, error] { failed(error); });
        }
        for (const auto& [number, failed] : advertisements) {
            queue(number, [failed = failed, error] { failed(error); });
        }
        // Cleared so nothing more reaches them, yet their numbers stay in live until released.
        // Pending resolves are in neither list and still run.
        watchers.clear();
        advertisements.clear();
    }

    static BonjourHandle handle(const std::shared_ptr<Registry>& registry, int number) {
        // The deleter captures the shared Registry, keeping it alive as long as any handle.
        return BonjourHandle(static_cast<void*>(new int(number)), [registry](void* p) {
            auto* number = static_cast<int*>(p);
            registry->release(*number);
            delete number;
        });
    }

    void release(int number) {
        std::unique_lock lock(mutex);
        // Leaving live first makes the worker drop this handle's callbacks that are still queued.
        live.erase(number);
        advertisements.erase(number);
        std::erase_if(watchers, [&](const Watcher& watcher) { return watcher.number == number; });
        withdrawWhere([&](const Instance& instance) { return instance.owner == number; });
        // From another thread, a callback of this handle that is running now ends first.
        if (std::this_thread::get_id() != thread.get_id()) {
            wake.wait(lock, [&] { return busyWith != number; });
        }
    }
};

FakeBonjour::FakeBonjour() : registry_(std::make_shared<Registry>()) {}

FakeBonjour::~FakeBonjour() {
    registry_->stop();
}

BonjourStart FakeBonjour::advertise(const std::string& name, const std::string& type, uint16_t port,
                                    const BonjourTxt& txt,
                                    std::function<void(const std::string& error)> failed) {
    std::lock_guard lock(registry_->mutex);
    if (!registry_->available) {
        return {nullptr, kUnavailable};
    }
    if (name.empty()) {
        return {nullptr, "Invalid service name"};
    }
    // For example "_http._tcp" passes, while "http._tcp" and "_http._sctp" do not.
    if (!type.starts_with("_") || !(type.ends_with("._tcp") || type.ends_with("._udp"))) {
        return {nullptr, "Invalid service type"};
    }
    // A name this type already has gets the daemon's next alternative.
    std::string chosen = name;
    // Injected instances count too. With "Printer" and "Printer #2" both taken under the type, the
    // loop settles on "Printer #3".
    for (int n = 2;; ++n) {
        bool taken =
            std::any_of(registry_->instances.begin(), registry_->instances.end(), [&](const auto& i) {
                return i.result.endpoint.type == type && i.result.endpoint.name == chosen;
            });
        if (!taken) {
            break;
        }
        chosen = name + " #" + std::to_string(n);
    }
    int number = registry_->next++;
    registry_->live.insert(number);
    registry_->advertisements[number] = std::move(failed);
    // The instance number and the owner are both the handle's number, so releasing the handle
    // withdraws the instance.
    registry_->instances.push_back({number,
                                    {{chosen, type, "local", kInterface, AF_INET}, txt},
                                    BonjourAddress{"127.0.0.1", port},
                                    number});
    registry_->notify(type);
    return {Registry::handle(registry_, number), {}};
}

BonjourStart FakeBonjour::browse(const std::string& type,
                                 std::function<void(const std::vector<BonjourResult>&)> changed,
                                 std::function<void(const std::string& error)> failed) {
    std::lock_guard lock(registry_->mutex);
    if (!registry_->available) {
        return {nullptr, kUnavailable};
    }
    int number = registry_->next++;
    registry_->live.insert(number);
    registry_->watchers.push_back({number, type, std::move(changed), std::move(failed)});
    // A new browse hears the current list only when it is not empty; otherwise it stays silent
    // until an instance appears.
    if (auto list = registry_->instancesOf(type); !list.empty()) {
        registry_->queue(number, [changed = registry_->watchers.back().changed, list] { changed(list); });
    }
    return {Registry::handle(registry_, number), {}};
}

BonjourStart
FakeBonjour::resolve(const BonjourEndpoint& endpoint,
                     std::function<void(std::optional<BonjourAddress>, const std::string& error)> done) {
    std::lock_guard lock(registry_->mutex);
    if (!registry_->available) {
        return {nullptr, kUnavailable};
    }
    std::optional<BonjourAddress> address;
    std::string error = "Timeout reached"; // what the daemon says of an instance that never answers
    // Only the first instance matching name, type and domain is used. No match, or an injected
    // instance without an address, keeps the timeout error. The answer is fixed now and delivered
    // later.
    for (const auto& instance : registry_->instances) {
        const auto& e = instance.result.endpoint;
        if (e.name == endpoint.name && e.type == endpoint.type && sameDomain(e.domain, endpoint.domain)) {
            address = instance.address;
            if (address) {
                error.clear();
            }
            break;
        }
    }
    int number = registry_->next++;
    registry_->live.insert(number);
    registry_->queue(number, [done = std::move(done), address, error] { done(address, error); });
    return {Registry::handle(registry_, number), {}};
}

// Takes its number from the same counter as handles and skips the availability check. With owner
// 0, only withdraw or setAvailable(false) removes it.
int FakeBonjour::inject(const BonjourResult& result, std::optional<BonjourAddress> address) {
    std::lock_guard lock(registry_->mutex);
    int number = registry_->next++;
    registry_->instances.push_back({number, result, std::move(address), 0});
    registry_->notify(result.endpoint.type);
    return number;
}

void FakeBonjour::withdraw(int instance) {
    std::lock_guard lock(registry_->mutex);
    // An unknown number removes nothing and notifies no one.
    registry_->withdrawWhere([&](const auto& i) { return i.number == instance; });
}

void FakeBonjour::setAvailable(bool available) {
    std::lock_guard lock(registry_->mutex);
    // Only the change from available to unavailable acts: injected instances go too, before
    // failRunning queues the failures. Repeating false changes nothing.
    if (registry_->available && !available) {
        registry_->withdrawWhere([](const auto&) { return true; });
        registry_->failRunning(kUnavailable);
    }
    registry_->available = available;
}

void FakeBonjour::failAll(const std::string& error) {
    std::lock_guard lock(registry_->mutex);
    // Does not check availability and leaves injected instances published.
    registry_->failRunning(error);
}

std::vector<BonjourResult> FakeBonjour::published() const {
    std::lock_guard lock(registry_->mutex);
    std::vector<BonjourResult> out;
    for (const auto& instance : registry_->instances) {
        // Includes injected instances; erase_if keeps the rest in publication order.
        out.push_back(instance.result);
    }
    return out;
}

size_t FakeBonjour::runningHandles() const {
    std::lock_guard lock(registry_->mutex);
    return registry_->live.size();
}

void FakeBonjour::settle() {
    std::unique_lock lock(registry_->mutex);
    // Waits only for callbacks queued before this point. With queued 5 and finished 3, it returns
    // once two more are done; one thread runs the queue in order, so those are the first five.
    size_t target = registry_->queued;
    registry_->wake.wait(lock, [&] { return registry_->finished >= target || registry_->stopping; });
}

} // namespace welmo::platform::fake
