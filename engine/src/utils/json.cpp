#include "utils/json.h"
#include "utils/json_internal.h"

#include "utils/abi_runtime.h"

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
    if (kind_ == Kind::Int) {
        return i_;
    }
    if (kind_ == Kind::UInt &&
        u_ <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u_);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Value::asUInt64() const {
    if (kind_ == Kind::UInt) {
        return u_;
    }
    if (kind_ == Kind::Int && i_ >= 0) {
        return static_cast<std::uint64_t>(i_);
    }
    return std::nullopt;
}

std::optional<double> Value::asDouble() const {
    switch (kind_) {
    case Kind::Double:
        return d_;
    case Kind::Int:
        return static_cast<double>(i_);
    case Kind::UInt:
        return static_cast<double>(u_);
    default:
        return std::nullopt;
    }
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
        *this = Value(Object{});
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
        *this = Value(Array{});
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

Parsed parse(std::string_view text) {
    return detail::Parser(text).run();
}

// ---------------------------------------------------------------------------------------------
// Writer

namespace detail {

namespace {

constexpr std::size_t kPiece = 4096; // long strings go in pieces so the worst-case room stays small

// The most one escape or one character takes when written.
constexpr std::size_t kLongestUnit = 6;

// Writes the escaped form of [p, pieceEnd) at d, as far as it fits before dEnd; returns the new
// end and advances p (to pieceEnd once all of it is written, else to the first unit that did not
// fit). A character may run past pieceEnd, never past end.
char* quotePiece(char* d, char* dEnd, const char*& p, const char* pieceEnd, const char* end,
                 bool& valid) {
    while (p < pieceEnd) {
        const auto room = static_cast<std::size_t>(dEnd - d);
        if (room < kLongestUnit + 2) {
            break;
        }
        // A plain run may fill the room but for one unit after it.
        const char* runEnd = static_cast<std::size_t>(pieceEnd - p) > room - kLongestUnit
                                 ? p + (room - kLongestUnit)
                                 : pieceEnd;
        const char* run = p;
        for (;;) {
            while (runEnd - p >= 8 && !stringSpecial(load8(p))) {
                p += 8;
            }
            while (p < runEnd && !isSpecialByte(static_cast<unsigned char>(*p))) {
                ++p;
            }
            // A well-formed character that ends inside the run stays part of it: text in most
            // languages would otherwise end a run every few bytes.
            if (p < runEnd && static_cast<unsigned char>(*p) >= 0x80) {
                const std::size_t n = utf8::sequenceLength(p, end);
                if (n != 0 && static_cast<std::size_t>(runEnd - p) >= n) {
                    p += n;
                    continue;
                }
            }
            break;
        }
        std::memcpy(d, run, static_cast<std::size_t>(p - run));
        d += p - run;
        if (p >= pieceEnd) {
            break;
        }
        if (p == runEnd && runEnd != pieceEnd) {
            continue;
        }
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            const std::size_t n = utf8::sequenceLength(p, end);
            if (n == 0) {
                valid = false;
                *d++ = *p++;
            } else {
                std::memcpy(d, p, n);
                d += n;
                p += n;
            }
            continue;
        }
        *d++ = '\\';
        switch (c) {
        case '"':
            *d++ = '"';
            break;
        case '\\':
            *d++ = '\\';
            break;
        case '\b':
            *d++ = 'b';
            break;
        case '\f':
            *d++ = 'f';
            break;
        case '\n':
            *d++ = 'n';
            break;
        case '\r':
            *d++ = 'r';
            break;
        case '\t':
            *d++ = 't';
            break;
        default:
            *d++ = 'u';
            *d++ = '0';
            *d++ = '0';
            *d++ = kLowerHex[c >> 4];
            *d++ = kLowerHex[c & 0xF];
            break;
        }
        ++p;
    }
    return d;
}

} // namespace

bool quoteInto(OutBuffer& out, std::string_view s) {
    bool valid = true;
    const char* p = s.data();
    const char* end = p + s.size();
    out.put('"');
    while (p < end) {
        const char* pieceEnd = static_cast<std::size_t>(end - p) > kPiece ? p + kPiece : end;
        const std::size_t room = static_cast<std::size_t>(pieceEnd - p) * kLongestUnit + 8;
        char* d = out.room(room);
        out.advance(static_cast<std::size_t>(quotePiece(d, d + room, p, pieceEnd, end, valid) - d));
    }
    out.put('"');
    return valid;
}

} // namespace detail

bool appendQuoted(std::string& out, std::string_view s) {
    bool valid = true;
    const char* p = s.data();
    const char* end = p + s.size();
    // Most texts (keys, addresses, numbers as text) are plain ASCII without quote or backslash:
    // one scan, one copy, one growth of the output.
    if (detail::findSpecial(p, end) == end) {
        out += '"';
        out.append(p, s.size());
        out += '"';
        return true;
    }
    out += '"';
    while (p < end) {
        // Room for the rest as it stands and a few escapes: resizing clears the room first, so
        // the worst case (six bytes for every byte) would cost six times the text in clearing.
        // Text with more escapes than that takes another round.
        const auto left = static_cast<std::size_t>(end - p);
        const std::size_t room = left + left / 8 + detail::kLongestUnit + 8;
        const std::size_t old = out.size();
        out.resize(old + room);
        char* d = out.data() + old;
        char* e = detail::quotePiece(d, d + room, p, end, end, valid);
        out.resize(old + static_cast<std::size_t>(e - d));
    }
    out += '"';
    return valid;
}

namespace {

// Appends the shortest round-trip form into `d` (room for 32 bytes); returns the end.
char* formatDouble(char* d, double value) {
    if (!std::isfinite(value)) {
        std::memcpy(d, "null", 4);
        return d + 4;
    }
    // The shortest round-trip digits come from to_chars in scientific form ("d.ddde±xx"); the
    // layout around them is ours so that both builds write the same text.
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const char* p = buf;
    if (*p == '-') {
        *d++ = '-';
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
    auto put = [&](const char* from, int count) {
        std::memcpy(d, from, static_cast<std::size_t>(count));
        d += count;
    };
    const int point = exponent + 1; // digits before the decimal point in fixed notation
    if (point >= n && point <= 16) {
        put(digits, n);
        for (int i = n; i < point; ++i) {
            *d++ = '0';
        }
        *d++ = '.';
        *d++ = '0';
    } else if (point > 0 && point <= 16) {
        put(digits, point);
        *d++ = '.';
        put(digits + point, n - point);
    } else if (point > -5 && point <= 0) {
        *d++ = '0';
        *d++ = '.';
        for (int i = point; i < 0; ++i) {
            *d++ = '0';
        }
        put(digits, n);
    } else {
        *d++ = digits[0];
        if (n > 1) {
            *d++ = '.';
            put(digits + 1, n - 1);
        }
        *d++ = 'e';
        d = std::to_chars(d, d + 8, exponent).ptr;
    }
    return d;
}

} // namespace

void appendDouble(std::string& out, double d) {
    char buf[40];
    out.append(buf, formatDouble(buf, d));
}

namespace detail {

bool writeValue(const Value& v, OutBuffer& out) {
    switch (v.kind()) {
    case Kind::Null:
        out.put("null");
        return true;
    case Kind::Bool:
        out.put(*v.asBool() ? std::string_view("true") : std::string_view("false"));
        return true;
    case Kind::Int: {
        char* d = out.room(24);
        out.advance(static_cast<std::size_t>(std::to_chars(d, d + 24, *v.asInt64()).ptr - d));
        return true;
    }
    case Kind::UInt: {
        char* d = out.room(24);
        out.advance(static_cast<std::size_t>(std::to_chars(d, d + 24, *v.asUInt64()).ptr - d));
        return true;
    }
    case Kind::Double: {
        char* d = out.room(40);
        out.advance(static_cast<std::size_t>(formatDouble(d, *v.asDouble()) - d));
        return true;
    }
    case Kind::String:
        return quoteInto(out, *v.asString());
    case Kind::Array: {
        out.put('[');
        bool ok = true;
        bool first = true;
        for (const Value& item : *v.asArray()) {
            if (!first) {
                out.put(',');
            }
            first = false;
            ok = writeValue(item, out) && ok;
        }
        out.put(']');
        return ok;
    }
    case Kind::Object: {
        const Object& o = *v.asObject();
        bool ok = true;
        out.put('{');
        bool sorted = true;
        for (std::size_t i = 1; i < o.size() && sorted; ++i) {
            sorted = o[i - 1].key < o[i].key;
        }
        if (sorted) {
            for (std::size_t i = 0; i < o.size(); ++i) {
                if (i > 0) {
                    out.put(',');
                }
                ok = quoteInto(out, o[i].key) && ok;
                out.put(':');
                ok = writeValue(o[i].value, out) && ok;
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
                    out.put(',');
                }
                first = false;
                const Member& m = o[order[i]];
                ok = quoteInto(out, m.key) && ok;
                out.put(':');
                ok = writeValue(m.value, out) && ok;
            }
        }
        out.put('}');
        return ok;
    }
    }
    return false;
}

} // namespace detail

namespace {

void appendUnsigned(std::string& out, std::uint64_t n) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

bool writeGeneric(const Value& v, std::string& out) {
    detail::OutBuffer buffer(out);
    return detail::writeValue(v, buffer);
}

} // namespace

bool writeTo(const Value& value, std::string& out) {
    return writeGeneric(value, out);
}

std::optional<std::string> write(const Value& value) {
    std::string out;
    if (!writeGeneric(value, out)) {
        return std::nullopt;
    }
    return out;
}

// Writers put out many short pieces; each goes in with one append, as a call of the string's
// own is the dearest part of writing a short piece.

bool Writer::comma() {
    if (afterKey_) {
        afterKey_ = false;
        return false;
    }
    if (first_.empty()) {
        return false;
    }
    const bool needed = !first_.back();
    first_.back() = false;
    return needed;
}

void Writer::separate() {
    if (comma()) {
        out_ += ',';
    }
}

void Writer::open(char bracket) {
    char piece[2];
    std::size_t n = 0;
    if (comma()) {
        piece[n++] = ',';
    }
    piece[n++] = bracket;
    out_.append(piece, n);
    first_.push_back(true);
}

// A separator, the quoted text and a suffix as one piece when the text is short and needs no
// escape; else in parts.
void Writer::quoted(std::string_view s, bool asKey) {
    constexpr std::size_t kShort = 120;
    const bool needsComma = comma();
    if (s.size() <= kShort &&
        detail::findSpecial(s.data(), s.data() + s.size()) == s.data() + s.size()) {
        char piece[kShort + 4];
        std::size_t n = 0;
        if (needsComma) {
            piece[n++] = ',';
        }
        piece[n++] = '"';
        if (!s.empty()) {
            std::memcpy(piece + n, s.data(), s.size());
        }
        n += s.size();
        piece[n++] = '"';
        if (asKey) {
            piece[n++] = ':';
        }
        out_.append(piece, n);
    } else {
        if (needsComma) {
            out_ += ',';
        }
        ok_ = appendQuoted(out_, s) && ok_;
        if (asKey) {
            out_ += ':';
        }
    }
    afterKey_ = asKey;
}

Writer& Writer::beginObject() {
    open('{');
    return *this;
}

Writer& Writer::endObject() {
    out_ += '}';
    first_.pop_back();
    return *this;
}

Writer& Writer::beginArray() {
    open('[');
    return *this;
}

Writer& Writer::endArray() {
    out_ += ']';
    first_.pop_back();
    return *this;
}

Writer& Writer::key(std::string_view k) {
    quoted(k, true);
    return *this;
}

Writer& Writer::string(std::string_view s) {
    quoted(s, false);
    return *this;
}

Writer& Writer::integer(std::int64_t n) {
    char piece[32];
    char* d = piece;
    if (comma()) {
        *d++ = ',';
    }
    d = std::to_chars(d, piece + sizeof piece, n).ptr;
    out_.append(piece, static_cast<std::size_t>(d - piece));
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

Writer& Writer::escapedString(std::string_view escaped) {
    separate();
    out_ += '"';
    abi::noteArgumentCopy(out_.size(), escaped);
    out_ += escaped;
    out_ += '"';
    return *this;
}

} // namespace plenx::json
