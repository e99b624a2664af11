// Container sandboxes refuse system calls they do not know: some with ENOSYS, many with EPERM. A walk
// through a climbing link is refused with EAGAIN for as long as renames or mounts go on anywhere on
// the machine, which any local user can keep up. The helper's reads and writes then take the
// resolve-and-check path, which keeps them inside the root.

#include "platform/fake/TempDir.hpp"
#include "tools/fan-helper/HwmonFiles.hpp"

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace welmo;
namespace hwmonfiles = welmo::fanhelper::hwmonfiles;

namespace {

// Runs `body` in a child whose openat2 fails with `error`; the child's exit code (0 when `body` held).
int whereOpenat2Fails(int error, const std::function<bool()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned(error) & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            ::_exit(3);
        }
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HwmonFiles, ReadAndWriteInsideTheRootWhereOpenat2IsRefused) {
    platform::fake::TempDir tmp;
    const std::string root = tmp / "sys";
    std::filesystem::create_directories(root + "/class/hwmon/hwmon0");
    std::ofstream(root + "/class/hwmon/hwmon0/pwm1") << "120\n";
    std::ofstream(tmp / "outside") << "secret\n";
    std::filesystem::create_symlink(tmp / "outside", root + "/class/hwmon/hwmon0/pwm2");
    for (int error : {ENOSYS, EPERM, EAGAIN}) {
        SCOPED_TRACE(error);
        EXPECT_EQ(whereOpenat2Fails(error,
                                    [&] {
                                        return hwmonfiles::read(root, "class/hwmon/hwmon0/pwm1") == "120" &&
                                               hwmonfiles::write(root, "class/hwmon/hwmon0/pwm1", "200") &&
                                               hwmonfiles::read(root, "class/hwmon/hwmon0/pwm1") == "200";
                                    }),
                  0);
        // A link out of the root is refused on this path too.
        EXPECT_EQ(whereOpenat2Fails(error,
                                    [&] {
                                        return !hwmonfiles::read(root, "class/hwmon/hwmon0/pwm2") &&
                                               !hwmonfiles::write(root, "class/hwmon/hwmon0/pwm2", "0");
                                    }),
                  0);
        std::ofstream(root + "/class/hwmon/hwmon0/pwm1") << "120\n";
    }
    std::ifstream outside(tmp / "outside");
    std::string kept;
    std::getline(outside, kept);
    EXPECT_EQ(kept, "secret");
}

} // namespace
