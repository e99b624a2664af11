#pragma once
// Process-wide settings a test changes for its own length: each guard notes the setting when it is
// made and puts it back when it ends, so the next test of the same process starts as this one did.

#include "tests/common/ScopedEnvironment.hpp"

#include <clocale>
#include <csignal>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace welmo::test_common {

// The C locale of every category (Qt's application object sets it from the environment).
class ScopedLocale {
  public:
    ScopedLocale() {
        const char* now = std::setlocale(LC_ALL, nullptr);
        saved_ = now != nullptr ? now : "C";
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

  private:
    std::string saved_;
};

class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

  private:
    mode_t saved_;
};

// One signal's disposition.
class ScopedSignal {
  public:
    ScopedSignal(int signal, void (*handler)(int)) : signal_(signal) {
        struct sigaction now {};
        now.sa_handler = handler;
        sigemptyset(&now.sa_mask);
        ::sigaction(signal_, &now, &saved_);
    }
    ~ScopedSignal() { ::sigaction(signal_, &saved_, nullptr); }
    ScopedSignal(const ScopedSignal&) = delete;
    ScopedSignal& operator=(const ScopedSignal&) = delete;

  private:
    int signal_;
    struct sigaction saved_ {};
};

// The time zone the C library works in: TZ, read again both ways.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const std::string& zone) {
        environment_.set("TZ", zone);
        ::tzset();
    }
    ~ScopedTimeZone() {
        environment_.restore();
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

    void set(const std::string& zone) {
        environment_.set("TZ", zone);
        ::tzset();
    }

  private:
    ScopedEnvironment environment_;
};

// How many descriptors the process may open.
class ScopedFileLimit {
  public:
    ScopedFileLimit() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
    ~ScopedFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    ScopedFileLimit(const ScopedFileLimit&) = delete;
    ScopedFileLimit& operator=(const ScopedFileLimit&) = delete;

  private:
    rlimit saved_{};
};

} // namespace welmo::test_common
