#pragma once
// The one gateway to the system management controller: reads and writes keys, decodes values by
// their type code, lists the keys and reads the fans. No cache and no lock: one thread at a time.

#include "core/monitor/FanInfo.hpp"
#include "platform/SMCClient.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace welmo {

class SMC final {
  public:
    struct Value {
        std::string type;           // four characters, e.g. "flt " (the blank belongs to it)
        std::vector<uint8_t> bytes; // 1 to 32, in the controller's order

        std::optional<double> doubleValue() const;
        bool operator==(const Value&) const = default;
    };

    // The machine's controller; nothing when there is none to open.
    static std::unique_ptr<SMC> open();
    explicit SMC(std::shared_ptr<platform::SMCClient> client);

    std::optional<Value> read(std::string_view key) const;
    std::optional<double> readDouble(std::string_view key) const;
    // True only when the controller took the value. Non-finite values are refused unwritten.
    bool write(std::string_view key, double value) const;
    std::vector<std::string> allKeys() const;
    std::vector<FanInfo> fans() const;
    std::optional<FanInfo> fan(int64_t index) const;

    // The first four bytes folded high-first: "FNum" → 0x464E756D, "AB" → 0x4142.
    static uint32_t keyCode(std::string_view key);
    // The code's four bytes as ASCII, or "????".
    static std::string typeText(uint32_t code);
    // The bytes a number is written as for a type; nothing for a type that cannot be written or
    // a value that is not finite.
    static std::optional<std::vector<uint8_t>> encode(std::string_view type, double value);

  private:
    bool writeBytes(std::string_view key, const std::vector<uint8_t>& bytes) const;
    std::optional<std::string> keyAtIndex(int64_t index) const;

    std::shared_ptr<platform::SMCClient> client_;
};

} // namespace welmo
