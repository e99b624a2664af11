#pragma once
// One program in a pid namespace of its own, with its own /proc, beside sleeping (or waking)
// processes that make the namespace hold a fixed number of processes in all: what the rest of the
// machine runs moves neither side's table.

#include "bench/app-idle/Cases.hpp"
#include "tests/app/Background.hpp"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace welmo::app_idle {

class Namespaced {
  public:
    // The namespace's first process is this benchmark itself (see `inside`): it keeps itself, and
    // so everything in the namespace, on `core` (none when negative), starts the processes that
    // fill it, then the program.
    Namespaced(const std::vector<std::string>& argv, const std::vector<std::string>& env, int processes,
               Filler filler, int core, const std::string& logBase);
    ~Namespaced();
    Namespaced(const Namespaced&) = delete;
    Namespaced& operator=(const Namespaced&) = delete;

    bool started() const { return pid_ > 0 && innerPid_ > 0; }
    // The program as this benchmark's /proc shows it, and as its namespace does.
    pid_t pid() const { return pid_; }
    pid_t innerPid() const { return innerPid_; }
    size_t processes() const;
    std::string errors() const { return unshare_ ? unshare_->errors() : std::string(); }

  private:
    std::unique_ptr<test_app::Background> unshare_;
    pid_t init_ = -1;
    pid_t pid_ = -1;
    pid_t innerPid_ = -1;
};

// The first process of a namespace, given the arguments after "--inside": the core, the number of
// processes that fill it and what they do ("sleeping", "waking", "waking-fixed"), then the program,
// whose end ends the namespace.
int inside(int argc, char** argv);

// A process of the filler that wakes every second, given "--waker": sleeps a second at a time, for
// good, touching no new memory.
[[noreturn]] void waker();

} // namespace welmo::app_idle
