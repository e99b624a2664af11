/*
 * Keeps a record of the taken fans in a JSON file next to the socket, as an object whose "fans"
 * list holds each fan's files and found values. The constructor loads that record. `take` appends
 * a fan and saves, undoing the append if the save fails. `handBack` restores a fan's found speed
 * and mode and drops it from the record only once its mode is written back.
 */
#include "TakenFans.hpp"

#include "HwmonFiles.hpp"
#include "core/common/Fields.hpp"
#include "core/common/Json.hpp"
#include "platform/Files.hpp"

#include <algorithm>
#include <cstdio>

namespace welmo::fanhelper {

namespace {

// The state file's whole form: an object, so that it can grow.
struct TakenFansDocument {
    std::vector<TakenFan> fans;
};
WELMO_RECORD(TakenFansDocument);

// A record larger than 1 MiB is not read.
constexpr size_t kFileLimit = 1 << 20;

} // namespace

WELMO_FIELDS(TakenFan, WELMO_FIELD(fan), WELMO_FIELD(root), WELMO_FIELD(mode), WELMO_FIELD(modeFound),
             WELMO_FIELD(speed), WELMO_FIELD(speedFound), WELMO_FIELD(fullSpeed))

namespace {
WELMO_FIELDS(TakenFansDocument, WELMO_FIELD(fans))
} // namespace

std::string takenFansFile(const std::string& socketPath) {
    auto slash = socketPath.rfind('/');
    // Worked examples: "/run/h/fan.sock" gives "/run/h", "/fan.sock" gives "/" and "fan.sock"
    // gives ".".
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : socketPath.substr(0, slash);
    return platform::joinPath(folder, "taken-fans.json");
}

TakenFans::TakenFans(std::string path, std::function<void(const std::string&)> log)
    : path_(std::move(path)), log_(log ? std::move(log) : [](const std::string&) {}) {
    if (!platform::pathExists(path_)) {
        return;
    }
    auto text = platform::readRegularFile(path_, kFileLimit);
    auto document = text ? json::decode<TakenFansDocument>(*text) : std::nullopt;
    if (!document) {
        // An unreadable or undecodable record is moved aside, and the helper starts with no fans
        // taken.
        std::string aside = path_ + ".bad";
        std::rename(path_.c_str(), aside.c_str());
        log_("the record of taken fans is damaged, kept as " + aside + ": its fans cannot be handed back");
        return;
    }
    fans_ = std::move(document->fans);
}

const TakenFan* TakenFans::find(int64_t fan) const {
    auto it = std::find_if(fans_.begin(), fans_.end(), [fan](const TakenFan& f) { return f.fan == fan; });
    return it == fans_.end() ? nullptr : &*it;
}

bool TakenFans::save() {
    auto text = json::encode(TakenFansDocument{fans_});
    return text && platform::writeFileAtomically(path_, *text, 0600);
}

bool TakenFans::take(TakenFan fan) {
    if (find(fan.fan)) {
        return true;
    }
    fans_.push_back(std::move(fan));
    // If the save fails, the fan is removed again so the list and the file agree, and the caller
    // writes no mode.
    if (!save()) {
        fans_.pop_back();
        log_("cannot write " + path_ + ": fan " + std::to_string(fan.fan) + " is not taken");
        return false;
    }
    return true;
}

bool TakenFans::handBack(int64_t fan) {
    auto it = std::find_if(fans_.begin(), fans_.end(), [fan](const TakenFan& f) { return f.fan == fan; });
    if (it == fans_.end()) {
        return true;
    }
    const TakenFan& f = *it;
    // The found speed is restored only when the fan was found in mode "1", where that speed was in
    // effect.
    if (f.modeFound == "1" && f.speedFound) {
        hwmonfiles::write(f.root, f.speed, *f.speedFound);
    }
    if (!hwmonfiles::write(f.root, f.mode, f.modeFound)) {
        // A fan whose mode will not go back is driven at full speed and kept in the record, to be
        // tried again.
        if (f.fullSpeed) {
            hwmonfiles::write(f.root, f.speed, *f.fullSpeed);
        }
        log_("fan " + std::to_string(fan) + " does not go back (" + f.mode + "): full speed until it does");
        return false;
    }
    log_("fan " + std::to_string(fan) + " back as found: " + f.mode + " = " + f.modeFound);
    fans_.erase(it);
    // A record that cannot be rewritten only makes a later hand-back write the same values again.
    save();
    return true;
}

bool TakenFans::handBackAll() {
    // The ids are copied first, because handBack erases from `fans_`.
    std::vector<int64_t> ids;
    for (const auto& f : fans_) {
        ids.push_back(f.fan);
    }
    bool all = true;
    for (int64_t fan : ids) {
        // handBack comes first in the expression so every fan is tried, even after one fails.
        all = handBack(fan) && all;
    }
    return all;
}

} // namespace welmo::fanhelper
