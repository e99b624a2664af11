#include "term/gateway/RemoteIdentity.hpp"

#include "RemoteCore/Secret.hpp"
#include "core/common/Base64.hpp"
#include "core/common/Fields.hpp"
#include "core/common/Json.hpp"
#include "core/common/Uuid.hpp"
#include "core/monitor/CommandLineText.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/MachineInfo.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace welmo::RemoteIdentity {
namespace {
std::mutex gMutex;
std::optional<std::string> gOverride;
std::function<welmo::Date()> gClock;

const char* kDevices = "devices.json";
const char* kPairing = "pairing.json";
// One lock for the device list and the pending pairing, which an admission changes together.
const char* kDevicesLock = "devices.lock";
// Taken only to replace a key, id or token file that holds no valid value.
const char* kIdentityLock = "identity.lock";
const char* kMacID = "mac-id";
const char* kRelayToken = "relay-token";
const char* kRelayRefused = "relay-refused";

// Far above any real file: only a planted or damaged one is refused.
constexpr size_t kSmallFileLimit = 4096;
constexpr size_t kListLimit = size_t(4) << 20;

bool folderUsable() {
    return platform::checkPrivateFolder(directory(), 0700) == platform::FolderState::usable;
}

bool isUTF8(const std::string& text) {
    return welmo::repairUTF8(text) == text;
}

// The value of a file made once and kept: the valid value on disk, else a new one that never
// replaces a file another process created first (that one is read instead). Only a file holding
// no valid value is replaced, under a lock and after a second look, so two processes that both
// find it damaged still end with one value.
std::string madeOnce(const std::string& name, const std::function<bool(const std::string&)>& valid,
                     const std::function<std::string()>& make) {
    auto stored = [&]() -> std::optional<std::string> {
        auto bytes = readFile(name, kSmallFileLimit);
        if (bytes && valid(*bytes)) {
            return bytes;
        }
        return std::nullopt;
    };
    if (auto value = stored()) {
        return *value;
    }
    std::string fresh = make();
    if (!ensureDirectory()) {
        return fresh;
    }
    switch (platform::createFileExclusively(filePath(name), fresh, 0600)) {
    case platform::CreateResult::created:
    case platform::CreateResult::failed:
        return fresh;
    case platform::CreateResult::exists:
        break;
    }
    if (auto value = stored()) {
        return *value;
    }
    FolderLock lock(kIdentityLock);
    if (!lock.held()) {
        return fresh;
    }
    if (auto value = stored()) {
        return *value;
    }
    writeFile(name, fresh);
    return fresh;
}

std::vector<Device> readDevices() {
    auto bytes = readFile(kDevices, kListLimit);
    if (!bytes) {
        return {};
    }
    return welmo::json::decode<std::vector<Device>>(*bytes).value_or(std::vector<Device>{});
}

void writeDevices(const std::vector<Device>& list) {
    if (auto text = welmo::json::encode(list)) {
        writeFile(kDevices, *text);
    }
}

// The key travels as standard base64.
welmo::Bytes keyFromText(const std::string& text) {
    auto key = welmo::base64Decoded(text);
    if (!key) {
        throw welmo::json::DecodeError("key is not base64");
    }
    return *key;
}

} // namespace

WELMO_FIELDS(Device, WELMO_FIELD(name), json::field("key", &Self::key, welmo::base64Encoded, keyFromText),
             WELMO_FIELD(added), WELMO_FIELD(lastSeen))
WELMO_FIELDS(Pairing, WELMO_FIELD(code), WELMO_FIELD(expires))

std::string Device::id() const {
    return welmo::base64URLEncoded(key);
}

std::optional<std::string> directoryOverride() {
    std::lock_guard lock(gMutex);
    return gOverride;
}

void setDirectoryOverride(std::optional<std::string> directory) {
    std::lock_guard lock(gMutex);
    gOverride = std::move(directory);
}

std::string directory() {
    if (auto d = directoryOverride()) {
        return *d;
    }
    return WelmoStore::path("remote");
}

std::string filePath(const std::string& name) {
    return directory() + "/" + name;
}

bool ensureDirectory() {
    std::string dir = directory();
    platform::createDirectories(dir, 0700);
    return platform::checkPrivateFolder(dir, 0700) == platform::FolderState::usable;
}

FolderLock::FolderLock(const std::string& name) {
    if (ensureDirectory()) {
        lock_.emplace(filePath(name));
    }
}

std::optional<std::string> readFile(const std::string& name, size_t limit) {
    if (!folderUsable()) {
        return std::nullopt;
    }
    return platform::readRegularFile(filePath(name), limit);
}

bool writeFile(const std::string& name, std::string_view bytes) {
    return ensureDirectory() && platform::writeFileAtomically(filePath(name), bytes, 0600);
}

bool isEnabled() {
    return folderUsable() && platform::pathExists(filePath("enabled"));
}

void setEnabled(bool on) {
    if (on) {
        writeFile("enabled", "");
    } else {
        platform::removePath(filePath("enabled"));
    }
}

std::string macName() {
    auto name = platform::machineInfo()->computerName();
    return name && !name->empty() ? *name : "Mac";
}

namespace {

std::string newMacID() {
    std::string id = welmo::uuidString().substr(0, 12);
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return id;
}

std::string newRelayToken() {
    welmo::Key32 random;
    welmo::randomBytes(random.data(), random.size());
    return welmo::base64URLEncoded(random.view());
}

} // namespace

std::string macID() {
    return madeOnce(
        kMacID, [](const std::string& text) { return !text.empty() && isUTF8(text); }, newMacID);
}

std::string relayToken() {
    return madeOnce(
        kRelayToken,
        // More than 31 characters.
        [](const std::string& text) { return isUTF8(text) && welmo::charactersEnd(text, 31) < text.size(); },
        newRelayToken);
}

void setRelayRefused(const std::optional<std::string>& id) {
    if (id) {
        writeFile(kRelayRefused, *id);
    } else if (folderUsable()) {
        platform::removePath(filePath(kRelayRefused));
    }
}

bool relayRefused() {
    auto noted = readFile(kRelayRefused, kSmallFileLimit);
    return noted && !noted->empty() && *noted == macID();
}

std::string takeNewID() {
    FolderLock lock(kIdentityLock);
    if (!lock.held()) {
        return macID();
    }
    std::string id = newMacID();
    // The id first: a new id with the old token is simply unbound at the relay, where the old id
    // with a new token would be refused there for good.
    if (!writeFile(kMacID, id)) {
        return macID();
    }
    writeFile(kRelayToken, newRelayToken());
    platform::removePath(filePath(kRelayRefused));
    return id;
}

X25519PrivateKey loadKey(const std::string& name) {
    std::string raw = madeOnce(
        name, [](const std::string& bytes) { return bytes.size() == 32; },
        [] {
            auto key = X25519PrivateKey::generate();
            return std::string(reinterpret_cast<const char*>(key.raw().data()), key.raw().size());
        });
    auto key = X25519PrivateKey::fromRaw(welmo::bytesOf(raw));
    welmo::wipe(raw.data(), raw.size());
    return key ? *key : X25519PrivateKey::generate();
}

X25519PrivateKey identityKey() {
    return loadKey("identity.key");
}

X25519PrivateKey viewerKey() {
    return loadKey("viewer.key");
}

std::vector<Device> devices() {
    return readDevices();
}

void saveDevices(const std::vector<Device>& list) {
    FolderLock lock(kDevicesLock);
    if (lock.held()) {
        writeDevices(list);
    }
}

void removeDevice(const std::string& id) {
    FolderLock lock(kDevicesLock);
    if (!lock.held()) {
        return;
    }
    auto list = readDevices();
    std::erase_if(list, [&](const Device& d) { return d.id() == id; });
    writeDevices(list);
}

PairingInfo newPairing() {
    std::string code;
    for (size_t i = 0; i < pairingCodeLength; ++i) {
        code += pairingAlphabet[welmo::randomBelow(uint32_t(pairingAlphabet.size()))];
    }
    {
        FolderLock lock(kDevicesLock);
        auto text = welmo::json::encode(Pairing{code, now() + pairingLifetime});
        if (lock.held() && text) {
            writeFile(kPairing, *text);
        }
    }
    const X25519PublicKey key = identityKey().publicKey(); // a copy: the private key is a temporary
    return PairingInfo{macID(), macName(), welmo::Bytes(key.begin(), key.end()), code};
}

bool authorize(welmo::ByteView peerKey, const RemoteHello& hello) {
    FolderLock lock(kDevicesLock);
    if (!lock.held()) {
        return false;
    }
    const welmo::Date at = now();
    auto list = readDevices();
    for (const auto& device : list) {
        if (std::equal(device.key.begin(), device.key.end(), peerKey.begin(), peerKey.end())) {
            return true;
        }
    }
    if (!hello.pairingCode) {
        return false;
    }
    auto bytes = readFile(kPairing, kSmallFileLimit);
    auto pairing = bytes ? welmo::json::decode<Pairing>(*bytes) : std::nullopt;
    if (!pairing || pairing->expires <= at) {
        return false;
    }
    // Equal byte lengths, then every byte compared without stopping early: a code that only starts
    // with the stored one (a combining mark after its last letter) is another code.
    const std::string& given = *hello.pairingCode;
    if (given.size() != pairing->code.size() ||
        !welmo::equalInConstantTime(given.data(), pairing->code.data(), given.size())) {
        return false;
    }
    // One code admits one device: unless the pairing is gone from disk, it could admit another.
    if (!platform::removePath(filePath(kPairing))) {
        return false;
    }
    list.push_back(Device{hello.name.substr(0, welmo::charactersEnd(hello.name, deviceNameLimit)),
                          welmo::Bytes(peerKey.begin(), peerKey.end()), at, at});
    writeDevices(list);
    return true;
}

void markSeen(welmo::ByteView peerKey) {
    FolderLock lock(kDevicesLock);
    if (!lock.held()) {
        return;
    }
    auto list = readDevices();
    for (auto& device : list) {
        if (std::equal(device.key.begin(), device.key.end(), peerKey.begin(), peerKey.end())) {
            device.lastSeen = now();
            writeDevices(list);
            return;
        }
    }
}

welmo::Date now() {
    std::function<welmo::Date()> clock;
    {
        std::lock_guard lock(gMutex);
        clock = gClock;
    }
    return clock ? clock() : welmo::Clock::now();
}

void setClock(std::function<welmo::Date()> clock) {
    std::lock_guard lock(gMutex);
    gClock = std::move(clock);
}

} // namespace welmo::RemoteIdentity
