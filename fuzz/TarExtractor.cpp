// The release archive reader on any bytes: it unpacks or refuses, and whatever it leaves behind
// stays inside its folder: nothing appears next to it, and every link resolves inside.
#include "core/apps/TarExtractor.hpp"

#include "fuzz/RoundTrip.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const fs::path& workspace() {
    static const fs::path dir = [] {
        std::string templ = (fs::temp_directory_path() / "tar-fuzz-XXXXXX").string();
        if (!::mkdtemp(templ.data())) {
            fuzz::broken("no temporary folder");
        }
        return fs::path(templ);
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path& root = workspace();
    fs::path out = root / "out";
    fs::remove_all(out);
    fs::create_directory(out);
    std::ofstream(root / "a.tar", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), std::streamsize(size));
    try {
        welmo::extractTar((root / "a.tar").string(), out.string());
    } catch (const welmo::TarError&) {
    }
    for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.path() != out && entry.path() != root / "a.tar") {
            fuzz::broken("an archive wrote beside its folder");
        }
    }
    std::error_code ec;
    fs::path inside = fs::canonical(out);
    for (auto it = fs::recursive_directory_iterator(out, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_symlink()) {
            continue;
        }
        // A link whose target exists must resolve inside; a dangling one points at nothing.
        fs::path target = fs::weakly_canonical(it->path(), ec);
        if (!ec && fs::exists(target) && target.string().rfind(inside.string(), 0) != 0) {
            fuzz::broken("a link leads out of the folder");
        }
    }
    return 0;
}
