/*
 * Encodes the start switches a later start was given as a JSON request for the running instance,
 * and decodes such a request back into switches. Both directions go through one table of kind and
 * wire name: on writing, a kind missing from the table is dropped; on reading, an unknown name
 * refuses the whole request. The request is an object whose "show" array holds {"switch", "value"}
 * pairs, and an empty array stands for no switches.
 */
#include "Tovik_Welmo/shell/model/InstanceRequest.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace welmo {

namespace {

using Kind = StartSwitches::Deferred::Kind;

constexpr std::pair<Kind, const char*> kNames[] = {
    {Kind::newTerminal, "new-terminal"},
    {Kind::addMac, "add-mac"},
    {Kind::myMacs, "my-macs"},
    {Kind::attachTerminal, "attach-terminal"},
};
// Ties the table to the limit: parsing refuses more items than the limit, so a kind added without
// raising it would make a request carrying every kind unreadable.
static_assert(std::size(kNames) == kInstanceSwitchLimit);

} // namespace

std::string instanceRequest(const std::vector<StartSwitches::Deferred>& deferred) {
    auto list = nlohmann::json::array();
    for (const auto& action : deferred) {
        for (const auto& [kind, name] : kNames) {
            // Output follows the order of `deferred`; a deferred switch's delay is not sent.
            if (kind == action.kind) {
                list.push_back({{"switch", name}, {"value", action.value}});
            }
        }
    }
    // Values come from the command line: bytes that are not UTF-8 are replaced rather than refused.
    return nlohmann::json{{"show", list}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::vector<StartSwitches::Deferred>> parseInstanceRequest(std::string_view text) {
    if (text.size() > platform::kInstanceRequestLimit) {
        return std::nullopt;
    }
    // With exceptions off, malformed text yields a discarded value, which is no object and fails
    // the next check.
    auto json = nlohmann::json::parse(text, nullptr, false);
    // The count is checked before any item, so five entries are refused even when each is well
    // formed.
    if (!json.is_object() || !json.contains("show") || !json["show"].is_array() ||
        json["show"].size() > kInstanceSwitchLimit) {
        return std::nullopt;
    }
    std::vector<StartSwitches::Deferred> deferred;
    for (const auto& item : json["show"]) {
        if (!item.is_object() || !item.contains("switch") || !item["switch"].is_string() ||
            !item.contains("value") || !item["value"].is_string()) {
            return std::nullopt;
        }
        const auto name = item["switch"].get<std::string>();
        auto found = std::find_if(std::begin(kNames), std::end(kNames),
                                  [&](const auto& entry) { return name == entry.second; });
        // A start takes each switch once: a repeat is no request a start makes.
        if (found == std::end(kNames) || std::any_of(deferred.begin(), deferred.end(),
                                                     [&](const auto& d) { return d.kind == found->first; })) {
            return std::nullopt;
        }
        // Every decoded switch gets a zero delay, whatever the sender's was.
        deferred.push_back({found->first, item["value"].get<std::string>(), std::chrono::milliseconds(0)});
    }
    return deferred;
}

} // namespace welmo
