#pragma once
// The remote-access folder: this Mac's keys, id and relay token, the remote-access switch, the one
// pending pairing and the paired devices, with the decision whether a connecting peer is admitted.
// Stateless: every call looks at the files afresh, so the application and the session host see the
// same data.
//
// The folder is private: created 0700, an own folder with other permissions is set back to 0700,
// and a folder of another user (or anything that is not a folder) is neither read nor written.
// Files are written whole through a 0600 temporary file created with O_EXCL and renamed into place;
// write failures are silent and the caller still gets the value that was to be stored. The device
// list and the pending pairing are read, changed and written under a file lock, so a revocation
// and an admission in two processes never undo each other.

#include "RemoteCore/PairingInfo.hpp"
#include "RemoteCore/RemoteHello.hpp"
#include "RemoteCore/X25519.hpp"
#include "core/common/Bytes.hpp"
#include "core/common/Date.hpp"
#include "core/common/Record.hpp"
#include "platform/Files.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo::RemoteIdentity {

// Where the remote-access files live instead of the store's "remote" folder; absent at start.
std::optional<std::string> directoryOverride();
void setDirectoryOverride(std::optional<std::string> directory);

std::string directory();
// The folder, "/", then the name; touches no file.
std::string filePath(const std::string& name);

// Creates the folder (0700, with missing parents) or sets an own one back to 0700; false when the
// folder is not to be used (another user's, not a folder, or not creatable).
bool ensureDirectory();

// An exclusive lock between processes on one of the folder's lock files, held for the object's
// life. Not taken when the folder is not to be used or the lock file is not an own regular file;
// the caller then changes nothing.
class FolderLock {
  public:
    explicit FolderLock(const std::string& name);
    bool held() const { return lock_ && lock_->locked(); }

  private:
    std::optional<platform::FileLock> lock_;
};

// The bytes of one of the folder's files: an own regular file of at most `limit` bytes in a usable
// folder, never through a symbolic link; nothing otherwise.
std::optional<std::string> readFile(const std::string& name, size_t limit);
// A private write: whole, atomic, 0600, in the ensured folder; false when it failed.
bool writeFile(const std::string& name, std::string_view bytes);

// Remote access is on while the marker file "enabled" exists.
bool isEnabled();
// On: writes an empty "enabled"; off: deletes it.
void setEnabled(bool on);

// The machine's own name, or "Mac" when the system gives none.
std::string macName();
// 12 characters (the start of a lower-case random UUID), made on first use.
std::string macID();
// 43 characters of base64url, made on first use from 32 random bytes. Never logged or shown.
std::string relayToken();

// The relay binds an id to the first token it hears with it, and the id is public (the service
// record, every pairing link): someone else's listen can take it first. The gateway notes the id
// the relay refused in "relay-refused" (nothing: the note goes), and the window offers a new one.
void setRelayRefused(const std::optional<std::string>& id);
// True while the noted id is this computer's current one.
bool relayRefused();
// A fresh id and relay token in place of the current ones (the token written first, so that the
// new id is never heard with the old token), and the note goes. Devices that reach this computer
// through the relay pair again. Gives the new id.
std::string takeNewID();

// The key pair in the file, made on first use; a file that holds no valid key is replaced.
X25519PrivateKey loadKey(const std::string& name);
X25519PrivateKey identityKey(); // "identity.key": the gateway's static key
X25519PrivateKey viewerKey();   // "viewer.key": the application's key when it watches other Macs

// One paired phone or Mac, an element of devices.json.
struct Device {
    std::string name; // as the device presented itself when pairing, at most 60 characters
    welmo::Bytes key; // its static X25519 public key, 32 raw bytes; standard base64 in the file
    welmo::Date added;
    std::optional<welmo::Date> lastSeen;

    // The base64url text of the key: how the window and push registrations name the device.
    std::string id() const;
    bool operator==(const Device&) const = default;
};
WELMO_RECORD(Device);

// The pending pairing, pairing.json.
struct Pairing {
    std::string code;
    welmo::Date expires;
};
WELMO_RECORD(Pairing);

// The 32 characters of a pairing code: no I, O, 0 or 1.
inline constexpr std::string_view pairingAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr size_t pairingCodeLength = 8;
inline constexpr std::chrono::seconds pairingLifetime{600};
inline constexpr size_t deviceNameLimit = 60;

// The decoded devices.json; empty when it is missing or does not decode as a whole.
std::vector<Device> devices();
void saveDevices(const std::vector<Device>& devices);
// Unpairs every entry with that id; the file is written even when nothing was removed.
void removeDevice(const std::string& id);

// Starts a pairing with a fresh code valid for 600 s, replacing any earlier one.
PairingInfo newPairing();

// Admits a paired device, or completes the pending pairing for a peer whose hello carries its code
// before it expires: the code is compared in constant time, used once, and the peer is added under
// the hello's name. A paired device's lastSeen is left as it is: anyone can replay its first
// handshake message, so it is seen only once a message of its own decrypted (markSeen).
bool authorize(welmo::ByteView peerKey, const RemoteHello& hello);
// Sets the lastSeen of the device with this key to now; nothing for a key that is not paired.
void markSeen(welmo::ByteView peerKey);

// The clock of the pairing's expiry and the dates of devices and push registrations; the system
// clock unless a test sets another.
welmo::Date now();
void setClock(std::function<welmo::Date()> now);

} // namespace welmo::RemoteIdentity
