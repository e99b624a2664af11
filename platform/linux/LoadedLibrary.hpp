#pragma once
// A shared library opened when first needed, its functions bound by name: programs that never use
// it (the companion tool's short commands) never load it.

#include <dlfcn.h>
#include <string>
#include <type_traits>

namespace welmo::platform {

class LoadedLibrary {
  public:
    explicit LoadedLibrary(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
        if (!handle_) {
            const char* why = ::dlerror();
            problem_ = why ? why : "unknown reason";
        }
    }

    // Sets the function pointer to the library's symbol; a missing one leaves the library incomplete.
    template <class Function> void bind(Function& function, const char* name) {
        static_assert(std::is_pointer_v<Function>);
        function = handle_ ? reinterpret_cast<Function>(::dlsym(handle_, name)) : nullptr;
        complete_ = complete_ && function != nullptr;
    }

    bool opened() const { return handle_ != nullptr; }
    // Opened, and every function bound so far was found.
    bool complete() const { return handle_ != nullptr && complete_; }
    // Why it could not be opened; empty once it was.
    const std::string& problem() const { return problem_; }

  private:
    void* handle_;
    bool complete_ = true;
    std::string problem_;
};

} // namespace welmo::platform
