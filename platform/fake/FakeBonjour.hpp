#pragma once
// Service discovery in memory: one registry that advertisements publish into, that browses watch
// and that resolves look up, so a test can advertise with one side and find it with the other.
// Callbacks run on the fake's own thread, like the daemon's, never inside the starting call.

#include "platform/Bonjour.hpp"

namespace welmo::platform::fake {

class FakeBonjour final : public Bonjour {
  public:
    // What a browse reports of an advertisement: the loopback interface, IPv4, domain "local".
    static constexpr int kInterface = 1;

    FakeBonjour();
    ~FakeBonjour() override;

    BonjourStart advertise(const std::string& name, const std::string& type, uint16_t port,
                           const BonjourTxt& txt,
                           std::function<void(const std::string& error)> failed) override;
    BonjourStart browse(const std::string& type,
                        std::function<void(const std::vector<BonjourResult>&)> changed,
                        std::function<void(const std::string& error)> failed) override;
    BonjourStart
    resolve(const BonjourEndpoint& endpoint,
            std::function<void(std::optional<BonjourAddress>, const std::string& error)> done) override;

    // An instance no advertisement made (a TXT without "id", another machine's id, no TXT at
    // all); resolving it gives `address`, or fails when there is none. Gives its number.
    int inject(const BonjourResult& result, std::optional<BonjourAddress> address = std::nullopt);
    void withdraw(int instance);

    // The daemon goes (false): every running handle hears "unavailable", every instance
    // disappears and every new call fails with "unavailable"; true lets calls start again.
    void setAvailable(bool available);
    // Every running advertisement and browse ends with `error`; the daemon itself stays.
    void failAll(const std::string& error);

    // What is published now, in order of publication (an advertisement's name after renaming).
    std::vector<BonjourResult> published() const;
    // Handles not yet given up.
    size_t runningHandles() const;
    // Returns once every callback queued so far has run.
    void settle();

  private:
    // Shared with the handles, so one that outlives the fake still lets go safely.
    struct Registry;
    std::shared_ptr<Registry> registry_;
};

} // namespace welmo::platform::fake
