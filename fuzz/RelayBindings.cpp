// The relay's bindings file on any bytes: it is taken whole or refused with a reason, never half
// read, and a file it took is written and read again to the same text.
#include "fuzz/RoundTrip.hpp"
#include "tools/welmo-relay/Bindings.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const fs::path& workspace() {
    static const fs::path dir = [] {
        std::string templ = (fs::temp_directory_path() / "bindings-fuzz-XXXXXX").string();
        if (!::mkdtemp(templ.data())) {
            fuzz::broken("no temporary folder");
        }
        return fs::path(templ);
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using welmo::relay::Bindings;
    const fs::path file = workspace() / "bindings.json";
    const fs::path copy = workspace() / "again.json";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    std::optional<Bindings> read;
    try {
        read.emplace(file.string());
    } catch (const std::runtime_error&) {
        return 0;
    }
    // A change makes it write; the same change on the copy read back must give the same text.
    const auto now = Bindings::Time(std::chrono::seconds(1'700'000'000));
    read->bind("fuzz-mac", "token", now);
    auto text = read->snapshot();
    if (!text) {
        fuzz::broken("a changed table gives nothing to write");
    }
    if (auto why = Bindings::write(copy.string(), *text)) {
        fuzz::broken("the bindings file cannot be written");
    }
    std::optional<Bindings> again;
    try {
        again.emplace(copy.string());
    } catch (const std::runtime_error&) {
        fuzz::broken("a file the relay wrote does not read back");
    }
    if (again->size() != read->size() || again->check("fuzz-mac", "token") != Bindings::Match::fits) {
        fuzz::broken("the bindings read back are not those written");
    }
    again->bind("fuzz-mac", "token", now);
    if (again->snapshot() != text) {
        fuzz::broken("the bindings file changes when written a second time");
    }
    return 0;
}
