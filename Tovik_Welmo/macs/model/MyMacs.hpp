#pragma once
// The other Macs the owner watches: one peer each, kept in the settings under "watchedMacs" (a JSON
// array of {"macID", "macName", "macKey"}), added from a pairing link and forgotten on request. The
// My Macs window counts itself in `watching` and connects the peers while it is open. Everything runs
// on the main queue.

#include "RemoteCore/MacPeer.hpp"
#include "Tovik_Welmo/shell/model/Settings.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace welmo {

class MyMacs {
  public:
    static constexpr const char* settingsKey = "watchedMacs";
    // "1" lets this Mac watch itself through its own link.
    static constexpr const char* selfPeerSetting = "TOVIK_SELF_PEER";

    enum class AddFailure { notPairingLink, ownLink };
    // What the add sheet shows.
    static const char* text(AddFailure failure);

    // Reads the watched Macs; a value that does not decode as a whole gives an empty list. The keys
    // and names come from the remote folder. Nothing connects.
    MyMacs(Settings& settings, MacPeer::Context context);
    ~MyMacs();
    MyMacs(const MyMacs&) = delete;
    MyMacs& operator=(const MyMacs&) = delete;

    const std::vector<std::shared_ptr<MacPeer>>& peers() const { return peers_; }

    // Trims white space and line breaks around the link. A link for a Mac already in the list
    // replaces that entry (the old peer is disconnected); the new peer connects at once while a
    // window watches.
    std::variant<std::shared_ptr<MacPeer>, AddFailure> add(std::string_view linkText);
    // Stops and forgets that very peer.
    void remove(const std::shared_ptr<MacPeer>& peer);
    void save();

    // How many My Macs windows are open.
    int64_t watching() const { return watching_; }
    void setWatching(int64_t count) { watching_ = count; }
    // A My Macs window opened: one more watcher, and every peer connects in list order.
    void windowOpened();
    // A My Macs window closed: one watcher less (never below 0); the last one disconnects every peer.
    void windowClosed();

    // Called after the list of peers changed (not for changes inside a peer).
    std::function<void()> changed = [] {};

  private:
    std::shared_ptr<MacPeer> makePeer(MacPeer::Paired paired, std::optional<std::string> pendingCode);
    void forget(MacPeer& peer);

    Settings& settings_;
    MacPeer::Context context_;
    std::vector<std::shared_ptr<MacPeer>> peers_;
    int64_t watching_ = 0;
};

} // namespace welmo
