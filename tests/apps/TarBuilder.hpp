#pragma once
// Writes tar archives member by member, including the hostile members no archiver would write.

#include <string>
#include <vector>

namespace welmo::test {

struct TarMember {
    std::string name;
    char type = '0'; // '0' file, '5' folder, '2' symbolic link, '1' hard link, '3' device, '6' FIFO
    std::string data;
    std::string link;
    unsigned mode = 0644;
    bool paxName = false; // the name goes in a pax header (as it must beyond 100 bytes)
    bool gnuName = false; // the name goes in a GNU long-name member
};

struct TarOptions {
    bool endMarker = true;
    bool breakChecksum = false; // of the first header
};

std::string tarOf(const std::vector<TarMember>& members, const TarOptions& options = {});

// The bundle every release archive holds: "Tovik Welmo.app" with an Info.plist of the given
// identifier and version and an executable script.
std::vector<TarMember> bundleMembers(const std::string& bundleID, const std::string& version);

// An Info.plist text with the two keys the release check reads.
std::string infoPlist(const std::string& bundleID, const std::string& version);

} // namespace welmo::test
