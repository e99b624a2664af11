#pragma once
// Unpacks a release archive (POSIX ustar with pax or GNU long names) into a folder, keeping every
// member inside it: absolute names, "..", hard links, devices, FIFOs and symbolic links that lead
// out of the folder are refused, nothing is ever written through a link, set-id bits and owners
// are never restored.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace welmo {

struct TarError : std::runtime_error {
    explicit TarError(const std::string& what, int error = 0) : std::runtime_error(what), error(error) {}
    // The system's error when writing the folder failed (a full disk, say); 0 when the archive
    // itself was refused.
    int error;
};

// What one archive may put on the disk.
struct TarLimits {
    uint64_t bytes = uint64_t(4) << 30; // the members' data, added up
    uint64_t members = 1000000;         // files, folders and links made
};

// Extracts the archive file into `folder`, which must exist. Throws TarError naming the first
// member refused, the limit passed or the damage found; what was extracted before stays for the
// caller to remove.
void extractTar(const std::string& archive, const std::string& folder, const TarLimits& limits = {});

} // namespace welmo
