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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace plenx::json {

inline constexpr int kMaxDepth = 128;

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Double, String, Array, Object };

// Member functions are defined below Member: clang instantiates the variant's special members
// eagerly, and they need Member complete.
class Value {
public:
    Value();
    Value(std::nullptr_t);
    Value(bool b);
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Value(T n);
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
    using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double,
                                 std::string, Array, Object>;
    Storage v_;
};

struct Member {
    std::string key;
    Value value;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
inline Value::Value(T n) {
    if constexpr (std::is_signed_v<T>) {
        v_ = static_cast<std::int64_t>(n);
    } else {
        v_ = static_cast<std::uint64_t>(n);
    }
}
inline Value::Value(double d) : v_(d) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value::Value(Object o) : v_(std::move(o)) {}
inline Value::Value(std::optional<std::string> s) {
    if (s) {
        v_ = std::move(*s);
    }
}
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;
inline Value Value::array() { return Value(Array{}); }
inline Value Value::object() { return Value(Object{}); }
inline Kind Value::kind() const { return static_cast<Kind>(v_.index()); }
inline const bool* Value::asBool() const { return std::get_if<bool>(&v_); }
inline const std::string* Value::asString() const { return std::get_if<std::string>(&v_); }
inline std::string* Value::asString() { return std::get_if<std::string>(&v_); }
inline const Array* Value::asArray() const { return std::get_if<Array>(&v_); }
inline Array* Value::asArray() { return std::get_if<Array>(&v_); }
inline const Object* Value::asObject() const { return std::get_if<Object>(&v_); }
inline Object* Value::asObject() { return std::get_if<Object>(&v_); }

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

    // Shorthands for one member: key(k) followed by the value.
    Writer& field(std::string_view k, std::string_view s) { return key(k).string(s); }
    Writer& field(std::string_view k, const char* s) { return key(k).string(s); }
    Writer& field(std::string_view k, bool b) { return key(k).boolean(b); }
    Writer& field(std::string_view k, const Value& v) { return key(k).value(v); }

    bool ok() const { return ok_; }

private:
    void separate();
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
