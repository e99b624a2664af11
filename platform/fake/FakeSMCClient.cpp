/*
 * Keeps a test's keys with their type, bytes and declared size. The controller calls work on
 * four-byte key codes that code() and text() convert to and from the stored names. Keys are
 * indexed in the order they were first added, every key-info request is logged, and accepted
 * writes replace the stored bytes.
 */
#include "platform/fake/FakeSMCClient.hpp"

#include <algorithm>
#include <bit>

namespace welmo::platform::fake {

// Packs up to four characters big-endian and pads with zero bytes; "AB" becomes 0x41420000, and
// characters past the fourth are dropped.
uint32_t FakeSMCClient::code(const std::string& key) {
    uint32_t c = 0;
    for (size_t i = 0; i < 4; ++i) {
        c = c << 8 | uint8_t(i < key.size() ? key[i] : 0);
    }
    return c;
}

std::string FakeSMCClient::text(uint32_t code) {
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        // Zero bytes are skipped wherever they fall, so text(code("AB")) gives "AB" again.
        if (char ch = char(code >> shift); ch != 0) {
            s += ch;
        }
    }
    return s;
}

void FakeSMCClient::set(const std::string& key, const std::string& type, std::vector<uint8_t> bytes,
                        std::optional<uint32_t> size) {
    if (!keys_.count(key)) {
        order_.push_back(key);
    }
    // The declared size can differ from the bytes held, so reads and writes can be checked against
    // a size the stored data does not have.
    uint32_t n = size.value_or(uint32_t(bytes.size()));
    keys_[key] = Entry{type, std::move(bytes), n};
}

void FakeSMCClient::setFloat(const std::string& key, float value) {
    uint32_t bits = std::bit_cast<uint32_t>(value);
    set(key, "flt ", {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)});
}

void FakeSMCClient::remove(const std::string& key) {
    keys_.erase(key);
    order_.erase(std::remove(order_.begin(), order_.end(), key), order_.end());
}

std::optional<std::vector<uint8_t>> FakeSMCClient::bytes(const std::string& key) const {
    auto it = keys_.find(key);
    if (it == keys_.end()) {
        return std::nullopt;
    }
    return it->second.bytes;
}

std::optional<uint32_t> FakeSMCClient::keyAtIndex(uint32_t index) {
    if (index >= order_.size()) {
        return std::nullopt;
    }
    return code(order_[index]);
}

std::optional<SMCKeyInfo> FakeSMCClient::keyInfo(uint32_t key) {
    // Logged before the lookup, so unknown keys are logged too.
    asked.push_back(text(key));
    auto it = keys_.find(text(key));
    if (it == keys_.end()) {
        return std::nullopt;
    }
    return SMCKeyInfo{it->second.size, code(it->second.type), 0};
}

std::optional<std::vector<uint8_t>> FakeSMCClient::readBytes(uint32_t key, uint32_t size) {
    auto it = keys_.find(text(key));
    // Reads above 32 bytes fail; shorter or longer stored data is cut or zero-padded to the
    // requested size.
    if (it == keys_.end() || size > 32) {
        return std::nullopt;
    }
    auto out = it->second.bytes;
    out.resize(size, 0);
    return out;
}

bool FakeSMCClient::writeBytes(uint32_t key, std::span<const uint8_t> bytes) {
    std::string name = text(key);
    auto it = keys_.find(name);
    // A write must match the declared size exactly, not the length of the stored bytes.
    if (it == keys_.end() || refused_.count(name) || bytes.size() != it->second.size) {
        return false;
    }
    it->second.bytes.assign(bytes.begin(), bytes.end());
    writes.emplace_back(name, it->second.bytes);
    return true;
}

} // namespace welmo::platform::fake
