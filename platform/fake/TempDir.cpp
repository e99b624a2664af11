/*
 * Makes a fresh folder with mkdtemp under the given base, or $TMPDIR (/tmp when unset or empty),
 * and removes its whole tree on destruction, ignoring errors.
 */
#include "platform/fake/TempDir.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace welmo::platform::fake {

namespace {
std::string defaultBase() {
    const char* base = std::getenv("TMPDIR");
    return base && *base ? base : "/tmp";
}
} // namespace

TempDir::TempDir() : TempDir(defaultBase()) {}

TempDir::TempDir(const std::string& base) {
    std::string tmpl = base + "/welmo-test-XXXXXX";
    // mkdtemp fills the six X's in place, so tmpl then holds the made path.
    if (!mkdtemp(tmpl.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

} // namespace welmo::platform::fake
