/*
 * Keeps cores busy with one forked child per core that is allowed and not spared. Each child is
 * pinned to its core and spins forever. The destructor kills every child and then reaps them.
 */
#include "BusyCores.hpp"

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace termbench {

BusyCores::BusyCores(const cpu_set_t& allowed, const cpu_set_t& spared) {
    for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (!CPU_ISSET(core, &allowed) || CPU_ISSET(core, &spared)) {
            continue;
        }
        // If fork fails, the core is skipped and left out of `cores_`.
        pid_t pid = ::fork();
        if (pid == 0) {
            // Never outlives the bench, whatever ends it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(core, &one);
            ::sched_setaffinity(0, sizeof one, &one);
            for (;;) {
                // The empty asm with a memory clobber stops the compiler from treating the
                // side-effect-free loop as removable.
                asm volatile("" ::: "memory");
            }
        }
        if (pid > 0) {
            spinners_.push_back(pid);
            cores_ += (cores_.empty() ? "" : ",") + std::to_string(core);
        }
    }
}

BusyCores::~BusyCores() {
    for (pid_t pid : spinners_) {
        ::kill(pid, SIGKILL);
    }
    // All children are signalled before any wait, so they die together. The waits then reap them
    // so no zombies remain.
    for (pid_t pid : spinners_) {
        ::waitpid(pid, nullptr, 0);
    }
}

} // namespace termbench
