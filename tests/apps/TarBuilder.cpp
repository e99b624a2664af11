/*
 * Builds tar archives in memory for tests. header lays out one 512-byte ustar header, padded
 * rounds data up to whole blocks, and tarOf joins them, writing a pax or GNU long-name member
 * ahead of a member whose name is asked to go there. Options can leave out the two zero blocks
 * that end an archive, or spoil the first header's checksum, so tests can give an extractor
 * damaged input.
 */
#include "TarBuilder.hpp"

#include <cstdio>
#include <cstring>

namespace welmo::test {

namespace {

constexpr size_t blockSize = 512;

// Copies at most length bytes and writes no terminator; the header is zero-filled, so a shorter
// text stays followed by zeros.
void put(std::string& header, size_t offset, size_t length, const std::string& text) {
    std::memcpy(header.data() + offset, text.data(), std::min(length, text.size()));
}

// Writes length-1 zero-padded octal digits and leaves the field's last byte zero; a size of 1000
// in the 12-byte field becomes "00000001750".
void putOctal(std::string& header, size_t offset, size_t length, unsigned long long value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llo", int(length - 1), value);
    put(header, offset, length - 1, buf);
}

std::string header(const std::string& name, char type, size_t size, const std::string& link, unsigned mode,
                   bool breakChecksum) {
    std::string h(blockSize, '\0');
    put(h, 0, 100, name);
    putOctal(h, 100, 8, mode);
    putOctal(h, 108, 8, 0);
    putOctal(h, 116, 8, 0);
    putOctal(h, 124, 12, size);
    putOctal(h, 136, 12, 1700000000);
    h[156] = type;
    put(h, 157, 100, link);
    std::memcpy(h.data() + 257,
                "ustar\0"
                "00",
                8);
    put(h, 265, 32, "owner");
    put(h, 297, 32, "group");
    // The checksum is the byte sum taken with its own 8 bytes counted as spaces, so they are set
    // to spaces before summing.
    std::memset(h.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) {
        sum += c;
    }
    char buf[8];
    // Six octal digits plus the terminator snprintf adds; copying 7 bytes leaves the eighth a
    // space. breakChecksum adds one, so the stored sum no longer matches.
    std::snprintf(buf, sizeof buf, "%06o", sum + (breakChecksum ? 1 : 0));
    std::memcpy(h.data() + 148, buf, 7);
    return h;
}

std::string padded(std::string data) {
    data.resize((data.size() + blockSize - 1) / blockSize * blockSize, '\0');
    return data;
}

// A pax record is "<length> key=value\n", where length counts its own digits. For path=ab the body
// is 9 bytes, so the loop tries 10 (2+9=11, no match), then 11 (2+9=11), and returns "11
// path=ab\n".
std::string paxRecord(const std::string& key, const std::string& value) {
    std::string body = " " + key + "=" + value + "\n";
    size_t length = body.size() + 1;
    while (std::to_string(length).size() + body.size() != length) {
        ++length;
    }
    return std::to_string(length) + body;
}

} // namespace

std::string tarOf(const std::vector<TarMember>& members, const TarOptions& options) {
    std::string out;
    bool first = true;
    for (const auto& m : members) {
        // Only the first header written is spoiled; for a long-named member that is the pax or GNU
        // header, while the member's own header is written correct.
        bool broken = options.breakChecksum && first;
        first = false;
        std::string name = m.name;
        if (m.paxName) {
            std::string pax = paxRecord("path", m.name);
            out += header("PaxHeaders/x", 'x', pax.size(), "", 0644, broken) + padded(pax);
            // A reader has to replace this placeholder name with the one from the preceding
            // header.
            name = "ignored-short-name";
        } else if (m.gnuName) {
            std::string longName = m.name + '\0';
            out += header("././@LongLink", 'L', longName.size(), "", 0644, broken) + padded(longName);
            name = "ignored-short-name";
        } else {
            out += header(name, m.type, m.data.size(), m.link, m.mode, broken);
            out += padded(m.data);
            // Skips the second header write below, which only long-named members need.
            continue;
        }
        out += header(name, m.type, m.data.size(), m.link, m.mode, false) + padded(m.data);
    }
    if (options.endMarker) {
        out += std::string(2 * blockSize, '\0');
    }
    return out;
}

std::string infoPlist(const std::string& bundleID, const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>CFBundleIdentifier</key><string>" +
           bundleID + "</string>\n<key>CFBundleShortVersionString</key><string>" + version +
           "</string>\n</dict>\n</plist>\n";
}

std::vector<TarMember> bundleMembers(const std::string& bundleID, const std::string& version) {
    return {
        {"Tovik Welmo.app/", '5', "", "", 0755},
        {"Tovik Welmo.app/Contents/", '5', "", "", 0755},
        {"Tovik Welmo.app/Contents/Info.plist", '0', infoPlist(bundleID, version)},
        {"Tovik Welmo.app/Contents/MacOS/", '5', "", "", 0755},
        {"Tovik Welmo.app/Contents/MacOS/Tovik Welmo", '0', "#!/bin/sh\nexit 0\n", "", 0755},
    };
}

} // namespace welmo::test
