// The desktop-entry reader on any entry file: the entry lies in an applications folder beside a
// program it may start by name through PATH. Whatever it names is an application with an absolute
// path without "." or ".." steps that starts its own programs, and the Exec reader alone takes the
// bytes too.
#include "fuzz/RoundTrip.hpp"
#include "platform/DesktopEntries.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace platform = welmo::platform;

// Builds one fake tree per process and reuses it for every input. It holds data/applications for
// the entry, an executable script in opt/fuzzapp, and bin/fuzzapp, a symlink to that script.
const fs::path& workspace() {
    static const fs::path dir = [] {
        std::string templ = (fs::temp_directory_path() / "desktop-fuzz-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so templ names the created folder afterwards.
        if (!::mkdtemp(templ.data())) {
            fuzz::broken("no temporary folder");
        }
        fs::path root(templ);
        fs::create_directories(root / "data/applications");
        fs::create_directories(root / "opt/fuzzapp");
        fs::create_directories(root / "bin");
        std::ofstream(root / "opt/fuzzapp/fuzzapp") << "#!/bin/sh\n";
        fs::permissions(root / "opt/fuzzapp/fuzzapp", fs::perms::owner_all);
        fs::create_symlink(root / "opt/fuzzapp/fuzzapp", root / "bin/fuzzapp");
        return root;
    }();
    return dir;
}

// Checks that a path starts with '/' and has no "." or ".." component. Iterating an fs::path
// yields its components one by one.
void checkPath(const std::string& path) {
    if (path.empty() || path.front() != '/') {
        fuzz::broken("an application path is not absolute");
    }
    for (const auto& step : fs::path(path)) {
        if (step == "." || step == "..") {
            fuzz::broken("an application path has a \".\" or \"..\" step");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto text = fuzz::text(data, size);
    const fs::path& root = workspace();
    // The input is written as one entry file, truncated first, so no earlier input's entry
    // remains.
    std::ofstream(root / "data/applications/org.example.Fuzz.desktop", std::ios::binary | std::ios::trunc)
        .write(text.data(), std::streamsize(text.size()));
    platform::DesktopSearch search;
    // The search stays inside the workspace: its data folder, a home folder that is never created,
    // and bin as the only program folder.
    search.dataFolders = {(root / "data").string()};
    search.home = (root / "home").string();
    search.programFolders = {(root / "bin").string()};
    search.language = "ru_RU.UTF-8";
    auto entries = platform::makeLinuxDesktopEntries(search);
    // Each listed application must pass the path check, be found again by that path, and start
    // every one of its own programs.
    for (const auto& app : entries->applications()) {
        checkPath(app->path);
        if (entries->application(app->path) == nullptr) {
            fuzz::broken("an application is not found by its own path");
        }
        for (const auto& program : app->programs) {
            if (!app->starts(program)) {
                fuzz::broken("an application does not start its own program");
            }
        }
        (void)entries->iconFile(*app, 48);
    }
    (void)entries->applicationOf((root / "opt/fuzzapp/fuzzapp").string());
    // The whole input is also read as an Exec value, separately from the entry parse. Any command
    // it yields must hold at least its program.
    if (auto arguments = platform::desktop::execArguments(text)) {
        if (arguments->empty()) {
            fuzz::broken("a command was read without its program");
        }
        (void)platform::desktop::startedProgram(*arguments);
    }
    return 0;
}
