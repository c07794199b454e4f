// Internals of the JSON reader and writer, shared by json.cpp and the element reader and writer
// (telvo_element.cpp). Not for other callers: use json.h.
#pragma once

#include "utils/json.h"
#include "utils/utf8.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plenx::json::detail {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
}

inline std::uint64_t hasZeroByte(std::uint64_t x) {
    return (x - kOnes) & ~x & kHighs;
}

// True when one of the 8 bytes is a quote, a backslash, a control character or non-ASCII: the
// bytes a string scan has to stop at.
inline bool stringSpecial(std::uint64_t x) {
    return ((x | hasZeroByte(x ^ (kOnes * '"')) | hasZeroByte(x ^ (kOnes * '\\')) |
             ((x - kOnes * 0x20) & ~x)) &
            kHighs) != 0;
}

// The high bit of each of the 8 bytes that stringSpecial stops at. Bytes above the first such
// byte may be marked falsely (a borrow runs upwards), the lowest mark never is.
inline std::uint64_t specialMask(std::uint64_t x) {
    return (x | hasZeroByte(x ^ (kOnes * '"')) | hasZeroByte(x ^ (kOnes * '\\')) |
            ((x - kOnes * 0x20) & ~x)) &
           kHighs;
}

inline bool isSpecialByte(unsigned char c) {
    return c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
}

// The first byte at or after p that a string scan has to stop at, or end.
inline const char* findSpecial(const char* p, const char* end) {
#if defined(__SSE2__)
    // As signed bytes, the control characters and every non-ASCII byte are below 0x20.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                         _mm_cmplt_epi8(x, space));
        if (const int m = _mm_movemask_epi8(hit)) {
            return p + std::countr_zero(static_cast<unsigned>(m));
        }
        p += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8) {
            if (const std::uint64_t m = specialMask(load8(p))) {
                return p + std::countr_zero(m) / 8;
            }
            p += 8;
        }
    } else {
        while (end - p >= 8 && !stringSpecial(load8(p))) {
            p += 8;
        }
    }
    while (p < end && !isSpecialByte(static_cast<unsigned char>(*p))) {
        ++p;
    }
    return p;
}

class Parser {
public:
    explicit Parser(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    Parsed run() {
        Parsed result;
        skipSpace();
        if (p_ == end_) {
            fail("EOF while parsing a value", p_);
        } else if (parseValue(result.value)) {
            skipSpace();
            if (p_ != end_) {
                fail("trailing characters", p_);
            }
        }
        if (!error_.empty()) {
            result.value = Value();
            result.error = std::move(error_);
        }
        return result;
    }

protected:
    // What follows a list item or an object member: "," (another entry comes) or the closing
    // bracket (done); anything else, or the end of the text, fails the read.
    enum class Next { More, Done, Failed };
    Next afterEntry(char close) {
        skipSpace();
        const bool list = close == ']';
        if (p_ == end_) {
            fail(list ? "EOF while parsing a list" : "EOF while parsing an object", p_);
            return Next::Failed;
        }
        if (*p_ == ',') {
            ++p_;
            return Next::More;
        }
        if (*p_ == close) {
            ++p_;
            return Next::Done;
        }
        fail(list ? "expected `,` or `]`" : "expected `,` or `}`", p_);
        return Next::Failed;
    }

    // The entries of the list or object that starts at p_ (on its opening bracket), up to
    // `close`: onEntry() reads one entry from its first byte. The empty container, the end of the
    // text and the nesting limit are handled as the generic reader handles them.
    template <typename F> bool eachEntry(char close, F&& onEntry) {
        if (!enter()) {
            return false;
        }
        ++p_;
        skipSpace();
        if (p_ < end_ && *p_ == close) {
            ++p_;
            --depth_;
            return true;
        }
        for (;;) {
            skipSpace();
            if (p_ == end_) {
                fail(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object", p_);
                return false;
            }
            if (!onEntry()) {
                return false;
            }
            const Next next = afterEntry(close);
            if (next == Next::More) {
                continue;
            }
            if (next == Next::Failed) {
                return false;
            }
            break;
        }
        --depth_;
        return true;
    }

    // The items of the list that starts at p_ (on its "["); onItem() reads one item from its
    // first byte. A trailing comma is refused as the generic reader refuses it.
    template <typename F> bool eachItem(F&& onItem) {
        return eachEntry(']', [&] {
            if (*p_ == ']') {
                fail("trailing comma", p_);
                return false;
            }
            return onItem();
        });
    }

    // The members of the object that starts at p_ (on its "{"): onMember(key) reads the value,
    // which starts at p_; the key is a view that lasts until the next member.
    template <typename F> bool eachMember(std::string& keyScratch, F&& onMember) {
        return eachEntry('}', [&] {
            if (*p_ != '"') {
                fail(*p_ == '}' ? "trailing comma" : "key must be a string", p_);
                return false;
            }
            ++p_;
            std::string_view key;
            return parseStringView(key, keyScratch) && colonBeforeValue() && onMember(key);
        });
    }

    // After a member's key: the colon, and the start of its value at p_.
    bool colonBeforeValue() {
        skipSpace();
        if (p_ == end_ || *p_ != ':') {
            fail(p_ == end_ ? "EOF while parsing an object" : "expected `:`", p_);
            return false;
        }
        ++p_;
        skipSpace();
        if (p_ == end_) {
            fail("EOF while parsing a value", p_);
            return false;
        }
        return true;
    }

    // `out` is null whenever the reader fills it.
    static std::string& emplaceString(Value& out) {
        out.kind_ = Kind::String;
        new (&out.s_) std::string();
        return out.s_;
    }
    static Array& emplaceArray(Value& out) {
        out.kind_ = Kind::Array;
        new (&out.a_) Array();
        return out.a_;
    }
    static Object& emplaceObject(Value& out) {
        out.kind_ = Kind::Object;
        new (&out.o_) Object();
        return out.o_;
    }

    void fail(const char* message, const char* at) {
        if (!error_.empty()) {
            return;
        }
        if (!locateFaults_) {
            error_ = message;
            return;
        }
        std::size_t line = 1;
        const char* lineStart = begin_;
        for (const char* q = begin_; q < at; ++q) {
            if (*q == '\n') {
                ++line;
                lineStart = q + 1;
            }
        }
        const std::size_t column = static_cast<std::size_t>(at - lineStart) + (at < end_ ? 1 : 0);
        error_ = message;
        error_ += " at line ";
        error_ += std::to_string(line);
        error_ += " column ";
        error_ += std::to_string(column);
    }

    void skipSpace() {
        // Most calls find no space at all: one comparison settles them.
        while (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ' &&
               (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
            ++p_;
        }
    }

    bool parseValue(Value& out) {
        switch (*p_) {
        case '{':
            return parseObject(out);
        case '[':
            return parseArray(out);
        case '"':
            ++p_;
            return parseString(emplaceString(out));
        case 't':
            return literal("true", out, Value(true));
        case 'f':
            return literal("false", out, Value(false));
        case 'n':
            return literal("null", out, Value());
        default:
            if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
                return parseNumber(out);
            }
            fail("expected value", p_);
            return false;
        }
    }

    bool literal(std::string_view word, Value& out, Value v) {
        for (char c : word) {
            if (p_ == end_) {
                fail("EOF while parsing a value", p_);
                return false;
            }
            if (*p_ != c) {
                fail("expected value", p_);
                return false;
            }
            ++p_;
        }
        out = std::move(v);
        return true;
    }

    bool enter() {
        if (++depth_ > kMaxDepth) {
            fail("recursion limit exceeded", p_);
            return false;
        }
        return true;
    }

    // Items and members collect on scratch stacks shared by all levels and move into an exactly
    // sized container when it closes: one allocation per container instead of a growing one.
    bool parseArray(Value& out) {
        const std::size_t base = items_.size();
        const bool ok = eachItem([&] {
            Value item;
            if (!parseValue(item)) {
                return false;
            }
            items_.push_back(std::move(item));
            return true;
        });
        if (!ok) {
            return false;
        }
        if (items_.size() == base) {
            out = Value(Array{});
            return true;
        }
        Array items;
        items.reserve(items_.size() - base);
        for (std::size_t i = base; i < items_.size(); ++i) {
            items.push_back(std::move(items_[i]));
        }
        items_.resize(base);
        emplaceArray(out) = std::move(items);
        return true;
    }

    bool parseObject(Value& out) {
        const std::size_t base = members_.size();
        const bool ok = eachEntry('}', [&] {
            if (*p_ != '"') {
                fail(*p_ == '}' ? "trailing comma" : "key must be a string", p_);
                return false;
            }
            ++p_;
            if (!parseString(members_.emplace_back().key) || !colonBeforeValue()) {
                return false;
            }
            // The value may hold objects of its own, which grow members_ and move the member.
            const std::size_t at = members_.size() - 1;
            Value value;
            if (!parseValue(value)) {
                return false;
            }
            members_[at].value = std::move(value);
            return true;
        });
        if (!ok) {
            return false;
        }
        if (members_.size() == base) {
            out = Value(Object{});
            return true;
        }
        Object members;
        members.reserve(members_.size() - base);
        for (std::size_t i = base; i < members_.size(); ++i) {
            members.push_back(std::move(members_[i]));
        }
        members_.resize(base);
        emplaceObject(out) = std::move(members);
        return true;
    }

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    }

    bool readHex4(std::uint32_t& out) {
        if (end_ - p_ < 4) {
            fail("EOF while parsing a string", end_);
            return false;
        }
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hexDigit(p_[i]);
            if (d < 0) {
                fail("invalid escape", p_ + i);
                return false;
            }
            v = (v << 4) | static_cast<std::uint32_t>(d);
        }
        p_ += 4;
        out = v;
        return true;
    }

    static void appendCodePoint(std::string& s, std::uint32_t cp) {
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool parseEscape(std::string& s) {
        // p_ is just after the backslash
        if (p_ == end_) {
            fail("EOF while parsing a string", p_);
            return false;
        }
        const char c = *p_++;
        switch (c) {
        case '"':
            s += '"';
            return true;
        case '\\':
            s += '\\';
            return true;
        case '/':
            writerForm_ = false;
            s += '/';
            return true;
        case 'b':
            s += '\b';
            return true;
        case 'f':
            s += '\f';
            return true;
        case 'n':
            s += '\n';
            return true;
        case 'r':
            s += '\r';
            return true;
        case 't':
            s += '\t';
            return true;
        case 'u': {
            std::uint32_t cp = 0;
            if (!readHex4(cp)) {
                return false;
            }
            // The writer spells out only the control characters without a short escape, in
            // lower-case hex.
            if (cp >= 0x20 || cp == '\b' || cp == '\f' || cp == '\n' || cp == '\r' || cp == '\t' ||
                p_[-2] != kLowerHex[cp >> 4] || p_[-1] != kLowerHex[cp & 0xF]) {
                writerForm_ = false;
            }
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                fail("lone trailing surrogate in hex escape", p_);
                return false;
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
                    fail("lone leading surrogate in hex escape", p_);
                    return false;
                }
                p_ += 2;
                std::uint32_t low = 0;
                if (!readHex4(low)) {
                    return false;
                }
                if (low < 0xDC00 || low > 0xDFFF) {
                    fail("lone leading surrogate in hex escape", p_);
                    return false;
                }
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            appendCodePoint(s, cp);
            return true;
        }
        default:
            fail("invalid escape", p_ - 1);
            return false;
        }
    }

    // p_ is just after the opening quote. Two passes: the first finds the closing quote and
    // checks the characters, the second decodes the escapes into room taken at once, so a text
    // with an escape every few characters is not appended to piece by piece. Anything the passes
    // do not expect (a fault, the end of the text) goes to the reader below, which finds it
    // again and reports it.
    bool parseString(std::string& s) {
        const char* start = p_;
        const bool writerForm = writerForm_;
        bool escaped = false;
        const char* q = p_;
        for (;;) {
            q = findSpecial(q, end_);
            if (q == end_) {
                return parseStringStepwise(s);
            }
            const auto c = static_cast<unsigned char>(*q);
            if (c == '"') {
                break;
            }
            if (c == '\\') {
                if (end_ - q < 2) {
                    return parseStringStepwise(s);
                }
                escaped = true;
                q += 2;
                continue;
            }
            if (c < 0x20) {
                return parseStringStepwise(s);
            }
            const std::size_t n = utf8::sequenceLength(q, end_);
            if (n == 0) {
                return parseStringStepwise(s);
            }
            if (n == 3 && std::memcmp(q, "\xEF\xBF\xBD", 3) == 0) {
                writerForm_ = false;
            }
            q += n;
        }
        const char* close = q;
        if (!escaped) {
            s.append(start, static_cast<std::size_t>(close - start));
            p_ = close + 1;
            return true;
        }
        const std::size_t base = s.size();
        s.resize(base + static_cast<std::size_t>(close - start));
        char* d = s.data() + base;
        const char* r = start;
        while (r < close) {
            const char* e =
                static_cast<const char*>(std::memchr(r, '\\', static_cast<std::size_t>(close - r)));
            if (e == nullptr) {
                e = close;
            }
            std::memcpy(d, r, static_cast<std::size_t>(e - r));
            d += e - r;
            if (e == close) {
                break;
            }
            r = e + 1;
            const char c = *r++;
            switch (c) {
            case '"':
            case '\\':
                *d++ = c;
                continue;
            case '/':
                writerForm_ = false;
                *d++ = '/';
                continue;
            case 'b':
                *d++ = '\b';
                continue;
            case 'f':
                *d++ = '\f';
                continue;
            case 'n':
                *d++ = '\n';
                continue;
            case 'r':
                *d++ = '\r';
                continue;
            case 't':
                *d++ = '\t';
                continue;
            case 'u':
                break;
            default:
                s.resize(base);
                writerForm_ = writerForm;
                return parseStringStepwise(s);
            }
            std::uint32_t cp = 0;
            if (!hex4(r, close, cp)) {
                s.resize(base);
                writerForm_ = writerForm;
                return parseStringStepwise(s);
            }
            if (cp >= 0x20 || cp == '\b' || cp == '\f' || cp == '\n' || cp == '\r' || cp == '\t' ||
                r[2] != kLowerHex[cp >> 4] || r[3] != kLowerHex[cp & 0xF]) {
                writerForm_ = false;
            }
            r += 4;
            if (cp >= 0xD800 && cp <= 0xDFFF) {
                std::uint32_t low = 0;
                if (cp >= 0xDC00 || close - r < 6 || r[0] != '\\' || r[1] != 'u' ||
                    !hex4(r + 2, close, low) || low < 0xDC00 || low > 0xDFFF) {
                    s.resize(base);
                    writerForm_ = writerForm;
                    return parseStringStepwise(s);
                }
                r += 6;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            d = putCodePoint(d, cp);
        }
        s.resize(static_cast<std::size_t>(d - s.data()));
        p_ = close + 1;
        return true;
    }

    // Four hex digits at p, all before end.
    static bool hex4(const char* p, const char* end, std::uint32_t& out) {
        if (end - p < 4) {
            return false;
        }
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigit(p[i]);
            if (digit < 0) {
                return false;
            }
            v = (v << 4) | static_cast<std::uint32_t>(digit);
        }
        out = v;
        return true;
    }

    // UTF-8 of a code point (never a surrogate) at d; returns the end.
    static char* putCodePoint(char* d, std::uint32_t cp) {
        if (cp < 0x80) {
            *d++ = static_cast<char>(cp);
        } else if (cp < 0x800) {
            *d++ = static_cast<char>(0xC0 | (cp >> 6));
            *d++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *d++ = static_cast<char>(0xE0 | (cp >> 12));
            *d++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *d++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *d++ = static_cast<char>(0xF0 | (cp >> 18));
            *d++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *d++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *d++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
        return d;
    }

    // The reader of a string one piece at a time, which finds and reports every fault.
    bool parseStringStepwise(std::string& s) {
        const char* start = p_;
        for (;;) {
            p_ = findSpecial(p_, end_);
            if (p_ == end_) {
                fail("EOF while parsing a string", p_);
                return false;
            }
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                s.append(start, static_cast<std::size_t>(p_ - start));
                ++p_;
                return true;
            }
            if (c == '\\') {
                s.append(start, static_cast<std::size_t>(p_ - start));
                ++p_;
                if (!parseEscape(s)) {
                    return false;
                }
                start = p_;
                continue;
            }
            if (c < 0x20) {
                fail("control character found while parsing a string", p_);
                return false;
            }
            const std::size_t n = utf8::sequenceLength(p_, end_);
            if (n == 0) {
                fail("invalid UTF-8", p_);
                return false;
            }
            // U+FFFD may stand for a lone surrogate the argument's encoder replaced: such a text
            // is not the argument's own, character for character.
            if (n == 3 && std::memcmp(p_, "\xEF\xBF\xBD", 3) == 0) {
                writerForm_ = false;
            }
            p_ += n;
        }
    }

    // Like parseString, but a string without escapes is answered as a view into the text; one
    // with escapes is decoded into `scratch`, which the view then refers to.
    bool parseStringView(std::string_view& out, std::string& scratch) {
        const char* start = p_;
        for (;;) {
            p_ = findSpecial(p_, end_);
            if (p_ == end_) {
                fail("EOF while parsing a string", p_);
                return false;
            }
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out = std::string_view(start, static_cast<std::size_t>(p_ - start));
                ++p_;
                return true;
            }
            if (c == '\\') {
                scratch.assign(start, static_cast<std::size_t>(p_ - start));
                ++p_;
                if (!parseEscape(scratch) || !parseString(scratch)) {
                    return false;
                }
                out = scratch;
                return true;
            }
            if (c < 0x20) {
                fail("control character found while parsing a string", p_);
                return false;
            }
            const std::size_t n = utf8::sequenceLength(p_, end_);
            if (n == 0) {
                fail("invalid UTF-8", p_);
                return false;
            }
            p_ += n;
        }
    }

    bool parseNumber(Value& out) {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) {
            ++p_;
        }
        if (p_ == end_) {
            fail("EOF while parsing a value", p_);
            return false;
        }
        bool integral = true;
        bool overflow = false;
        std::uint64_t magnitude = 0;
        if (*p_ == '0') {
            ++p_;
            if (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
                fail("invalid number", p_);
                return false;
            }
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
                const auto d = static_cast<std::uint64_t>(*p_ - '0');
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
                    overflow = true;
                } else {
                    magnitude = magnitude * 10 + d;
                }
                ++p_;
            }
        } else {
            fail("invalid number", p_);
            return false;
        }
        if (p_ < end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9') {
                fail(p_ == end_ ? "EOF while parsing a value" : "invalid number", p_);
                return false;
            }
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
                ++p_;
            }
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) {
                ++p_;
            }
            if (p_ == end_ || *p_ < '0' || *p_ > '9') {
                fail(p_ == end_ ? "EOF while parsing a value" : "invalid number", p_);
                return false;
            }
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
                ++p_;
            }
        }
        if (integral && !overflow) {
            if (!negative) {
                out = Value(magnitude);
                return true;
            }
            // -0 is kept as the double negative zero; other negatives must fit an int64.
            if (magnitude != 0 &&
                magnitude <=
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
                out = Value(static_cast<std::int64_t>(0 - magnitude));
                return true;
            }
        }
        // strtod needs a terminated copy; tokens are short in practice.
        const std::size_t len = static_cast<std::size_t>(p_ - start);
        char small[64];
        std::string large;
        const char* text = small;
        if (len < sizeof small) {
            std::memcpy(small, start, len);
            small[len] = '\0';
        } else {
            large.assign(start, len);
            text = large.c_str();
        }
        const double d = std::strtod(text, nullptr);
        if (!std::isfinite(d)) {
            fail("number out of range", start);
            return false;
        }
        out = Value(d);
        return true;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    int depth_ = 0;
    // Cleared by a string that json::Writer would not write as it stands in the text (an
    // escape it does not use, or U+FFFD); set again by the reader that asks.
    bool writerForm_ = true;
    std::string error_;
    // Off for a reader that recovers from faults: finding the line of each would read the text
    // from its start every time.
    bool locateFaults_ = true;
    std::vector<Value> items_;
    std::vector<Member> members_;
};

// Output into a std::string through a raw pointer: the string is grown ahead (its tail holds
// scratch bytes) and cut to the written length when the buffer goes away. Nothing else may touch
// the string while the buffer lives.
class OutBuffer {
public:
    explicit OutBuffer(std::string& s) : s_(s), start_(s.size()), len_(s.size()) {}
    OutBuffer(const OutBuffer&) = delete;
    OutBuffer& operator=(const OutBuffer&) = delete;
    ~OutBuffer() { s_.resize(len_); }

    // Room for n more bytes; write them at the returned pointer, then advance().
    char* room(std::size_t n) {
        if (s_.size() - len_ < n) {
            // Grow with what this buffer has written, not with the whole string, so many short
            // writes onto a long string stay linear; but within room the writer reserved ahead
            // (a writer that knows about how long its text gets), so that doubling does not
            // hold the text twice over while it is copied.
            std::size_t grow = std::max({n, len_ - start_, std::size_t{256}});
            if (len_ + n <= s_.capacity()) {
                grow = std::min(grow, s_.capacity() - len_);
            }
            s_.resize(len_ + grow);
        }
        return s_.data() + len_;
    }
    void advance(std::size_t n) { len_ += n; }
    // Bytes written so far.
    std::size_t size() const { return len_; }
    void put(char c) {
        *room(1) = c;
        ++len_;
    }
    void put(std::string_view text) {
        std::memcpy(room(text.size()), text.data(), text.size());
        len_ += text.size();
    }

private:
    std::string& s_;
    std::size_t start_;
    std::size_t len_;
};

// A JSON string literal; false when `s` is not valid UTF-8 (the bytes are still written).
bool quoteInto(OutBuffer& out, std::string_view s);
// A generic value, object keys sorted; false on a string that is not valid UTF-8.
bool writeValue(const Value& v, OutBuffer& out);

} // namespace plenx::json::detail
