#include "RemoteFolder.hpp"
#include "core/common/Base64.hpp"
#include "core/common/Json.hpp"

#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using namespace welmo;
using welmo::testing::modeOf;
using welmo::testing::namesIn;

namespace {

class IdentityFolder : public welmo::testing::RemoteFolder {};

// Restores the umask a test widened.
struct Umask {
    explicit Umask(mode_t mask) : old(::umask(mask)) {}
    ~Umask() { ::umask(old); }
    mode_t old;
};

} // namespace

TEST_F(IdentityFolder, NewPairingInAnEmptyFolderLeavesAPrivateFolderAndPrivateFiles) {
    // Nothing may come from the umask: with none at all the folder is still 0700 and the files 0600.
    Umask open(0);
    auto info = RemoteIdentity::newPairing();

    EXPECT_EQ(modeOf(temp / "store"), 0700);
    EXPECT_EQ(modeOf(dir), 0700);
    for (const char* name : {"pairing.json", "mac-id", "identity.key"}) {
        EXPECT_EQ(modeOf(file(name)), 0600) << name;
    }
    // No temporary file is left behind; the lock file is the only other name.
    EXPECT_EQ(namesIn(dir),
              (std::vector<std::string>{"devices.lock", "identity.key", "mac-id", "pairing.json"}));

    ASSERT_EQ(info.code.size(), RemoteIdentity::pairingCodeLength);
    for (char c : info.code) {
        EXPECT_NE(RemoteIdentity::pairingAlphabet.find(c), std::string_view::npos) << info.code;
    }
    auto pairing = json::decode<RemoteIdentity::Pairing>(contents("pairing.json").value_or(""));
    ASSERT_TRUE(pairing);
    EXPECT_EQ(pairing->code, info.code);
    EXPECT_EQ(pairing->expires, clock + std::chrono::seconds(600));

    EXPECT_TRUE(std::regex_match(info.macID, std::regex("[0-9a-f]{8}-[0-9a-f]{3}"))) << info.macID;
    EXPECT_EQ(contents("mac-id"), info.macID);
    EXPECT_EQ(RemoteIdentity::macID(), info.macID);
    auto key = RemoteIdentity::identityKey().publicKey();
    EXPECT_EQ(info.key, Bytes(key.begin(), key.end()));
    EXPECT_EQ(contents("identity.key").value_or("").size(), 32u);
}

TEST_F(IdentityFolder, CodesUseTheWholeAlphabetAndNothingElse) {
    std::string seen;
    for (int i = 0; i < 200; ++i) {
        for (char c : RemoteIdentity::newPairing().code) {
            ASSERT_NE(RemoteIdentity::pairingAlphabet.find(c), std::string_view::npos);
            if (seen.find(c) == std::string::npos) {
                seen += c;
            }
        }
    }
    // 1,600 draws miss one of 32 characters with a chance of about 32 × e^-50.
    EXPECT_EQ(seen.size(), RemoteIdentity::pairingAlphabet.size());
}

TEST_F(IdentityFolder, AnOwnFolderIsSetBackToPrivate) {
    for (mode_t mode : {0755, 0777, 0500, 0711}) {
        use(temp / ("own-" + std::to_string(mode)));
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
        RemoteIdentity::setEnabled(true);
        EXPECT_EQ(modeOf(dir), 0700) << std::oct << mode;
        EXPECT_TRUE(RemoteIdentity::isEnabled()) << std::oct << mode;
        EXPECT_EQ(modeOf(file("enabled")), 0600) << std::oct << mode;
        RemoteIdentity::setEnabled(false);
        EXPECT_FALSE(RemoteIdentity::isEnabled()) << std::oct << mode;
        RemoteIdentity::setEnabled(false); // deleting an absent marker is no error
    }
}

TEST_F(IdentityFolder, AFolderOfAnotherUserIsNeitherReadNorWritten) {
    const uid_t other = 65534;
    std::string foreign;
    if (::geteuid() == 0) {
        // As root: a folder that another user owns and anyone may write, holding a planted device,
        // a pending pairing and the switch on.
        foreign = temp / "foreign";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(foreign.c_str(), 0777), 0);
        use(foreign);
        auto planted = welmo::testing::pairedDevice("intruder", clock);
        ASSERT_TRUE(platform::writeFileAtomically(file("devices.json"), *json::encode(std::vector{planted})));
        ASSERT_TRUE(platform::writeFileAtomically(
            file("pairing.json"),
            *json::encode(RemoteIdentity::Pairing{"ABCDEFGH", clock + std::chrono::hours(1)})));
        ASSERT_TRUE(platform::writeFileAtomically(file("enabled"), ""));
        for (const char* name : {"", "/devices.json", "/pairing.json", "/enabled"}) {
            ASSERT_EQ(::chown((foreign + name).c_str(), other, other), 0);
        }
        EXPECT_FALSE(RemoteIdentity::authorize(planted.key, RemoteHello::make("intruder")));
        EXPECT_FALSE(RemoteIdentity::authorize(welmo::testing::peerKey(),
                                               RemoteHello::make("intruder", std::nullopt, "ABCDEFGH")));
    } else {
        // Not root: the root folder is another user's, and no one may be asked to make one.
        struct stat st {};
        ASSERT_EQ(::stat("/", &st), 0);
        ASSERT_NE(st.st_uid, ::geteuid());
        foreign = "/";
        use(foreign);
    }
    const auto before = namesIn(foreign);
    const int modeBefore = modeOf(foreign);

    EXPECT_FALSE(RemoteIdentity::ensureDirectory());
    EXPECT_FALSE(RemoteIdentity::isEnabled());
    EXPECT_TRUE(RemoteIdentity::devices().empty());
    RemoteIdentity::setEnabled(true);
    auto info = RemoteIdentity::newPairing();
    RemoteIdentity::saveDevices({welmo::testing::pairedDevice("phone", clock)});
    // The values still come back, but nothing stays: the next call makes new ones.
    EXPECT_EQ(info.code.size(), 8u);
    EXPECT_NE(RemoteIdentity::macID(), RemoteIdentity::macID());
    EXPECT_NE(RemoteIdentity::relayToken(), RemoteIdentity::relayToken());
    EXPECT_EQ(namesIn(foreign), before);
    EXPECT_EQ(modeOf(foreign), modeBefore);
}

TEST_F(IdentityFolder, FilesAreReadOnlyWhenTheyAreOwnRegularFiles) {
    // A device list somewhere else, reached through a link or a folder in its place, is not read.
    struct Row {
        const char* what;
        std::function<void(const std::string& target, const std::string& path)> plant;
    };
    const std::vector<Row> rows = {
        {"a link to a device list",
         [](const std::string& t, const std::string& p) { ::symlink(t.c_str(), p.c_str()); }},
        {"a folder", [](const std::string&, const std::string& p) { ::mkdir(p.c_str(), 0700); }},
        {"a pipe", [](const std::string&, const std::string& p) { ::mkfifo(p.c_str(), 0600); }},
    };
    auto planted = welmo::testing::pairedDevice("intruder", clock);
    std::string elsewhere = temp / "elsewhere.json";
    ASSERT_TRUE(platform::writeFileAtomically(elsewhere, *json::encode(std::vector{planted})));
    for (const auto& row : rows) {
        use(temp / row.what);
        ASSERT_TRUE(RemoteIdentity::ensureDirectory());
        row.plant(elsewhere, file("devices.json"));
        EXPECT_TRUE(RemoteIdentity::devices().empty()) << row.what;
        EXPECT_FALSE(RemoteIdentity::authorize(planted.key, RemoteHello::make("intruder"))) << row.what;
    }
    // A link in place of a key file is replaced as a damaged file would be; its target is untouched.
    use(temp / "linked-key");
    ASSERT_TRUE(RemoteIdentity::ensureDirectory());
    std::string target = temp / "someone-elses.key";
    ASSERT_TRUE(platform::writeFileAtomically(target, std::string(32, 'k')));
    ASSERT_EQ(::symlink(target.c_str(), file("identity.key").c_str()), 0);
    auto key = RemoteIdentity::identityKey();
    std::string raw(key.raw().bytes.begin(), key.raw().bytes.end());
    EXPECT_NE(raw, std::string(32, 'k'));
    EXPECT_EQ(platform::readFile(target), std::string(32, 'k'));
    EXPECT_EQ(platform::readRegularFile(file("identity.key"), 64), raw);
}
