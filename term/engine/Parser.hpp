#pragma once
// A VT500-style escape-sequence parser (ground, escape, CSI, OSC, DCS and SOS/PM/APC states). It
// keeps its state between writes, so a sequence or a UTF-8 character split across two chunks is
// read as if it had come whole, and it hands runs of printable ASCII to its handler in one call.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace welmo::term {

struct Params {
    static constexpr int kMax = 32;
    int count = 0;
    int32_t values[kMax]; // -1 where the parameter was left out
    uint32_t subMask = 0; // bit i: values[i] is a sub-parameter (it followed a colon)

    int get(int i, int fallback) const { return i < count && values[i] >= 0 ? values[i] : fallback; }
    // The usual reading of counts and positions: missing or 0 means `fallback`.
    int count1(int i, int fallback = 1) const {
        int v = get(i, 0);
        return v == 0 ? fallback : v;
    }
    bool isSub(int i) const { return i < count && (subMask >> i & 1) != 0; }
};

struct Sequence {
    char prefix = 0;            // private marker of a CSI or DCS: '?', '>', '<' or '='
    char intermediates[2] = {}; // up to two bytes 0x20..0x2F
    int intermediateCount = 0;
    char final = 0;
    Params params;
    // The ESC that began it came right after printed text (REP repeats only then).
    bool afterText = false;

    char intermediate() const { return intermediateCount > 0 ? intermediates[0] : 0; }
};

class ParserHandler {
  public:
    virtual ~ParserHandler() = default;
    virtual void printAscii(const char* text, size_t length) = 0;
    virtual void print(const char32_t* codePoints, size_t count) = 0;
    virtual void execute(uint8_t control) = 0;
    virtual void escDispatch(const Sequence& seq) = 0;
    virtual void csiDispatch(const Sequence& seq) = 0;
    // The whole payload between ESC ] and its terminator; `bel` when it ended with BEL rather than ST.
    virtual void oscDispatch(std::string_view payload, bool bel) = 0;
    virtual void dcsDispatch(const Sequence& seq, std::string_view data) = 0;
};

class Parser {
  public:
    // Longer strings are consumed but not dispatched.
    static constexpr size_t kMaxStringLength = 4 << 20;
    // A string buffer grown past this is given back once its string is handled.
    static constexpr size_t kKeptStringCapacity = 64 << 10;

    explicit Parser(ParserHandler& handler) : handler_(handler) {}
    void feed(std::string_view bytes);
    void reset();
    size_t memoryUsage() const { return string_.capacity(); }
    // Bytes that bring a parser at rest to where this one stands in an unfinished sequence or
    // character, so that what follows reads the same on both; empty at rest. Rebuilt from the state
    // (the bytes read are not kept): a string too long to dispatch comes back as one that is not
    // dispatched either, without its text.
    std::string pending() const;

  private:
    enum class State : uint8_t {
        Ground,
        Escape,
        EscapeIntermediate,
        CsiEntry,
        CsiParam,
        CsiIntermediate,
        CsiIgnore,
        OscString,
        DcsEntry,
        DcsParam,
        DcsIntermediate,
        DcsPassthrough,
        DcsIgnore,
        IgnoreString,
    };

    size_t ground(const unsigned char* p, size_t n);
    size_t decodeUtf8(const unsigned char* p, size_t n);
    size_t oscString(const unsigned char* p, size_t n);
    size_t passthrough(const unsigned char* p, size_t n);
    size_t csiParams(const unsigned char* p, size_t n);
    void step(unsigned char b);
    void clear();
    void enterEscape();
    void collect(unsigned char b);
    void param(unsigned char b);
    void finishParams();
    void endOsc(bool bel);
    void endDcs();
    void appendString(const unsigned char* p, size_t n);
    // Empties the string buffer, giving back a large one.
    void releaseString();

    ParserHandler& handler_;
    State state_ = State::Ground;
    Sequence seq_;
    int32_t current_ = -1; // the parameter being read
    bool currentIsSub_ = false;
    bool pending_ = false;  // a parameter slot is open (digits read or a separator seen)
    bool overflow_ = false; // too many intermediates: the sequence is read and dropped
    std::string string_;    // OSC payload or DCS data
    bool stringOverflow_ = false;
    bool printed_ = false; // the last byte read was printed text
    // UTF-8 decoding carried across writes.
    char32_t utf8Code_ = 0;
    int utf8Need_ = 0;
    unsigned char utf8Low_ = 0x80;
    unsigned char utf8High_ = 0xBF;
};

} // namespace welmo::term
