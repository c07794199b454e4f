// JSON for the engine: a strict reader, a compact writer and the generic value they share.
//
// Reading (json::parse) follows RFC 8259 strictly: white space may surround the value, nothing
// else may follow it, strings must be valid UTF-8 without lone surrogates, and arrays and objects
// nested more than json::kMaxDepth deep are refused. Objects keep every member in document order,
// repeated keys included, so that record readers can refuse a repeated key; Value::find answers
// the last member of a key ("a repeated key ends with its last value").
//
// Writing comes in two flavours:
//   - json::write(value) writes a generic value as a generic map: the keys of every object in
//     ascending byte order, a repeated key once with its last value. Response processors build
//     their results as Values and the processor wrapper writes them this way, so processors never
//     sort anything themselves.
//   - json::Writer streams a record field by field, in the order the caller writes them: use it
//     for records whose fields are written in declaration order (Email, EmailIndex, ...).
// Both escape only what JSON requires (quote, backslash, control characters), write non-ASCII as
// UTF-8, integers in decimal, doubles in the shortest form that reads back the same with a
// fraction or an exponent (0.0, 1.5, 1e21), and non-finite doubles as null. Writing fails (ok()
// false, or an empty optional) only when a string is not valid UTF-8.
#pragma once

#include <concepts>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plenx::json {

inline constexpr int kMaxDepth = 128;

class Value;
struct Member;
namespace detail {
class Parser;
}
using Array = std::vector<Value>;
using Object = std::vector<Member>;

enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Double, String, Array, Object };

// A tagged union rather than std::variant: moves and destruction are a switch the compiler can
// inline, which the reader does for every value. Member functions are defined below Member,
// which the container members need complete.
class Value {
public:
    Value() noexcept;
    Value(std::nullptr_t) noexcept;
    Value(bool b);
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T n);
    Value(double d);
    Value(std::string s);
    Value(std::string_view s);
    Value(const char* s);
    Value(Array a);
    Value(Object o);
    // A text that may be absent: absent becomes null.
    Value(std::optional<std::string> s);
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    static Value array();
    static Value object();

    Kind kind() const;
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isNumber() const {
        return kind() == Kind::Int || kind() == Kind::UInt || kind() == Kind::Double;
    }
    bool isString() const { return kind() == Kind::String; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isObject() const { return kind() == Kind::Object; }

    // Typed access: nullptr when the value is of another kind.
    const bool* asBool() const;
    const std::string* asString() const;
    std::string* asString();
    const Array* asArray() const;
    Array* asArray();
    const Object* asObject() const;
    Object* asObject();

    // A JSON integer that fits a signed 64-bit integer (never a number with a fraction).
    std::optional<std::int64_t> asInt64() const;
    // A JSON integer that fits an unsigned 64-bit integer.
    std::optional<std::uint64_t> asUInt64() const;
    // Any JSON number as a double.
    std::optional<double> asDouble() const;

    // Object lookup: the last member with this key; nullptr when absent or not an object.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);

    // Map-style update of an object (turning null into an empty object first): replaces the
    // value of an existing key, else appends the member.
    Value& set(std::string_view key, Value value);
    // Appends to an array (turning null into an empty array first).
    Value& push(Value value);

private:
    friend class detail::Parser; // reads strings and containers straight into their place

    void destroy() noexcept;
    void moveFrom(Value& other) noexcept;
    void copyFrom(const Value& other);

    Kind kind_;
    union {
        bool b_;
        std::int64_t i_;
        std::uint64_t u_;
        double d_;
        std::string s_;
        Array a_;
        Object o_;
    };
};

struct Member {
    std::string key;
    Value value;
};

inline Value::Value() noexcept : kind_(Kind::Null), u_(0) {}
inline Value::Value(std::nullptr_t) noexcept : Value() {}
inline Value::Value(bool b) : kind_(Kind::Bool), b_(b) {}
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) inline Value::Value(T n) {
    if constexpr (std::is_signed_v<T>) {
        kind_ = Kind::Int;
        i_ = static_cast<std::int64_t>(n);
    } else {
        kind_ = Kind::UInt;
        u_ = static_cast<std::uint64_t>(n);
    }
}
inline Value::Value(double d) : kind_(Kind::Double), d_(d) {}
inline Value::Value(std::string s) : kind_(Kind::String), s_(std::move(s)) {}
inline Value::Value(std::string_view s) : kind_(Kind::String), s_(s) {}
inline Value::Value(const char* s) : kind_(Kind::String), s_(s) {}
inline Value::Value(Array a) : kind_(Kind::Array), a_(std::move(a)) {}
inline Value::Value(Object o) : kind_(Kind::Object), o_(std::move(o)) {}
inline Value::Value(std::optional<std::string> s) : Value() {
    if (s) {
        kind_ = Kind::String;
        new (&s_) std::string(std::move(*s));
    }
}
inline Value::Value(const Value& other) {
    copyFrom(other);
}
inline Value::Value(Value&& other) noexcept {
    moveFrom(other);
}
inline Value& Value::operator=(const Value& other) {
    if (this != &other) {
        Value copy(other);
        destroy();
        moveFrom(copy);
    }
    return *this;
}
inline Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        destroy();
        moveFrom(other);
    }
    return *this;
}
inline Value::~Value() {
    destroy();
}

inline void Value::destroy() noexcept {
    switch (kind_) {
    case Kind::String:
        s_.~basic_string();
        break;
    case Kind::Array:
        a_.~Array();
        break;
    case Kind::Object:
        o_.~Object();
        break;
    default:
        break;
    }
    kind_ = Kind::Null;
    u_ = 0;
}

// Leaves `other` null.
inline void Value::moveFrom(Value& other) noexcept {
    kind_ = other.kind_;
    switch (kind_) {
    case Kind::Null:
        u_ = 0;
        return;
    case Kind::Bool:
        b_ = other.b_;
        return;
    case Kind::Int:
        i_ = other.i_;
        return;
    case Kind::UInt:
        u_ = other.u_;
        return;
    case Kind::Double:
        d_ = other.d_;
        return;
    case Kind::String:
        new (&s_) std::string(std::move(other.s_));
        break;
    case Kind::Array:
        new (&a_) Array(std::move(other.a_));
        break;
    case Kind::Object:
        new (&o_) Object(std::move(other.o_));
        break;
    }
    other.destroy();
}

inline void Value::copyFrom(const Value& other) {
    kind_ = other.kind_;
    switch (kind_) {
    case Kind::Null:
        u_ = 0;
        break;
    case Kind::Bool:
        b_ = other.b_;
        break;
    case Kind::Int:
        i_ = other.i_;
        break;
    case Kind::UInt:
        u_ = other.u_;
        break;
    case Kind::Double:
        d_ = other.d_;
        break;
    case Kind::String:
        new (&s_) std::string(other.s_);
        break;
    case Kind::Array:
        new (&a_) Array(other.a_);
        break;
    case Kind::Object:
        new (&o_) Object(other.o_);
        break;
    }
}

inline Value Value::array() {
    return Value(Array{});
}
inline Value Value::object() {
    return Value(Object{});
}
inline Kind Value::kind() const {
    return kind_;
}
inline const bool* Value::asBool() const {
    return kind_ == Kind::Bool ? &b_ : nullptr;
}
inline const std::string* Value::asString() const {
    return kind_ == Kind::String ? &s_ : nullptr;
}
inline std::string* Value::asString() {
    return kind_ == Kind::String ? &s_ : nullptr;
}
inline const Array* Value::asArray() const {
    return kind_ == Kind::Array ? &a_ : nullptr;
}
inline Array* Value::asArray() {
    return kind_ == Kind::Array ? &a_ : nullptr;
}
inline const Object* Value::asObject() const {
    return kind_ == Kind::Object ? &o_ : nullptr;
}
inline Object* Value::asObject() {
    return kind_ == Kind::Object ? &o_ : nullptr;
}

// Result of parsing: on failure `error` holds a message with the line and column (1-based) and
// `value` is null. Messages never quote the input.
struct Parsed {
    Value value;
    std::string error;
    bool ok() const { return error.empty(); }
};

Parsed parse(std::string_view text);

// Generic value, keys sorted (see above). Empty optional when a string is not valid UTF-8.
std::optional<std::string> write(const Value& value);
// Appends the generic form of `value` to `out`; false (with `out` partly written) on bad UTF-8.
bool writeTo(const Value& value, std::string& out);

// Streaming writer; commas and colons are placed for the caller.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    Writer& beginObject();
    Writer& endObject();
    Writer& beginArray();
    Writer& endArray();
    Writer& key(std::string_view k);
    Writer& string(std::string_view s);
    Writer& integer(std::int64_t n);
    Writer& unsignedInteger(std::uint64_t n);
    Writer& number(double d);
    Writer& boolean(bool b);
    Writer& null();
    // A generic value, written with its object keys sorted.
    Writer& value(const Value& v);
    // Text that is already JSON, inserted as one value.
    Writer& raw(std::string_view json);
    // A string given in the escaped form string() would write between the quotes (the caller
    // vouches for it), such as a text as it stood in the argument's JSON: copied as it is, and
    // noted for the boundary, which can then hand back the argument's own text for it.
    Writer& escapedString(std::string_view escaped);

    // Shorthands for one member: key(k) followed by the value.
    Writer& field(std::string_view k, std::string_view s) { return key(k).string(s); }
    Writer& field(std::string_view k, const char* s) { return key(k).string(s); }
    Writer& field(std::string_view k, bool b) { return key(k).boolean(b); }
    Writer& field(std::string_view k, const Value& v) { return key(k).value(v); }

    bool ok() const { return ok_; }

private:
    // Whether the next member or item needs a comma before it (and notes that it comes).
    bool comma();
    void separate();
    void open(char bracket);
    void quoted(std::string_view s, bool asKey);
    std::string& out_;
    std::vector<bool> first_; // one per open container: no member written yet
    bool afterKey_ = false;
    bool ok_ = true;
};

// Appends `s` as a JSON string literal; false when `s` is not valid UTF-8.
bool appendQuoted(std::string& out, std::string_view s);
// Appends the shortest round-trip form of a double (non-finite as null).
void appendDouble(std::string& out, double d);

} // namespace plenx::json
