#pragma once
// A controller that keeps raw bytes per key, in the order keys were added.

#include "platform/SMCClient.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace welmo::platform::fake {

class FakeSMCClient final : public SMCClient {
  public:
    // Adds or replaces a key; the key's size is the number of bytes unless `size` says otherwise.
    void set(const std::string& key, const std::string& type, std::vector<uint8_t> bytes,
             std::optional<uint32_t> size = std::nullopt);
    void setFloat(const std::string& key, float value);
    void remove(const std::string& key);
    // Writes to this key are refused by the controller.
    void refuseWrites(const std::string& key) { refused_.insert(key); }
    std::optional<std::vector<uint8_t>> bytes(const std::string& key) const;

    uint32_t keyCount() override { return uint32_t(order_.size()); }
    std::optional<uint32_t> keyAtIndex(uint32_t index) override;
    std::optional<SMCKeyInfo> keyInfo(uint32_t key) override;
    std::optional<std::vector<uint8_t>> readBytes(uint32_t key, uint32_t size) override;
    bool writeBytes(uint32_t key, std::span<const uint8_t> bytes) override;

    // Every key code asked for, and every accepted write, in order.
    std::vector<std::string> asked;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> writes;

    static uint32_t code(const std::string& key);
    static std::string text(uint32_t code);

  private:
    struct Entry {
        std::string type;
        std::vector<uint8_t> bytes;
        uint32_t size = 0;
    };
    std::map<std::string, Entry> keys_;
    std::vector<std::string> order_;
    std::set<std::string> refused_;
};

} // namespace welmo::platform::fake
