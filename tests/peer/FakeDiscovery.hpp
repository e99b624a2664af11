/*
 * Stands in for the platform's Bonjour service. Advertising always fails with "unavailable". A
 * browse records its type and hands back a handle whose lifetime alone decides whether the browse
 * still counts as running. A resolve answers with the `address` and `error` held at the moment of
 * the call. The test feeds browses through `announce` and reads `browses`, `browsedType`,
 * `resolved` and `runningBrowses` back.
 */
#pragma once
// Local-network discovery for the peer tests: the test announces what a browse sees and says what a
// resolve answers. Reports come from a thread of the double, never inside the call that started them.

#include "platform/Bonjour.hpp"

#include <mutex>
#include <thread>
#include <vector>

namespace welmo::testing {

class FakeDiscovery final : public platform::Bonjour {
  public:
    // Joins every resolve thread, so each pending `done` has finished before the double is
    // destroyed.
    ~FakeDiscovery() override {
        for (auto& t : threads_) {
            t.join();
        }
    }

    platform::BonjourStart advertise(const std::string&, const std::string&, uint16_t,
                                     const platform::BonjourTxt&,
                                     std::function<void(const std::string&)>) override {
        return {nullptr, "unavailable"};
    }

    platform::BonjourStart browse(const std::string& type,
                                  std::function<void(const std::vector<platform::BonjourResult>&)> changed,
                                  std::function<void(const std::string&)>) override {
        std::lock_guard g(lock_);
        ++browses;
        browsedType = type;
        // Only the returned handle keeps this browse running; the list holds a weak copy, so the
        // caller dropping the handle ends the browse without any call here.
        auto handle = std::make_shared<int>(0);
        browsers_.push_back({handle, std::move(changed)});
        return {handle, ""};
    }

    platform::BonjourStart
    resolve(const platform::BonjourEndpoint& endpoint,
            std::function<void(std::optional<platform::BonjourAddress>, const std::string&)> done) override {
        std::lock_guard g(lock_);
        resolved.push_back(endpoint.name);
        // Copied under the lock, so changing `address` or `error` later does not alter this
        // answer; the thread ignores the returned handle, so the answer comes even if it is
        // dropped.
        auto answer = address;
        auto why = error;
        threads_.emplace_back([done = std::move(done), answer, why] { done(answer, why); });
        return {std::make_shared<int>(0), ""};
    }

    // Every running browse sees `results` as its whole list.
    void announce(const std::vector<platform::BonjourResult>& results) {
        // Callbacks are copied under the lock and called outside it, so a callback that starts a
        // browse or counts running ones does not block on `lock_`.
        std::vector<std::function<void(const std::vector<platform::BonjourResult>&)>> running;
        {
            std::lock_guard g(lock_);
            for (auto& b : browsers_) {
                if (!b.handle.expired()) {
                    running.push_back(b.changed);
                }
            }
        }
        for (auto& changed : running) {
            changed(results);
        }
    }

    int runningBrowses() {
        std::lock_guard g(lock_);
        int n = 0;
        for (auto& b : browsers_) {
            // Entries are never removed: a dropped browse stays listed and counts zero.
            n += b.handle.expired() ? 0 : 1;
        }
        return n;
    }

    static platform::BonjourResult instance(const std::string& name, std::optional<std::string> id) {
        platform::BonjourResult r;
        r.endpoint = {name, "_tovikwelmo._tcp", "local", 1, -1};
        r.txt = platform::BonjourTxt{};
        // Without an id the TXT record still exists but is empty, unlike a result whose `txt` was
        // reset.
        if (id) {
            (*r.txt)["id"] = *id;
        }
        return r;
    }

    // What resolve answers; set before the peer connects.
    std::optional<platform::BonjourAddress> address;
    std::string error = "not found";
    int browses = 0;
    std::string browsedType;
    std::vector<std::string> resolved;

  private:
    struct Browser {
        std::weak_ptr<void> handle;
        std::function<void(const std::vector<platform::BonjourResult>&)> changed;
    };
    std::mutex lock_;
    std::vector<Browser> browsers_;
    std::vector<std::thread> threads_;
};

} // namespace welmo::testing
