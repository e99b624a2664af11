#pragma once
// A cell colour as the screen stores it: one 32-bit word, so cells stay small and compare cheaply.

#include <cstdint>

namespace welmo::term {

struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A colour with 16-bit channels, as views hand palettes to the engine.
struct Rgb16 {
    uint16_t red = 0;
    uint16_t green = 0;
    uint16_t blue = 0;
};

class Color {
  public:
    enum class Kind : uint8_t { Default = 0, DefaultInverted = 1, Palette = 2, Direct = 3 };

    constexpr Color() = default;
    static constexpr Color defaultColor() { return Color(0); }
    static constexpr Color defaultInverted() { return Color(uint32_t(Kind::DefaultInverted) << 24); }
    static constexpr Color palette(uint8_t index) { return Color(uint32_t(Kind::Palette) << 24 | index); }
    static constexpr Color trueColor(uint8_t r, uint8_t g, uint8_t b) {
        return Color(uint32_t(Kind::Direct) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b);
    }
    static constexpr Color trueColor(Rgb c) { return trueColor(c.red, c.green, c.blue); }
    // The colour whose bits() these are, as stored lines keep it.
    static constexpr Color fromBits(uint32_t bits) { return Color(bits); }

    constexpr Kind kind() const { return Kind(bits_ >> 24); }
    // Either of the two default colours: neither a palette index nor a true colour.
    constexpr bool isDefault() const { return kind() == Kind::Default || kind() == Kind::DefaultInverted; }
    constexpr uint8_t index() const { return uint8_t(bits_); }
    constexpr uint8_t red() const { return uint8_t(bits_ >> 16); }
    constexpr uint8_t green() const { return uint8_t(bits_ >> 8); }
    constexpr uint8_t blue() const { return uint8_t(bits_); }
    constexpr Rgb rgb() const { return {red(), green(), blue()}; }
    constexpr uint32_t bits() const { return bits_; }

    friend constexpr bool operator==(Color a, Color b) { return a.bits_ == b.bits_; }

  private:
    constexpr explicit Color(uint32_t bits) : bits_(bits) {}
    uint32_t bits_ = 0;
};

} // namespace welmo::term
