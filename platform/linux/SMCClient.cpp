// The controller's keys answered from hwmon. The key table is fixed when the client opens; every read
// goes to the files again.

#include "platform/SMCClient.hpp"

#include "platform/linux/KernelFiles.hpp"
#include "platform/linux/SMCClientHwmon.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

namespace welmo::platform {

namespace {

// Packs four characters big-endian, so the first character lands in the top byte. Text and runtime
// strings packed this way give equal codes.
constexpr uint32_t code(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
           uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
}

// Pads with spaces or cuts to four characters: "Tp" plus two digits fills all four, and a shorter
// name gets spaces at the end.
uint32_t code(const std::string& text) {
    uint32_t c = 0;
    for (size_t i = 0; i < 4; ++i) {
        c = c << 8 | uint8_t(i < text.size() ? text[i] : ' ');
    }
    return c;
}

constexpr uint32_t kFloat = code("flt ");
constexpr uint32_t kUInt8 = code("ui8 ");
constexpr uint32_t kUInt32 = code("ui32");

using Bytes = std::vector<uint8_t>;

// The value is narrowed to single precision and stored little-endian, low byte first.
Bytes floatBytes(double value) {
    uint32_t bits = std::bit_cast<uint32_t>(float(value));
    return {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
}

// This is the reverse of floatBytes. NaN and infinities come back as nullopt, so any writer that
// uses it refuses them.
std::optional<double> floatOf(std::span<const uint8_t> b) {
    if (b.size() != 4) {
        return std::nullopt;
    }
    uint32_t bits = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    double v = std::bit_cast<float>(bits);
    return std::isfinite(v) ? std::optional(v) : std::nullopt;
}

struct Key {
    uint32_t code = 0;
    uint32_t type = 0;
    uint32_t size = 0;
    std::function<std::optional<Bytes>()> read;
    std::function<bool(std::span<const uint8_t>)> write; // empty: read-only
};

// The file is read again on every call and the integer divided. A hwmon temperature of 45000
// millidegrees with divisor 1000 gives 45.0.
std::function<std::optional<Bytes>()> scaledFloat(std::string file, double divisor) {
    return [file = std::move(file), divisor]() -> std::optional<Bytes> {
        auto v = linuxfs::readInteger(file);
        if (!v) {
            return std::nullopt;
        }
        return floatBytes(double(*v) / divisor);
    };
}

// Base-36 digits, so each sensor family has room for 1296 keys in two characters.
std::string twoDigits(int n) {
    // For example, n = 37 gives "11". Past 1295 the digits wrap, so two sensors could end up with
    // the same key.
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    return {digits[(n / 36) % 36], digits[n % 36]};
}

class LinuxSMCClient final : public SMCClient {
  public:
    // #KEY and FNum go first, at indices 0 and 1, followed by fans and then temperatures. Their
    // readers are set at the end because both counts depend on the keys added later.
    explicit LinuxSMCClient(const std::string& sysRoot) {
        auto devices = hwmon::devices(sysRoot);
        keys_.push_back({code("#KEY"), kUInt32, 4, nullptr, nullptr});
        keys_.push_back({code("FNum"), kUInt8, 1, nullptr, nullptr});
        for (const auto& d : devices) {
            // fanCount_ counts every fan channel across all devices, including those past the
            // tenth that get no keys, so FNum reports them too.
            for (int n : hwmon::channels(d.folder, "fan", "_input")) {
                addFan(fanCount_++, d.folder, n);
            }
        }
        int tp = 0, tg = 0, ts = 0;
        for (const auto& d : devices) {
            for (int n : hwmon::channels(d.folder, "temp", "_input")) {
                // Each family keeps one counter across all devices, so the numbers go on from one
                // chip to the next.
                std::string key = hwmon::isProcessorDriver(d.name)  ? "Tp" + twoDigits(tp++)
                                  : hwmon::isGraphicsDriver(d.name) ? "Tg" + twoDigits(tg++)
                                                                    : "Ts" + twoDigits(ts++);
                std::string file = d.folder + "/temp" + std::to_string(n) + "_input";
                keys_.push_back({code(key), kFloat, 4, scaledFloat(file, 1000.0), nullptr});
            }
        }
        // The count includes #KEY and FNum themselves.
        uint32_t count = uint32_t(keys_.size());
        keys_[0].read = [count]() -> std::optional<Bytes> {
            return Bytes{uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count)};
        };
        uint8_t fans = uint8_t(std::min(fanCount_, 255));
        keys_[1].read = [fans]() -> std::optional<Bytes> { return Bytes{fans}; };
        // emplace keeps the first index when two keys share a code.
        for (size_t i = 0; i < keys_.size(); ++i) {
            index_.emplace(keys_[i].code, i);
        }
    }

    uint32_t keyCount() override { return uint32_t(keys_.size()); }

    std::optional<uint32_t> keyAtIndex(uint32_t index) override {
        if (index >= keys_.size()) {
            return std::nullopt;
        }
        return keys_[index].code;
    }

    std::optional<SMCKeyInfo> keyInfo(uint32_t key) override {
        const Key* k = find(key);
        if (!k) {
            return std::nullopt;
        }
        return SMCKeyInfo{k->size, k->type, uint8_t(k->write ? 0xD0 : 0x90)};
    }

    std::optional<Bytes> readBytes(uint32_t key, uint32_t size) override {
        const Key* k = find(key);
        // Sizes from 1 to 32 are accepted. resize pads a short reading with zeros and cuts a long
        // one, so a float key read with size 8 gives its 4 bytes and then 4 zeros.
        if (!k || size == 0 || size > 32) {
            return std::nullopt;
        }
        auto bytes = k->read();
        if (!bytes) {
            return std::nullopt;
        }
        bytes->resize(size, 0);
        return bytes;
    }

    bool writeBytes(uint32_t key, std::span<const uint8_t> bytes) override {
        const Key* k = find(key);
        // Because the size must match exactly, a writer never gets a span of the wrong length; the
        // mode writer relies on this to read b[0].
        return k && k->write && bytes.size() == k->size && k->write(bytes);
    }

  private:
    const Key* find(uint32_t key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &keys_[it->second];
    }

    // i is the fan's position among all fans of all devices, which puts it in the key prefix F0 to
    // F9.
    void addFan(int i, const std::string& folder, int n) {
        // Past fan 9 the keys no longer fit in four characters, so those fans have none.
        if (i > 9) {
            return;
        }
        std::string prefix = "F" + std::to_string(i);
        std::string fan = folder + "/fan" + std::to_string(n);
        std::string pwm = folder + "/pwm" + std::to_string(n);
        keys_.push_back({code(prefix + "Ac"), kFloat, 4, scaledFloat(fan + "_input", 1), nullptr});
        if (linuxfs::exists(fan + "_min")) {
            keys_.push_back({code(prefix + "Mn"), kFloat, 4, scaledFloat(fan + "_min", 1), nullptr});
        }
        if (linuxfs::exists(fan + "_max")) {
            keys_.push_back({code(prefix + "Mx"), kFloat, 4, scaledFloat(fan + "_max", 1), nullptr});
        }
        addTarget(prefix, fan, pwm);
        addMode(prefix, fan, pwm);
    }

    void addTarget(const std::string& prefix, const std::string& fan, const std::string& pwm) {
        // The first of these files that exists is used for both reading and writing. The rpm
        // written is rounded, and values outside [0, 1e6) are refused.
        for (const char* suffix : {"_target", "_output"}) {
            std::string file = fan + suffix;
            if (linuxfs::exists(file)) {
                auto write = [file](std::span<const uint8_t> b) {
                    auto rpm = floatOf(b);
                    return rpm && *rpm >= 0 && *rpm < 1e6 &&
                           linuxfs::writeText(file, std::to_string(std::lround(*rpm)));
                };
                keys_.push_back({code(prefix + "Tg"), kFloat, 4, scaledFloat(file, 1), write});
                return;
            }
        }
        // A duty cycle is a target only as a share of the fan's highest speed.
        std::string max = fan + "_max";
        if (!linuxfs::exists(pwm) || !linuxfs::exists(max)) {
            return;
        }
        // The duty is taken as a value from 0 to 255 of the fan's maximum: duty 128 with a maximum
        // of 2000 reads as about 1003.9 rpm.
        auto read = [pwm, max]() -> std::optional<Bytes> {
            auto duty = linuxfs::readInteger(pwm);
            auto top = linuxfs::readInteger(max);
            if (!duty || !top || *top <= 0) {
                return std::nullopt;
            }
            return floatBytes(double(*duty) * double(*top) / 255.0);
        };
        // This is the reverse of the reader: 1000 rpm with a maximum of 2000 gives 127.5, which
        // rounds to 128. Anything above the maximum clamps to 255.
        auto write = [pwm, max](std::span<const uint8_t> b) {
            auto rpm = floatOf(b);
            auto top = linuxfs::readInteger(max);
            if (!rpm || !top || *top <= 0) {
                return false;
            }
            long duty = std::lround(std::clamp(*rpm * 255.0 / double(*top), 0.0, 255.0));
            return linuxfs::writeText(pwm, std::to_string(duty));
        };
        keys_.push_back({code(prefix + "Tg"), kFloat, 4, read, write});
    }

    void addMode(const std::string& prefix, const std::string& fan, const std::string& pwm) {
        std::string manual = fan + "_manual";
        std::string enable = pwm + "_enable";
        // fan*_manual wins over pwm*_enable when both exist.
        bool direct = linuxfs::exists(manual);
        if (!direct && !linuxfs::exists(enable)) {
            return;
        }
        std::string file = direct ? manual : enable;
        auto read = [file]() -> std::optional<Bytes> {
            auto v = linuxfs::readInteger(file);
            if (!v) {
                return std::nullopt;
            }
            // Any value other than 1 reads as 0.
            return Bytes{uint8_t(*v == 1 ? 1 : 0)};
        };
        // pwm*_enable: 1 is manual control, 2 the chip's automatic control.
        auto write = [file, direct](std::span<const uint8_t> b) {
            if (b[0] > 1) {
                return false;
            }
            // Asking for 0 writes "0" to fan*_manual but "2" to pwm*_enable.
            return linuxfs::writeText(file, b[0] == 1 ? "1" : (direct ? "0" : "2"));
        };
        keys_.push_back({code(prefix + "Md"), kUInt8, 1, read, write});
    }

    std::vector<Key> keys_;
    std::map<uint32_t, size_t> index_;
    int fanCount_ = 0;
};

} // namespace

// Without a hwmon class folder the client is null, so the slot is left without one.
std::shared_ptr<SMCClient> openLinuxSMCClient(const std::string& sysRoot) {
    if (!linuxfs::exists(sysRoot + "/class/hwmon")) {
        return nullptr;
    }
    return std::make_shared<LinuxSMCClient>(sysRoot);
}

Slot<SMCClient>& smcClientSlot() {
    static auto& slot = *new Slot<SMCClient>([] { return openLinuxSMCClient("/sys"); });
    return slot;
}

} // namespace welmo::platform
