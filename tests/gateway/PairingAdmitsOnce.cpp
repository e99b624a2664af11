/*
 * Checks how RemoteIdentity admits devices. A code from newPairing admits one new key before it
 * expires 600 seconds later; that key is then stored in the device list and pairing.json is
 * deleted, while a refused code leaves the pairing on disk. Keys already in the list are admitted
 * whatever their hello carries, and only markSeen writes back. Other tests cover cutting names to
 * sixty characters, removal by id, the JSON form of devices.json, and whether values made on first
 * use keep a stored file. Most rows call use() with a fresh folder under temp so that no row sees
 * another's files, and rows that move the fixture's clock put it back afterwards.
 */
#include "RemoteFolder.hpp"
#include "core/common/Base64.hpp"
#include "core/common/Json.hpp"

#include <regex>
#include <sys/stat.h>

using namespace welmo;
using namespace std::chrono_literals;
using welmo::testing::pairedDevice;
using welmo::testing::peerKey;

namespace {

// Builds the hello from the device name, std::nullopt for the second argument and the code, so
// tests vary only the key, the code and the name.
class Pairing : public welmo::testing::RemoteFolder {
  protected:
    // A code of std::nullopt sends a hello with no code at all, which differs from an empty
    // string.
    bool admit(const Bytes& key, std::optional<std::string> code, const std::string& name = "phone") {
        return RemoteIdentity::authorize(key, RemoteHello::make(name, std::nullopt, std::move(code)));
    }
};

} // namespace

// Each row starts a pairing, moves the clock by row.after, and presents a changed or unchanged
// code. The expiry is exclusive: a pairing made at T expires at T + 600 s, so the code is accepted
// at T + 599 s and refused at T + 600 s.
TEST_F(Pairing, ACodeAdmitsOneDeviceUntilItExpires) {
    struct Row {
        const char* what;
        std::chrono::seconds after; // since the pairing started
        std::function<std::string(const std::string& code)> present;
        bool admitted;
    };
    auto same = [](const std::string& c) { return c; };
    const std::vector<Row> rows = {
        {"the code just before it expires", 599s, same, true},
        {"the code at once", 0s, same, true},
        {"the code at its expiry", 600s, same, false},
        {"the code after its expiry", 601s, same, false},
        {"the code in lower case", 1s,
         [](std::string c) {
             for (auto& ch : c) {
                 ch = char(std::tolower(static_cast<unsigned char>(ch)));
             }
             return c;
         },
         false},
        {"seven of its characters", 1s, [](const std::string& c) { return c.substr(0, 7); }, false},
        {"the code and one more character", 1s, [](const std::string& c) { return c + "A"; }, false},
        // Still eight user-perceived characters, and its first eight bytes are the code.
        {"the code with a combining mark after it", 1s, [](const std::string& c) { return c + "\u0301"; },
         false},
        {"the code with its last character changed", 1s,
         [](std::string c) {
             // Setting the last character to 'B' when it is 'A' and to 'A' otherwise always
             // changes it, whatever code was drawn.
             c.back() = c.back() == 'A' ? 'B' : 'A';
             return c;
         },
         false},
        {"an empty code", 1s, [](const std::string&) { return std::string(); }, false},
    };
    for (const auto& row : rows) {
        // The folder is named after the row, so every row starts with no pairing and no devices.
        use(temp / row.what);
        const auto start = clock;
        auto info = RemoteIdentity::newPairing();
        // The clock moves only after newPairing, so the expiry is counted from start.
        clock = start + row.after;
        auto key = peerKey();
        EXPECT_EQ(admit(key, row.present(info.code), std::string("phone of ") + row.what), row.admitted)
            << row.what;
        auto devices = RemoteIdentity::devices();
        if (row.admitted) {
            ASSERT_EQ(devices.size(), 1u) << row.what;
            EXPECT_EQ(devices[0].key, key);
            EXPECT_EQ(devices[0].name, std::string("phone of ") + row.what);
            // On admission by code, added and lastSeen are both the moment of admission.
            EXPECT_EQ(devices[0].added, clock);
            EXPECT_EQ(devices[0].lastSeen, clock);
            EXPECT_FALSE(platform::pathExists(file("pairing.json"))) << row.what;
            // Used once: the next peer with the same code is refused, the first is known now.
            EXPECT_FALSE(admit(peerKey(), info.code)) << row.what;
            // The key that used the code is now in the list, so a hello without any code is
            // admitted.
            EXPECT_TRUE(admit(key, std::nullopt)) << row.what;
        } else {
            EXPECT_TRUE(devices.empty()) << row.what;
            // A refused or expired pairing stays on disk until the next one replaces it.
            EXPECT_TRUE(platform::pathExists(file("pairing.json"))) << row.what;
        }
        // Putting the clock back means the next row's pairing expires 600 seconds after the same
        // start.
        clock = start;
    }
}

TEST_F(Pairing, AHelloWithoutACodeIsRefused) {
    RemoteIdentity::newPairing();
    // A pairing is pending, but a hello with no code at all is still refused and nothing is
    // stored.
    EXPECT_FALSE(admit(peerKey(), std::nullopt));
    EXPECT_TRUE(RemoteIdentity::devices().empty());
}

TEST_F(Pairing, ASecondPairingReplacesTheFirstCode) {
    auto first = RemoteIdentity::newPairing();
    auto second = RemoteIdentity::newPairing();
    // Two draws of eight characters from a 32-character alphabet rarely match; one redraw makes a
    // second match vanishingly rare, and ASSERT_NE would report it.
    if (first.code == second.code) {
        second = RemoteIdentity::newPairing();
    }
    ASSERT_NE(first.code, second.code);
    EXPECT_FALSE(admit(peerKey(), first.code));
    EXPECT_TRUE(admit(peerKey(), second.code));
}

TEST_F(Pairing, APairedDeviceIsAdmittedWhateverItsHelloSaysAndOnlyBeingSeenChangesIt) {
    auto phone = pairedDevice("phone", clock - 24h);
    auto mac = pairedDevice("mac", clock - 48h);
    RemoteIdentity::saveDevices({phone, mac});
    // Moving the clock makes any lastSeen written from now on differ from what pairedDevice
    // stored.
    clock += 5s;
    for (std::optional<std::string> code :
         {std::optional<std::string>(), std::optional<std::string>("WRONG123")}) {
        // Neither a missing code nor a wrong one matters for a known key, and the new name is not
        // stored.
        EXPECT_TRUE(admit(mac.key, code, "another name"));
    }
    // Admission alone is what a replayed handshake also gets: nothing is written.
    EXPECT_EQ(RemoteIdentity::devices(), (std::vector{phone, mac}));
    RemoteIdentity::markSeen(mac.key);
    // markSeen for a key that is not paired adds nothing to the list.
    RemoteIdentity::markSeen(peerKey());
    // Only mac's lastSeen moves, to the clock five seconds later; phone is unchanged.
    mac.lastSeen = clock;
    EXPECT_EQ(RemoteIdentity::devices(), (std::vector{phone, mac}));
}

TEST_F(Pairing, TheNameIsCutToSixtyCharacters) {
    struct Row {
        std::string name;
        std::string stored;
    };
    std::string zhe100, zhe60;
    // "Ж" takes two bytes in UTF-8, so 100 of them are 200 bytes; the expected value is 60 of them
    // (120 bytes), showing the cut counts characters, not bytes.
    for (int i = 0; i < 100; ++i) {
        zhe100 += "Ж";
        if (i < 60) {
            zhe60 += "Ж";
        }
    }
    // A family emoji is one character of several code points.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    std::string families61, families60;
    for (int i = 0; i < 61; ++i) {
        // Each family is five code points, three emoji joined by two zero-width joiners; 61 of
        // them are expected to keep 60, so one family counts as one character.
        families61 += family;
        if (i < 60) {
            families60 += family;
        }
    }
    const std::vector<Row> rows = {
        {std::string(100, 'a'), std::string(60, 'a')},
        {std::string(60, 'b'), std::string(60, 'b')},
        {zhe100, zhe60},
        {families61, families60},
        {"", ""},
    };
    for (const auto& row : rows) {
        // The row's index, from its address minus rows.data(), names a folder of its own.
        use(temp / ("name-" + std::to_string(&row - rows.data())));
        auto info = RemoteIdentity::newPairing();
        ASSERT_TRUE(admit(peerKey(), info.code, row.name));
        EXPECT_EQ(RemoteIdentity::devices().at(0).name, row.stored);
    }
}

TEST_F(Pairing, RemovingADeviceTakesEveryEntryOfItsKeyAndAlwaysRewritesTheList) {
    auto phone = pairedDevice("phone", clock);
    auto mac = pairedDevice("mac", clock);
    auto again = phone;
    again.name = "phone again";
    RemoteIdentity::saveDevices({phone, mac, again});
    // phone and again share a key, so removing phone's id takes both entries and leaves only mac.
    RemoteIdentity::removeDevice(phone.id());
    EXPECT_EQ(RemoteIdentity::devices(), std::vector{mac});

    struct stat before {
    }, after{};
    ASSERT_EQ(::stat(file("devices.json").c_str(), &before), 0);
    auto text = contents("devices.json");
    // Removing an unknown id leaves the same text, but a different inode shows the file was
    // written anew rather than left alone.
    RemoteIdentity::removeDevice("no-such-device");
    ASSERT_EQ(::stat(file("devices.json").c_str(), &after), 0);
    EXPECT_EQ(contents("devices.json"), text);
    EXPECT_NE(before.st_ino, after.st_ino); // written anew
}

TEST_F(Pairing, TheDeviceListKeepsItsFileForm) {
    auto phone = pairedDevice("phone", clock);
    // 32 bytes give 44 standard base64 characters with one "=" of padding, and 43 URL-safe
    // characters without it, as the id checks below expect.
    phone.key = Bytes(32, 0xfb); // base64 with "+" and "/"
    auto mac = pairedDevice("mac", clock);
    // mac's lastSeen is one second after its added time; phone's entry is expected to hold no
    // lastSeen field.
    mac.lastSeen = clock + 1s;
    RemoteIdentity::saveDevices({phone, mac});
    auto value = json::parse(contents("devices.json").value_or(""));
    ASSERT_TRUE(value && value->is_array() && value->size() == 2);
    EXPECT_EQ((*value)[0]["key"], base64Encoded(phone.key)); // standard base64 with padding
    EXPECT_EQ((*value)[0]["key"].get<std::string>().size(), 44u);
    EXPECT_FALSE((*value)[0].contains("lastSeen"));
    EXPECT_EQ((*value)[1]["lastSeen"], "2027-01-15T08:00:01Z");
    EXPECT_EQ((*value)[1]["added"], "2027-01-15T08:00:00Z");
    EXPECT_EQ(phone.id(), base64URLEncoded(phone.key));
    EXPECT_EQ(phone.id().size(), 43u);

    // A list that does not decode as a whole reads as empty, and the next save holds only its own.
    for (const char* damaged : {"[{\"name\":\"x\"}]", "{}", "not json",
                                "[{\"name\":\"x\",\"key\":\"***\","
                                "\"added\":\"2027-01-15T08:00:00Z\"}]"}) {
        // Each damaged text fails as a whole: an entry without a key, an object instead of an
        // array, text that is not JSON, and a key that is not base64.
        ASSERT_TRUE(platform::writeFileAtomically(file("devices.json"), damaged));
        EXPECT_TRUE(RemoteIdentity::devices().empty()) << damaged;
    }
    // After a damaged list, admission writes a list that holds only the newly admitted key.
    auto info = RemoteIdentity::newPairing();
    auto key = peerKey();
    ASSERT_TRUE(admit(key, info.code));
    ASSERT_EQ(RemoteIdentity::devices().size(), 1u);
    EXPECT_EQ(RemoteIdentity::devices()[0].key, key);
}

TEST_F(Pairing, ValuesMadeOnFirstUseAreKeptOrReplacedByWhatTheyHold) {
    struct Row {
        const char* file;
        std::string stored;
        bool kept;
        std::function<std::string()> read;
    };
    auto id = [] { return RemoteIdentity::macID(); };
    auto token = [] { return RemoteIdentity::relayToken(); };
    auto key = [] {
        auto raw = RemoteIdentity::identityKey().raw();
        return std::string(raw.bytes.begin(), raw.bytes.end());
    };
    auto viewer = [] {
        auto raw = RemoteIdentity::viewerKey().raw();
        return std::string(raw.bytes.begin(), raw.bytes.end());
    };
    const std::vector<Row> rows = {
        {"mac-id", "0a1b2c3d-4e5\n", true, id}, // returned as stored, line end and all
        {"mac-id", "x", true, id},
        {"mac-id", "", false, id},
        {"mac-id", "\xff\xfe", false, id},
        {"relay-token", std::string(32, 't'), true, token},
        {"relay-token", std::string(31, 't'), false, token},
        {"relay-token", "", false, token},
        {"identity.key", std::string(32, 'k'), true, key},
        {"identity.key", std::string(31, 'k'), false, key},
        {"identity.key", std::string(33, 'k'), false, key},
        {"viewer.key", std::string(32, 'v'), true, viewer},
        {"viewer.key", std::string(), false, viewer},
    };
    // Each row writes a stored value and reads it back. A kept value comes back unchanged; a
    // rejected one is replaced, the replacement is written to the same file, and a second read
    // returns it again.
    for (const auto& row : rows) {
        use(temp / ("first-use-" + std::to_string(&row - rows.data())));
        ASSERT_TRUE(platform::writeFileAtomically(file(row.file), row.stored));
        std::string got = row.read();
        if (row.kept) {
            EXPECT_EQ(got, row.stored) << row.file;
        } else {
            EXPECT_NE(got, row.stored) << row.file;
            EXPECT_EQ(contents(row.file), got) << row.file;
            EXPECT_EQ(row.read(), got) << row.file << " is made once";
        }
    }
    use(temp / "fresh");
    // A fresh relay token is 43 URL-safe characters, the unpadded form of 32 bytes.
    EXPECT_TRUE(std::regex_match(RemoteIdentity::relayToken(), std::regex("[A-Za-z0-9_-]{43}")));
    // The identity key is made once and then read back, and the viewer key is a separate key.
    EXPECT_EQ(RemoteIdentity::identityKey().publicKey(), RemoteIdentity::identityKey().publicKey());
    EXPECT_NE(RemoteIdentity::identityKey().publicKey(), RemoteIdentity::viewerKey().publicKey());
}
