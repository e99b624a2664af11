#pragma once
// Unpacks a release archive (POSIX ustar with pax or GNU long names) into a folder, keeping every
// member inside it: absolute names, "..", hard links, devices, FIFOs and symbolic links that lead
// out of the folder are refused, nothing is ever written through a link, set-id bits and owners
// are never restored.

#include <stdexcept>
#include <string>

namespace welmo {

struct TarError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Extracts the archive file into `folder`, which must exist. Throws TarError naming the first
// member refused or the damage found; what was extracted before stays for the caller to remove.
void extractTar(const std::string& archive, const std::string& folder);

} // namespace welmo
