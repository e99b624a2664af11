#pragma once
// The process's environment as a test found it: the guard notes every variable when it is made and
// puts the environment back to exactly that when it ends (what was changed is set again, what was
// added is removed), so the next test of the same process starts from the same environment.

#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace welmo::test_common {

class ScopedEnvironment {
  public:
    ScopedEnvironment() : saved_(current()) {}
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() { restore(); }

    void set(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }
    void unset(const std::string& name) { ::unsetenv(name.c_str()); }
    // Back to the environment as it was when the guard was made.
    void restore() {
        for (const auto& [name, value] : current()) {
            if (saved_.count(name) == 0) {
                ::unsetenv(name.c_str());
            }
        }
        auto now = current();
        for (const auto& [name, value] : saved_) {
            auto it = now.find(name);
            if (it == now.end() || it->second != value) {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
        }
    }

    static std::map<std::string, std::string> current() {
        std::map<std::string, std::string> out;
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            std::string entry(*e);
            auto eq = entry.find('=');
            if (eq != std::string::npos && out.count(entry.substr(0, eq)) == 0) {
                out[entry.substr(0, eq)] = entry.substr(eq + 1);
            }
        }
        return out;
    }

  private:
    std::map<std::string, std::string> saved_;
};

} // namespace welmo::test_common
