// The escape-sequence parser on its own: parameters, markers, strings, aborts and UTF-8.
#include "term/engine/GraphemeTable.hpp"
#include "term/engine/Parser.hpp"

#include <gtest/gtest.h>

using namespace welmo::term;

namespace {

// Writes every action as text: "p:abc" printed, "x:0a" executed, "csi:?1;2h", "esc:(0",
// "osc:...|bel", "dcs:$q|m".
class Log : public ParserHandler {
  public:
    std::vector<std::string> items;

    // ASCII runs arrive as raw bytes and other text as code points; both go through appendPrint,
    // so a case cannot tell which path the parser took.
    void printAscii(const char* s, size_t n) override { appendPrint(std::string(s, n)); }
    // Code points are turned back into UTF-8 so printed text compares directly with the byte
    // strings in the cases, including the U+FFFD replacements that bad input produces.
    void print(const char32_t* cps, size_t n) override {
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            appendUtf8(s, cps[i]);
        }
        appendPrint(s);
    }
    // The control byte becomes two lowercase hex digits, so 0x0d logs as "x:0d"; the eight-byte
    // buffer holds "x:", two digits and the terminator.
    void execute(uint8_t c) override {
        char buf[8];
        std::snprintf(buf, sizeof buf, "x:%02x", c);
        items.emplace_back(buf);
    }
    void escDispatch(const Sequence& s) override { items.push_back("esc:" + seqText(s)); }
    void csiDispatch(const Sequence& s) override { items.push_back("csi:" + seqText(s)); }
    // bel is true only for a string ended by BEL; a string ended by ST or cut short by another
    // escape logs "|st".
    void oscDispatch(std::string_view p, bool bel) override {
        items.push_back("osc:" + std::string(p) + (bel ? "|bel" : "|st"));
    }
    void dcsDispatch(const Sequence& s, std::string_view data) override {
        items.push_back("dcs:" + seqText(s) + "|" + std::string(data));
    }

  private:
    void appendPrint(const std::string& s) {
        if (!items.empty() && items.back().rfind("p:", 0) == 0) {
            items.back() += s; // chunking of printed text is not the parser's promise
        } else {
            items.push_back("p:" + s);
        }
    }
    // Rebuilds the sequence as it was written: the prefix marker such as '?', then each parameter
    // joined by ':' if it is a sub-parameter or ';' otherwise, then intermediates and the final
    // byte. An omitted parameter holds a negative value and prints nothing, so "\x1b[;5H" logs as
    // ";5H" and "38:2::1" keeps its empty slot.
    static std::string seqText(const Sequence& s) {
        std::string out;
        if (s.prefix) {
            out += s.prefix;
        }
        for (int i = 0; i < s.params.count; ++i) {
            if (i > 0) {
                out += s.params.isSub(i) ? ':' : ';';
            }
            if (s.params.values[i] >= 0) {
                out += std::to_string(s.params.values[i]);
            }
        }
        out.append(s.intermediates, size_t(s.intermediateCount));
        out += s.final;
        return out;
    }
};

// With chunk 0 the bytes go in one feed; otherwise they go in slices of chunk bytes, the last
// slice possibly shorter because substr clamps at the end.
std::vector<std::string> parse(std::string_view bytes, size_t chunk = 0) {
    Log log;
    Parser p(log);
    if (chunk == 0) {
        p.feed(bytes);
    } else {
        for (size_t at = 0; at < bytes.size(); at += chunk) {
            p.feed(bytes.substr(at, chunk));
        }
    }
    return log.items;
}

TEST(ParserStates, Table) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string input;
        V expected;
    } cases[] = {
        {"plain", "abc", {"p:abc"}},
        {"controls", "a\r\nb\x07", {"p:a", "x:0d", "x:0a", "p:b", "x:07"}},
        {"csi params", "\x1b[1;22;333m", {"csi:1;22;333m"}},
        {"csi empty params", "\x1b[;5H\x1b[5;H\x1b[H", {"csi:;5H", "csi:5;H", "csi:H"}},
        {"csi private", "\x1b[?1049h\x1b[>c", {"csi:?1049h", "csi:>c"}},
        {"csi intermediate", "\x1b[2 q\x1b[?1$p\x1b[!p", {"csi:2 q", "csi:?1$p", "csi:!p"}},
        {"sub-parameters", "\x1b[38:2::1:2:3;4:3m", {"csi:38:2::1:2:3;4:3m"}},
        {"huge parameter saturates", "\x1b[99999999999A", {"csi:99999A"}},
        {"control inside csi", "\x1b[1\n;2H", {"x:0a", "csi:1;2H"}},
        {"esc restarts", "\x1b[12\x1b[3m", {"csi:3m"}},
        {"can aborts", "\x1b[12\x18x", {"p:x"}},
        {"bad private position ignored", "\x1b[1?2hX", {"p:X"}},
        {"esc dispatch",
         "\x1b"
         "7\x1b(0\x1b#8",
         {"esc:7", "esc:(0", "esc:#8"}},
        {"osc bel", "\x1b]0;t\x07", {"osc:0;t|bel"}},
        {"osc st", "\x1b]2;t\x1b\\", {"osc:2;t|st", "esc:\\"}},
        {"osc ended by another escape", "\x1b]2;t\x1b[1m", {"osc:2;t|st", "csi:1m"}},
        {"osc keeps utf-8 and drops controls", "\x1b]2;\xc3\xa9\x01x\x07", {"osc:2;\xc3\xa9x|bel"}},
        {"dcs", "\x1bP$qm\x1b\\", {"dcs:$q|m", "esc:\\"}},
        {"dcs with params", "\x1bP1;2|data\x1b\\", {"dcs:1;2||data", "esc:\\"}},
        {"apc pm sos ignored",
         "\x1b_a\x07b\x1b\\\x1b^x\x1b\\\x1bXy\x1b\\z",
         {"esc:\\", "esc:\\", "esc:\\", "p:z"}},
        {"utf-8", "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80", {"p:\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80"}},
        {"utf-8 errors",
         "a\xff"
         "b\xc3(\xe2\x82"
         "d\xed\xa0\x80"
         "e\xc0\xaf",
         {"p:a\xef\xbf\xbd"
          "b\xef\xbf\xbd(\xef\xbf\xbd"
          "d\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
          "e\xef\xbf\xbd\xef\xbf\xbd"}},
        {"utf-8 cut by a control", "\xe6\x97\r", {"p:\xef\xbf\xbd", "x:0d"}},
        {"del ignored",
         "a\x7f"
         "b",
         {"p:a", "p:b"}},
    };
    // Each case is checked twice: fed whole against the expected list, and fed one byte at a time
    // against the whole result. The second check proves that every state, including half-read
    // UTF-8 and open strings, survives between feed calls.
    for (const auto& c : cases) {
        V whole = parse(c.input);
        // Printed runs may be split differently; join adjacent prints for the comparison.
        auto join = [](const V& v) {
            V out;
            for (const auto& s : v) {
                // Only two adjacent prints merge, the later one losing its "p:" prefix; a control
                // or dispatch between them keeps them apart.
                if (!out.empty() && s.rfind("p:", 0) == 0 && out.back().rfind("p:", 0) == 0) {
                    out.back() += s.substr(2);
                } else {
                    out.push_back(s);
                }
            }
            return out;
        };
        EXPECT_EQ(join(whole), join(c.expected)) << c.name;
        // The byte-by-byte result is compared with the whole-feed result rather than with the
        // expected list, so a failure here points to chunking alone.
        EXPECT_EQ(join(parse(c.input, 1)), join(whole)) << c.name << " byte by byte";
    }
}

TEST(ParserStates, TooManyParametersKeepTheFirst32) {
    // Forty parameters, 0 to 39, each followed by ';' and ended by 'm'. Only the first
    // Params::kMax are kept, so the last one seen must be 31, not 39 or a merged value.
    std::string s = "\x1b[";
    for (int i = 0; i < 40; ++i) {
        s += std::to_string(i) + ";";
    }
    s += "m";
    struct Count : ParserHandler {
        // -1 stays in both fields if csiDispatch is never called, so a dropped sequence fails the
        // checks instead of passing by chance.
        int count = -1;
        int last = -1;
        void printAscii(const char*, size_t) override {}
        void print(const char32_t*, size_t) override {}
        void execute(uint8_t) override {}
        void escDispatch(const Sequence&) override {}
        void csiDispatch(const Sequence& q) override {
            count = q.params.count;
            // The last kept value shows that parameters past the limit are discarded rather than
            // written over the final slot.
            last = q.params.values[q.params.count - 1];
        }
        void oscDispatch(std::string_view, bool) override {}
        void dcsDispatch(const Sequence&, std::string_view) override {}
    } counter;
    Parser q(counter);
    q.feed(s);
    EXPECT_EQ(counter.count, Params::kMax);
    EXPECT_EQ(counter.last, 31);
}

} // namespace
