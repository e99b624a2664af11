/*
 * Races two remotectl processes against one folder, round after round, and checks the folder's
 * state once both have ended. Racer spawns each process with its standard input and output on
 * pipes, and the process waits until release closes its input. Both are therefore started first
 * and then let go together, which gives them the best chance to overlap. finish reads the output
 * to its end, reaps the process and hands the output back only on a zero exit. Each round works in
 * a fresh folder through use, so no round sees another's files.
 */
#include "RemoteFolder.hpp"
#include "core/common/Base64.hpp"
#include "term/gateway/PushNotifier.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace welmo;
using welmo::testing::pairedDevice;

namespace {

// remotectl started with --wait: it runs once its standard input is closed.
class Racer {
  public:
    // The program's path is put first as argv[0]; argv points into arguments, so arguments must
    // not change until posix_spawn has run.
    explicit Racer(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), REMOTECTL);
        std::vector<char*> argv;
        for (auto& a : arguments) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        int in[2], out[2];
        // Both pipes are close-on-exec, so the child keeps only the ends dup2 places on its
        // standard input and output; if a pipe cannot be made, nothing is started and started() is
        // false.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (::posix_spawn(&pid_, REMOTECTL, &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps only the writing end of the child's input and the reading end of its
        // output; because out[1] is closed here, finish sees end of file once the child's own copy
        // closes.
        go_ = in[1];
        output_ = out[0];
    }
    // release must come before finish: a child still waiting on its input never closes its output,
    // and the read in finish would block forever. Doing both here also reaps a child left behind
    // when an ASSERT returns early from a test.
    ~Racer() {
        release();
        finish();
        ::close(output_);
    }

    bool started() const { return pid_ > 0; }
    void release() {
        if (go_ >= 0) {
            ::close(go_);
            go_ = -1;
        }
    }
    // Its output once it has ended; empty when it failed.
    std::string finish() {
        std::string text;
        char buf[512];
        // Reads until end of file (n == 0) and retries reads cut short by a signal; any other
        // error ends the loop with what was read so far.
        for (ssize_t n; (n = ::read(output_, buf, sizeof buf)) != 0;) {
            if (n > 0) {
                text.append(buf, size_t(n));
            } else if (errno != EINTR) {
                break;
            }
        }
        int status = 0;
        if (pid_ > 0) {
            // waitpid is retried when a signal interrupts it; pid_ is then cleared, so a later
            // call such as the destructor's neither waits again nor changes the saved status.
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            status_ = status;
        }
        // A process killed by a signal or ending non-zero gives an empty string, so a test cannot
        // tell that from empty output.
        return WIFEXITED(status_) && WEXITSTATUS(status_) == 0 ? text : std::string();
    }

  private:
    pid_t pid_ = -1;
    int go_ = -1;
    int output_ = -1;
    int status_ = -1;
};

// How remotectl shows the relay token.
std::string fingerprint(const std::string& token) {
    char text[32];
    // The token's std::hash in lowercase hex with no padding, compared with the fourth line that
    // remotectl prints.
    std::snprintf(text, sizeof text, "%zx", std::hash<std::string>{}(token));
    return text;
}

class TwoProcesses : public welmo::testing::RemoteFolder {};

// Each test repeats its race this many times, each round in its own folder.
constexpr int kRounds = 200;

} // namespace

TEST_F(TwoProcesses, ARevokedDeviceNeverComesBackThroughAConcurrentAdmission) {
    int admittedFirst = 0;
    // Each round pairs phone and mac, then revokes phone while a second process admits phone's
    // key. Whichever runs first, phone must be gone at the end: if admit wins it answers admitted
    // and revoke then removes it, and if revoke wins admit answers refused and must not add it
    // back.
    for (int round = 0; round < kRounds; ++round) {
        use(temp / ("round-" + std::to_string(round)));
        auto phone = pairedDevice("phone", clock);
        auto mac = pairedDevice("mac", clock);
        RemoteIdentity::saveDevices({phone, mac});
        Racer revoke({"revoke", "--wait", "--", dir, phone.id()});
        // The -- ends the options, so a key whose URL-safe Base64 starts with '-' is not read as
        // one.
        Racer admit({"admit", "--wait", "--", dir, base64URLEncoded(phone.key), "-"});
        ASSERT_TRUE(revoke.started() && admit.started());
        revoke.release();
        admit.release();
        // Only admit's answer is read; revoke's outcome shows in the device list.
        std::string answer = admit.finish();
        revoke.finish();
        ASSERT_TRUE(answer == "admitted\n" || answer == "refused\n") << answer;
        admittedFirst += answer == "admitted\n";
        auto devices = RemoteIdentity::devices();
        ASSERT_EQ(devices.size(), 1u) << "round " << round;
        EXPECT_EQ(devices[0].id(), mac.id()) << "round " << round;
    }
    // Both orders happen; only the order, never the outcome, depends on the race.
    RecordProperty("admittedBeforeRevocation", admittedFirst);
}

// Two processes each remove a different device from the same three-entry push list. If either
// wrote back a list read before the other's removal, two entries would remain instead of only
// kept.
TEST_F(TwoProcesses, TwoRemovalsFromThePushListBothHold) {
    for (int round = 0; round < kRounds; ++round) {
        use(temp / ("round-" + std::to_string(round)));
        std::vector<PushNotifier::Entry> entries;
        for (const char* device : {"first", "second", "kept"}) {
            entries.push_back({device,
                               RemotePushRegistration{std::string("token-") + device, "a2V5", "production",
                                                      "en", true, true, true, 5},
                               clock});
        }
        PushNotifier::saveEntries(entries);
        Racer one({"unregister", "--wait", dir, "first"});
        Racer two({"unregister", "--wait", dir, "second"});
        ASSERT_TRUE(one.started() && two.started());
        one.release();
        two.release();
        one.finish();
        two.finish();
        auto left = PushNotifier::loadEntries();
        ASSERT_EQ(left.size(), 1u) << "round " << round;
        EXPECT_EQ(left[0].device, "kept");
    }
}

// Two processes start with no identity in a fresh folder and both ask for it. Both must print the
// same four lines, so whichever one created the identity, the other read it instead of making its
// own.
TEST_F(TwoProcesses, TwoProcessesCreatingTheIdentityEndWithOneThatBothRead) {
    for (int round = 0; round < kRounds; ++round) {
        use(temp / ("round-" + std::to_string(round)));
        Racer one({"identity", "--wait", dir});
        Racer two({"identity", "--wait", dir});
        ASSERT_TRUE(one.started() && two.started());
        one.release();
        two.release();
        std::string first = one.finish();
        std::string second = two.finish();
        ASSERT_EQ(std::count(first.begin(), first.end(), '\n'), 4) << first;
        ASSERT_EQ(first, second) << "round " << round;
        // The printed lines must match what the folder holds afterwards: identity key, viewer key,
        // machine ID and the relay token's fingerprint, each ending in a newline.
        auto key = RemoteIdentity::identityKey().publicKey();
        auto viewer = RemoteIdentity::viewerKey().publicKey();
        EXPECT_EQ(first, base64URLEncoded(key) + "\n" + base64URLEncoded(viewer) + "\n" +
                             RemoteIdentity::macID() + "\n" + fingerprint(RemoteIdentity::relayToken()) +
                             "\n");
    }
}
