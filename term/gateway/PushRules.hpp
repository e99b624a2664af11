#pragma once
// When the session host may notify the registered phones about load and disk space, and the texts
// of the load, disk and command notifications in Russian and English. The rules send nothing: the
// host hands each builder they give to PushNotifier::send with the message's kind.

#include "term/gateway/PushNotifier.hpp"
#include "term/host/TermHost.hpp"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace welmo {

class PushRules {
  public:
    using MessageBuilder = PushNotifier::MessageBuilder;

    // A shell command that ended in one of the host's sessions.
    using CommandFinished = TermHost::CommandFinished;

    static constexpr std::chrono::seconds loadInterval{1800};
    static constexpr std::chrono::seconds diskInterval{21600};
    static constexpr std::chrono::seconds overloadedFor{300};
    static constexpr size_t commandLimit = 80;

    // A builder when the level ("ok", "busy", "overloaded", "critical") calls for a load push: at
    // once for "critical", after 300 s without a break for "overloaded", at most once per 30 min.
    // `detail` and `detailRu` are the bodies to show; fixed texts stand in for absent ones.
    std::optional<MessageBuilder> loadMessage(std::string_view level, std::optional<std::string> detail,
                                              std::optional<std::string> detailRu);
    // A builder when less than the threshold is free, at most once per 6 hours.
    std::optional<MessageBuilder> diskMessage(double freeGB, double thresholdGB);
    // Always a builder: the command (cut to 80 characters, else the session's title), how long it
    // ran and how it ended.
    static MessageBuilder commandMessage(const CommandFinished& finished);

    // The rules' clock; the system clock unless a test sets another.
    std::function<welmo::Date()> now = [] { return welmo::Clock::now(); };

  private:
    // Whether a push of the key may go out now; records `at` when it may. Called with lock_ held.
    bool allow(const std::string& key, welmo::Date at, std::chrono::seconds interval);

    std::map<std::string, welmo::Date> lastSent_;
    std::optional<welmo::Date> overloadedSince_;
    std::mutex lock_;
};

} // namespace welmo
