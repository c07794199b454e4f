#include "utils/json.h"

#include "utils/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace plenx::json {

// ---------------------------------------------------------------------------------------------
// Value

std::optional<std::int64_t> Value::asInt64() const {
    if (const auto* i = std::get_if<std::int64_t>(&v_)) {
        return *i;
    }
    if (const auto* u = std::get_if<std::uint64_t>(&v_)) {
        if (*u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(*u);
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Value::asUInt64() const {
    if (const auto* u = std::get_if<std::uint64_t>(&v_)) {
        return *u;
    }
    if (const auto* i = std::get_if<std::int64_t>(&v_)) {
        if (*i >= 0) {
            return static_cast<std::uint64_t>(*i);
        }
    }
    return std::nullopt;
}

std::optional<double> Value::asDouble() const {
    if (const auto* d = std::get_if<double>(&v_)) {
        return *d;
    }
    if (const auto* i = std::get_if<std::int64_t>(&v_)) {
        return static_cast<double>(*i);
    }
    if (const auto* u = std::get_if<std::uint64_t>(&v_)) {
        return static_cast<double>(*u);
    }
    return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
    const auto* o = asObject();
    if (o == nullptr) {
        return nullptr;
    }
    for (auto it = o->rbegin(); it != o->rend(); ++it) {
        if (it->key == key) {
            return &it->value;
        }
    }
    return nullptr;
}

Value* Value::find(std::string_view key) {
    return const_cast<Value*>(std::as_const(*this).find(key));
}

Value& Value::set(std::string_view key, Value value) {
    if (isNull()) {
        v_ = Object{};
    }
    Object* o = asObject();
    if (o == nullptr) {
        std::abort(); // a caller bug, not bad input
    }
    for (auto it = o->rbegin(); it != o->rend(); ++it) {
        if (it->key == key) {
            it->value = std::move(value);
            return it->value;
        }
    }
    o->push_back(Member{std::string(key), std::move(value)});
    return o->back().value;
}

Value& Value::push(Value value) {
    if (isNull()) {
        v_ = Array{};
    }
    Array* a = asArray();
    if (a == nullptr) {
        std::abort(); // a caller bug, not bad input
    }
    a->push_back(std::move(value));
    return a->back();
}

// ---------------------------------------------------------------------------------------------
// Reader

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
}

inline std::uint64_t hasZeroByte(std::uint64_t x) { return (x - kOnes) & ~x & kHighs; }

// True when one of the 8 bytes is a quote, a backslash, a control character or non-ASCII: the
// bytes a string scan has to stop at.
inline bool stringSpecial(std::uint64_t x) {
    return ((x | hasZeroByte(x ^ (kOnes * '"')) | hasZeroByte(x ^ (kOnes * '\\')) |
             ((x - kOnes * 0x20) & ~x)) &
            kHighs) != 0;
}

inline bool isSpecialByte(unsigned char c) { return c == '"' || c == '\\' || c < 0x20 || c >= 0x80; }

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

private:
    void fail(const char* message, const char* at) {
        if (!error_.empty()) {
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
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
            ++p_;
        }
    }

    bool parseValue(Value& out) {
        switch (*p_) {
        case '{':
            return parseObject(out);
        case '[':
            return parseArray(out);
        case '"': {
            ++p_;
            std::string s;
            if (!parseString(s)) {
                return false;
            }
            out = Value(std::move(s));
            return true;
        }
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

    bool parseArray(Value& out) {
        if (!enter()) {
            return false;
        }
        ++p_;
        Array items;
        skipSpace();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            --depth_;
            out = Value(std::move(items));
            return true;
        }
        for (;;) {
            skipSpace();
            if (p_ == end_) {
                fail("EOF while parsing a list", p_);
                return false;
            }
            if (*p_ == ']') {
                fail("trailing comma", p_);
                return false;
            }
            items.emplace_back();
            if (!parseValue(items.back())) {
                return false;
            }
            skipSpace();
            if (p_ == end_) {
                fail("EOF while parsing a list", p_);
                return false;
            }
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == ']') {
                ++p_;
                break;
            }
            fail("expected `,` or `]`", p_);
            return false;
        }
        --depth_;
        out = Value(std::move(items));
        return true;
    }

    bool parseObject(Value& out) {
        if (!enter()) {
            return false;
        }
        ++p_;
        Object members;
        skipSpace();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            --depth_;
            out = Value(std::move(members));
            return true;
        }
        for (;;) {
            skipSpace();
            if (p_ == end_) {
                fail("EOF while parsing an object", p_);
                return false;
            }
            if (*p_ != '"') {
                fail(*p_ == '}' ? "trailing comma" : "key must be a string", p_);
                return false;
            }
            ++p_;
            members.emplace_back();
            Member& m = members.back();
            if (!parseString(m.key)) {
                return false;
            }
            skipSpace();
            if (p_ == end_) {
                fail("EOF while parsing an object", p_);
                return false;
            }
            if (*p_ != ':') {
                fail("expected `:`", p_);
                return false;
            }
            ++p_;
            skipSpace();
            if (p_ == end_) {
                fail("EOF while parsing a value", p_);
                return false;
            }
            if (!parseValue(m.value)) {
                return false;
            }
            skipSpace();
            if (p_ == end_) {
                fail("EOF while parsing an object", p_);
                return false;
            }
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == '}') {
                ++p_;
                break;
            }
            fail("expected `,` or `}`", p_);
            return false;
        }
        --depth_;
        out = Value(std::move(members));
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

    // p_ is just after the opening quote.
    bool parseString(std::string& s) {
        const char* start = p_;
        for (;;) {
            while (end_ - p_ >= 8 && !stringSpecial(load8(p_))) {
                p_ += 8;
            }
            while (p_ < end_ && !isSpecialByte(static_cast<unsigned char>(*p_))) {
                ++p_;
            }
            if (p_ == end_) {
                fail("EOF while parsing a string", p_);
                return false;
            }
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                s.append(start, p_);
                ++p_;
                return true;
            }
            if (c == '\\') {
                s.append(start, p_);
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
                magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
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
    std::string error_;
};

} // namespace

Parsed parse(std::string_view text) { return Parser(text).run(); }

// ---------------------------------------------------------------------------------------------
// Writer

namespace {

constexpr char kHex[] = "0123456789abcdef";

} // namespace

bool appendQuoted(std::string& out, std::string_view s) {
    out += '"';
    const char* p = s.data();
    const char* end = p + s.size();
    const char* start = p;
    bool valid = true;
    for (;;) {
        while (end - p >= 8 && !stringSpecial(load8(p))) {
            p += 8;
        }
        while (p < end && !isSpecialByte(static_cast<unsigned char>(*p))) {
            ++p;
        }
        if (p == end) {
            break;
        }
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            const std::size_t n = utf8::sequenceLength(p, end);
            if (n == 0) {
                valid = false;
                ++p;
            } else {
                p += n;
            }
            continue;
        }
        out.append(start, p);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            break;
        }
        ++p;
        start = p;
    }
    out.append(start, end);
    out += '"';
    return valid;
}

void appendDouble(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    // The shortest round-trip digits come from to_chars in scientific form ("d.ddde±xx"); the
    // layout around them is ours so that both builds write the same text.
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const char* p = buf;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    char digits[24];
    int n = 0;
    while (p < r.ptr && *p != 'e') {
        if (*p != '.') {
            digits[n++] = *p;
        }
        ++p;
    }
    int exponent = 0;
    if (p < r.ptr) {
        ++p; // 'e'
        bool negative = false;
        if (*p == '-' || *p == '+') {
            negative = *p == '-';
            ++p;
        }
        while (p < r.ptr) {
            exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    const int point = exponent + 1; // digits before the decimal point in fixed notation
    if (point >= n && point <= 16) {
        out.append(digits, static_cast<std::size_t>(n));
        out.append(static_cast<std::size_t>(point - n), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out.append(digits, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits + point, static_cast<std::size_t>(n - point));
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits, static_cast<std::size_t>(n));
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits + 1, static_cast<std::size_t>(n - 1));
        }
        out += 'e';
        out += std::to_string(exponent);
    }
}

namespace {

void appendInteger(std::string& out, std::int64_t n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

void appendUnsigned(std::string& out, std::uint64_t n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

bool writeGeneric(const Value& v, std::string& out) {
    switch (v.kind()) {
    case Kind::Null:
        out += "null";
        return true;
    case Kind::Bool:
        out += *v.asBool() ? "true" : "false";
        return true;
    case Kind::Int:
        appendInteger(out, *v.asInt64());
        return true;
    case Kind::UInt:
        appendUnsigned(out, *v.asUInt64());
        return true;
    case Kind::Double:
        appendDouble(out, *v.asDouble());
        return true;
    case Kind::String:
        return appendQuoted(out, *v.asString());
    case Kind::Array: {
        out += '[';
        bool ok = true;
        bool first = true;
        for (const Value& item : *v.asArray()) {
            if (!first) {
                out += ',';
            }
            first = false;
            ok = writeGeneric(item, out) && ok;
        }
        out += ']';
        return ok;
    }
    case Kind::Object: {
        const Object& o = *v.asObject();
        bool ok = true;
        out += '{';
        bool sorted = true;
        for (std::size_t i = 1; i < o.size() && sorted; ++i) {
            sorted = o[i - 1].key < o[i].key;
        }
        if (sorted) {
            for (std::size_t i = 0; i < o.size(); ++i) {
                if (i > 0) {
                    out += ',';
                }
                ok = appendQuoted(out, o[i].key) && ok;
                out += ':';
                ok = writeGeneric(o[i].value, out) && ok;
            }
        } else {
            std::vector<std::uint32_t> order(o.size());
            for (std::size_t i = 0; i < o.size(); ++i) {
                order[i] = static_cast<std::uint32_t>(i);
            }
            std::stable_sort(order.begin(), order.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return o[a].key < o[b].key; });
            bool first = true;
            for (std::size_t i = 0; i < order.size(); ++i) {
                // Of a run of equal keys only the last (in document order) is written.
                if (i + 1 < order.size() && o[order[i]].key == o[order[i + 1]].key) {
                    continue;
                }
                if (!first) {
                    out += ',';
                }
                first = false;
                const Member& m = o[order[i]];
                ok = appendQuoted(out, m.key) && ok;
                out += ':';
                ok = writeGeneric(m.value, out) && ok;
            }
        }
        out += '}';
        return ok;
    }
    }
    return false;
}

} // namespace

bool writeTo(const Value& value, std::string& out) { return writeGeneric(value, out); }

std::optional<std::string> write(const Value& value) {
    std::string out;
    if (!writeGeneric(value, out)) {
        return std::nullopt;
    }
    return out;
}

void Writer::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) {
            out_ += ',';
        }
        first_.back() = false;
    }
}

Writer& Writer::beginObject() {
    separate();
    out_ += '{';
    first_.push_back(true);
    return *this;
}

Writer& Writer::endObject() {
    out_ += '}';
    first_.pop_back();
    return *this;
}

Writer& Writer::beginArray() {
    separate();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

Writer& Writer::endArray() {
    out_ += ']';
    first_.pop_back();
    return *this;
}

Writer& Writer::key(std::string_view k) {
    separate();
    ok_ = appendQuoted(out_, k) && ok_;
    out_ += ':';
    afterKey_ = true;
    return *this;
}

Writer& Writer::string(std::string_view s) {
    separate();
    ok_ = appendQuoted(out_, s) && ok_;
    return *this;
}

Writer& Writer::integer(std::int64_t n) {
    separate();
    appendInteger(out_, n);
    return *this;
}

Writer& Writer::unsignedInteger(std::uint64_t n) {
    separate();
    appendUnsigned(out_, n);
    return *this;
}

Writer& Writer::number(double d) {
    separate();
    appendDouble(out_, d);
    return *this;
}

Writer& Writer::boolean(bool b) {
    separate();
    out_ += b ? "true" : "false";
    return *this;
}

Writer& Writer::null() {
    separate();
    out_ += "null";
    return *this;
}

Writer& Writer::value(const Value& v) {
    separate();
    ok_ = writeGeneric(v, out_) && ok_;
    return *this;
}

Writer& Writer::raw(std::string_view json) {
    separate();
    out_ += json;
    return *this;
}

} // namespace plenx::json
