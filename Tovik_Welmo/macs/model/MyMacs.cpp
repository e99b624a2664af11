#include "Tovik_Welmo/macs/model/MyMacs.hpp"

#include "core/common/Json.hpp"
#include "core/common/Trim.hpp"
#include "term/gateway/RemoteIdentity.hpp"

#include <algorithm>
#include <cstdlib>

namespace welmo {

namespace {

bool selfPeerAllowed() {
    const char* value = std::getenv(MyMacs::selfPeerSetting);
    return value && std::string_view(value) == "1";
}

} // namespace

const char* MyMacs::text(AddFailure failure) {
    switch (failure) {
    case AddFailure::notPairingLink:
        return "Это не ссылка Tovik Welmo для связи.";
    case AddFailure::ownLink:
        return "Это ссылка этого же компьютера.";
    }
    return "";
}

MyMacs::MyMacs(Settings& settings, MacPeer::Context context)
    : settings_(settings), context_(std::move(context)) {
    auto stored = settings_.text(settingsKey);
    if (!stored) {
        return;
    }
    auto records = json::decode<std::vector<MacPeer::Paired>>(*stored);
    if (!records) {
        return;
    }
    for (auto& paired : *records) {
        peers_.push_back(makePeer(std::move(paired), std::nullopt));
    }
}

MyMacs::~MyMacs() {
    // A view may still hold a peer; its renames no longer reach this list.
    for (auto& peer : peers_) {
        peer->renamed = [](const MacPeer::Paired&) {};
    }
}

std::shared_ptr<MacPeer> MyMacs::makePeer(MacPeer::Paired paired, std::optional<std::string> pendingCode) {
    auto peer = MacPeer::make(context_, std::move(paired), std::move(pendingCode),
                              RemoteIdentity::viewerKey(), RemoteIdentity::macName());
    peer->renamed = [this](const MacPeer::Paired&) { save(); };
    return peer;
}

std::variant<std::shared_ptr<MacPeer>, MyMacs::AddFailure> MyMacs::add(std::string_view linkText) {
    auto url = Url::parse(trimmedSpace(linkText));
    if (!url) {
        return AddFailure::notPairingLink;
    }
    auto info = PairingInfo::parse(*url);
    // No Mac has an empty id, nor one of the words the window selects its own pages with: such a
    // Mac could never be chosen, or would show this Mac's page under its name.
    if (!info || info->macID.empty() || info->macID == "all" || info->macID == "this") {
        return AddFailure::notPairingLink;
    }
    if (info->macID == RemoteIdentity::macID() && !selfPeerAllowed()) {
        return AddFailure::ownLink;
    }
    auto same = [&](const std::shared_ptr<MacPeer>& p) { return p->id() == info->macID; };
    if (auto old = std::find_if(peers_.begin(), peers_.end(), same); old != peers_.end()) {
        forget(**old);
    }
    std::erase_if(peers_, same);
    auto peer = makePeer(MacPeer::Paired{info->macID, info->macName, info->key}, info->code);
    peers_.push_back(peer);
    save();
    changed();
    if (watching_ >= 1) {
        peer->connect();
    }
    return peer;
}

void MyMacs::forget(MacPeer& peer) {
    // A view may still hold the peer after the list let it go, or after the list has gone.
    peer.renamed = [](const MacPeer::Paired&) {};
    peer.disconnect();
}

void MyMacs::remove(const std::shared_ptr<MacPeer>& peer) {
    forget(*peer);
    std::erase(peers_, peer);
    save();
    changed();
}

void MyMacs::windowOpened() {
    ++watching_;
    for (const auto& peer : peers_) {
        peer->connect();
    }
}

void MyMacs::windowClosed() {
    int64_t left = watching_ - 1;
    watching_ = left < 1 ? 0 : left;
    if (left > 0) {
        return;
    }
    for (const auto& peer : peers_) {
        peer->disconnect();
    }
}

void MyMacs::save() {
    std::vector<MacPeer::Paired> records;
    records.reserve(peers_.size());
    for (const auto& peer : peers_) {
        records.push_back(peer->paired());
    }
    if (auto text = json::encode(records)) {
        settings_.setText(settingsKey, *text);
    } else {
        settings_.remove(settingsKey);
    }
}

} // namespace welmo
