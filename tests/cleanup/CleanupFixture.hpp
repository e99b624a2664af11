#pragma once
// What the cleanup tests share: a fixture home under a fresh folder (its own store, temporary
// folder and Trash), a process table the test fills, a du that answers from a case list, outside
// programs that are missing unless a test writes them, and a free-space reading the test sets.

#include "core/disk/Cleanup.hpp"
#include "core/disk/DiskReport.hpp"
#include "core/store/WelmoStore.hpp"
#include "platform/Folders.hpp"
#include "platform/ProcessInfo.hpp"
#include "platform/Remover.hpp"
#include "platform/fake/FakeFolders.hpp"
#include "platform/fake/FakeProcessInfo.hpp"
#include "platform/fake/TempDir.hpp"
#include "tests/common/ScopedEnvironment.hpp"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace welmo::test {

class CleanupFixture : public ::testing::Test {
  protected:
    std::optional<platform::ScopedOverride<const platform::Folders>> foldersInstalled;
    std::optional<platform::ScopedOverride<const platform::ProcessInfo>> processesInstalled;
    // A test that installs a remover of its own puts it here; the fixture takes it out again.
    std::optional<platform::ScopedOverride<const platform::Remover>> removerInstalled;
    void installRemover(std::shared_ptr<const platform::Remover> remover) {
        removerInstalled.emplace(platform::removerSlot(), std::move(remover));
    }
    // TMPDIR, set for each test, goes with it.
    test_common::ScopedEnvironment environment;

    void SetUp() override {
        foldersInstalled.emplace(platform::foldersSlot(),
                                 std::make_shared<platform::fake::FakeFolders>(t.path()));
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(tmp);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        WelmoStore::setDirectory(t / "store");
        processes = std::make_shared<platform::fake::FakeProcessInfo>();
        processes->uid = ::getuid();
        processesInstalled.emplace(platform::processInfoSlot(), processes);
        Cleanup::setPrograms({t / "bin/xcrun", {t / "bin/brew"}});
        std::filesystem::create_directories(t / "bin");
        du("");
        Cleanup::setFreeSpaceSource([this] { return free; });
    }
    void TearDown() override {
        removerInstalled.reset();
        processesInstalled.reset();
        foldersInstalled.reset();
        Cleanup::setPrograms({});
        Cleanup::setFreeSpaceSource(nullptr);
        DiskReport::setDuProgram("/usr/bin/du");
    }

    // A du whose answer per path comes from `cases` (shell case arms on "$2"); any other path gets
    // 30000 KiB, enough to keep an item in the preview. Every call is noted in du.log.
    void du(const std::string& cases) {
        std::ofstream(t / "bin/du") << "#!/bin/sh\necho \"$2\" >> '" << t / "du.log"
                                    << "'\ncase \"$2\" in\n"
                                    << cases << "\n*) printf '30000\\t%s\\n' \"$2\";;\nesac\n";
        ::chmod((t / "bin/du").c_str(), 0755);
        DiskReport::setDuProgram(t / "bin/du");
    }

    // An outside program in the fixture's bin folder.
    std::string program(const std::string& name, const std::string& script) {
        std::string path = t / ("bin/" + name);
        std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }

    void running(int32_t pid, const std::string& name, const std::string& path = "") {
        platform::fake::FakeProcess p;
        p.basics.name = name;
        p.basics.uid = ::getuid();
        p.basics.startTime = 1000 + pid;
        p.commandLine = platform::ProcessCommandLine{path, {path.empty() ? name : path}};
        processes->processes[pid] = p;
    }

    static void file(const std::string& path, const std::string& text = "x") {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
    }
    static void folder(const std::string& path) { std::filesystem::create_directories(path); }

    // Sets the modification date of the path itself (links not followed) to `seconds` ago.
    static void age(const std::string& path, double seconds) {
        auto when = std::chrono::system_clock::now() -
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::duration<double>(seconds));
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
        timespec times[2] = {{time_t(ns / 1000000000), long(ns % 1000000000)},
                             {time_t(ns / 1000000000), long(ns % 1000000000)}};
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    // The same for the path and everything below it.
    static void ageTree(const std::string& path, double seconds) {
        if (std::filesystem::is_directory(std::filesystem::symlink_status(path))) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(path)) {
                age(e.path().string(), seconds);
            }
        }
        age(path, seconds);
    }

    std::vector<std::string> duCalls() const {
        std::vector<std::string> lines;
        std::ifstream in(t / "du.log");
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    const Cleanup::Item* find(const std::vector<Cleanup::Item>& items, const std::string& id) const {
        for (const auto& i : items) {
            if (i.id == id) {
                return &i;
            }
        }
        return nullptr;
    }

    static constexpr double kDay = 86400;

    platform::fake::TempDir t;
    std::string home = t / "home";
    std::string tmp = t / "tmp";
    std::shared_ptr<platform::fake::FakeProcessInfo> processes;
    std::optional<int64_t> free = 1000;
};

} // namespace welmo::test
