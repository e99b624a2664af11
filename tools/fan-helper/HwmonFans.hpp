#pragma once
// The fan keys as the helper serves them: the sensor layer's hwmon client answers every read, and
// the helper writes the fans itself. Its writes stay beneath the hwmon root, never set a speed below
// the fan's floor, and go only to fans it took over: each fan is recorded with the mode it was found
// in before its first manual write, and "automatic" gives it that mode back.

#include "FanHelperService.hpp"
#include "TakenFans.hpp"
#include "platform/SMCClient.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace welmo::fanhelper {

class HwmonFans final : public platform::SMCClient, public HeldFans {
  public:
    // The fans under `sysRoot` in the order the sensor layer numbers them; `reader` is its client
    // for the same root, `stateFile` the record of the fans taken.
    HwmonFans(std::string sysRoot, std::shared_ptr<platform::SMCClient> reader, std::string stateFile,
              std::function<void(const std::string&)> log = nullptr);

    uint32_t keyCount() override { return reader_->keyCount(); }
    std::optional<uint32_t> keyAtIndex(uint32_t index) override { return reader_->keyAtIndex(index); }
    std::optional<platform::SMCKeyInfo> keyInfo(uint32_t key) override { return reader_->keyInfo(key); }
    // A fan's mode reads manual only while the helper holds the fan and its mode file says so.
    std::optional<std::vector<uint8_t>> readBytes(uint32_t key, uint32_t size) override;
    // The fans' modes ("F<i>Md": 1 takes the fan, 0 gives it back as found) and targets ("F<i>Tg",
    // of a fan taken); nothing else is written.
    bool writeBytes(uint32_t key, std::span<const uint8_t> bytes) override;

    bool writable() const override;
    bool anyHeld() const override { return taken_.any(); }
    bool handBack() override { return taken_.handBackAll(); }

  private:
    struct Channel {
        int64_t fan = 0;
        std::string mode;  // below the root
        std::string speed; // below the root
        bool duty = false; // the speed is a pwm duty of 255, not revolutions per minute
        std::string min;   // "" when the fan has no such file
        std::string max;
    };
    const Channel* channel(int64_t fan) const;
    bool take(const Channel& c);
    bool writeSpeed(const Channel& c, double rpm);
    // The lowest speed file value the fan is ever given.
    std::optional<long> floorOf(const Channel& c) const;
    std::optional<double> number(const std::string& relative) const;

    std::string root_;
    std::shared_ptr<platform::SMCClient> reader_;
    std::vector<Channel> channels_;
    TakenFans taken_;
};

} // namespace welmo::fanhelper
