/*
 * Wraps a platform SMC client, which may be absent, in which case open gives nothing. Keys are
 * texts of up to four characters packed into a 32-bit code. Every read asks the client for the
 * key's size and type code, then reads exactly that many bytes. A value decodes to a number
 * according to its type text. A write first reads the key to learn its type, encodes the number in
 * that type, and sends it only when the byte count matches the key's size. Key and fan listings
 * read a count key, then walk the indexes below it.
 */
#include "core/monitor/SMC.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace welmo {

namespace {

// Bounds both reads and writes: a key reporting zero bytes or more than this is refused.
constexpr uint32_t kMaxBytes = 32;

// First byte is the high one, e.g. {0x01, 0x02} gives 258; callers check for two bytes first.
uint16_t bigEndian16(const std::vector<uint8_t>& b) {
    return uint16_t(b[0] << 8 | b[1]);
}

// Truncates toward zero after clamping; the count of keys or fans read as a number.
int64_t countOf(std::optional<double> v) {
    if (!v || !std::isfinite(*v) || *v < 0) {
        return 0;
    }
    // E.g. 3.9 gives 3; the cap keeps every index within what keyAtIndex accepts.
    return int64_t(std::min(std::trunc(*v), double(std::numeric_limits<uint32_t>::max())));
}

} // namespace

std::unique_ptr<SMC> SMC::open() {
    auto client = platform::smcClient();
    if (!client) {
        return nullptr;
    }
    return std::make_unique<SMC>(std::move(client));
}

SMC::SMC(std::shared_ptr<platform::SMCClient> client) : client_(std::move(client)) {}

// First character is the most significant byte, e.g. "AB" gives 0x41 * 256 + 0x42 = 16706.
// Characters past the fourth are ignored and shorter keys are not padded.
uint32_t SMC::keyCode(std::string_view key) {
    uint32_t code = 0;
    for (size_t i = 0; i < key.size() && i < 4; ++i) {
        code = code * 256 + uint8_t(key[i]);
    }
    return code;
}

std::string SMC::typeText(uint32_t code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        uint8_t c = uint8_t(code >> shift);
        if (c > 0x7F) {
            return "????";
        }
        text += char(c);
    }
    return text;
}

std::optional<double> SMC::Value::doubleValue() const {
    const auto& b = bytes;
    // Unlike the integer types below, this one is read little-endian.
    if (type == "flt ") {
        if (b.size() < 4) {
            return std::nullopt;
        }
        uint32_t bits = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return double(std::bit_cast<float>(bits));
    }
    if (type == "ui8 " || type == "flag") {
        return b.empty() ? std::nullopt : std::optional<double>(b[0]);
    }
    if (type == "ui16") {
        return b.size() < 2 ? std::nullopt : std::optional<double>(bigEndian16(b));
    }
    if (type == "ui32") {
        if (b.size() < 4) {
            return std::nullopt;
        }
        return double(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
    }
    if (type == "fpe2") {
        // E.g. {0x01, 0x90} gives 400 * 0.25 = 100.
        return b.size() < 2 ? std::nullopt : std::optional<double>(bigEndian16(b) * 0.25);
    }
    if (type == "sp78") {
        // Signed, in 256ths: {0xFF, 0x80} gives -128 / 256 = -0.5.
        return b.size() < 2 ? std::nullopt : std::optional<double>(int16_t(bigEndian16(b)) * 0.00390625);
    }
    return std::nullopt;
}

std::optional<SMC::Value> SMC::read(std::string_view key) const {
    uint32_t code = keyCode(key);
    auto info = client_->keyInfo(code);
    if (!info || info->size == 0 || info->size > kMaxBytes) {
        return std::nullopt;
    }
    auto bytes = client_->readBytes(code, info->size);
    if (!bytes || bytes->size() < info->size) {
        return std::nullopt;
    }
    // The client may return more bytes than the key's size; the extra is cut off.
    bytes->resize(info->size);
    return Value{typeText(info->type), std::move(*bytes)};
}

std::optional<double> SMC::readDouble(std::string_view key) const {
    auto v = read(key);
    return v ? v->doubleValue() : std::nullopt;
}

std::optional<std::vector<uint8_t>> SMC::encode(std::string_view type, double value) {
    // A NaN would otherwise clamp to the top of the range and spin a fan to full speed.
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    if (type == "flt ") {
        float f = float(value);
        if (!std::isfinite(f)) {
            return std::nullopt;
        }
        uint32_t bits = std::bit_cast<uint32_t>(f);
        return std::vector<uint8_t>{uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16),
                                    uint8_t(bits >> 24)};
    }
    if (type == "fpe2") {
        // E.g. 100 gives 400, sent as {0x01, 0x90}; negatives become 0.
        auto n = uint16_t(std::trunc(std::clamp(value * 4, 0.0, 16383.0)));
        return std::vector<uint8_t>{uint8_t(n >> 8), uint8_t(n)};
    }
    if (type == "ui8 " || type == "flag") {
        return std::vector<uint8_t>{uint8_t(std::trunc(std::clamp(value, 0.0, 255.0)))};
    }
    return std::nullopt;
}

bool SMC::writeBytes(std::string_view key, const std::vector<uint8_t>& bytes) const {
    uint32_t code = keyCode(key);
    auto info = client_->keyInfo(code);
    // The byte count must equal the size the key reports.
    if (!info || bytes.size() != info->size || bytes.size() > kMaxBytes) {
        return false;
    }
    return client_->writeBytes(code, bytes);
}

bool SMC::write(std::string_view key, double value) const {
    // The current value supplies the type, so an unreadable key, or a type encode lacks (ui16,
    // ui32, sp78), fails the write.
    auto current = read(key);
    if (!current) {
        return false;
    }
    auto bytes = encode(current->type, value);
    return bytes && writeBytes(key, *bytes);
}

std::optional<std::string> SMC::keyAtIndex(int64_t index) const {
    if (index < 0 || index > int64_t(std::numeric_limits<uint32_t>::max())) {
        return std::nullopt;
    }
    auto code = client_->keyAtIndex(uint32_t(index));
    if (!code) {
        return std::nullopt;
    }
    return typeText(*code);
}

std::vector<std::string> SMC::allKeys() const {
    std::vector<std::string> keys;
    int64_t count = countOf(readDouble("#KEY"));
    for (int64_t i = 0; i < count; ++i) {
        // Indexes the client cannot resolve are skipped, so fewer keys than the count may come
        // back.
        if (auto key = keyAtIndex(i)) {
            keys.push_back(std::move(*key));
        }
    }
    return keys;
}

std::optional<FanInfo> SMC::fan(int64_t index) const {
    // E.g. index 0 reads "F0Ac"; a fan exists only if that key reads.
    std::string prefix = "F" + std::to_string(index);
    auto rpm = readDouble(prefix + "Ac");
    if (!rpm) {
        return std::nullopt;
    }
    FanInfo f;
    f.id = index;
    f.rpm = *rpm;
    f.minRPM = readDouble(prefix + "Mn").value_or(0);
    f.maxRPM = readDouble(prefix + "Mx").value_or(0);
    f.targetRPM = readDouble(prefix + "Tg");
    auto mode = readDouble(prefix + "Md");
    // Manual only when the mode key reads exactly 1; a missing mode key means not manual.
    f.manual = mode && *mode == 1;
    return f;
}

std::vector<FanInfo> SMC::fans() const {
    std::vector<FanInfo> list;
    int64_t count = countOf(readDouble("FNum"));
    for (int64_t i = 0; i < count; ++i) {
        // Unreadable fans are skipped, but the rest keep their index as id.
        if (auto f = fan(i)) {
            list.push_back(*f);
        }
    }
    return list;
}

} // namespace welmo
