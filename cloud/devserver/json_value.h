// JSON as the service reads it: numbers keep their exact text, so amounts never pass
// through binary floating point. Output is written by hand for the same reason.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbra::devserver {

struct JsonMember;

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;  // number text exactly as sent, or the string's value
    std::vector<JsonValue> items;
    std::vector<JsonMember> members;  // in the order sent

    bool is_null() const { return kind == Kind::Null; }
    bool is_object() const { return kind == Kind::Object; }
    bool is_array() const { return kind == Kind::Array; }
    bool is_string() const { return kind == Kind::String; }
    bool is_number() const { return kind == Kind::Number; }
    bool is_bool() const { return kind == Kind::Bool; }
    // Last member of that name (later duplicates win, as in PostgreSQL's json).
    const JsonValue* find(std::string_view key) const;
};

// An object's member, shaped like std::pair. A named type: a pair of the still incomplete
// JsonValue inside JsonValue itself does not compile with Clang and libstdc++.
struct JsonMember {
    JsonMember() = default;
    JsonMember(std::string key, JsonValue value) : first(std::move(key)), second(std::move(value)) {}
    std::string first;
    JsonValue second;
};

// Nesting deeper than this is refused: deep documents would only exhaust the stack.
inline constexpr int kMaxJsonDepth = 64;

// Parses one JSON document; nullopt for malformed text, invalid UTF-8 or too deep nesting.
std::optional<JsonValue> parse_json(std::string_view text);

// JSON string literal with quotes; invalid UTF-8 is replaced, never thrown on.
std::string json_quote(std::string_view text);
// The same, appended to `out` (read answers write every value this way).
void append_json_quoted(std::string& out, std::string_view text);

// A JSON value's compact text (numbers exactly as held).
std::string json_dump(const JsonValue& value);

// Builds compact JSON objects in key order.
class JsonObjectWriter {
public:
    JsonObjectWriter& raw(std::string_view key, std::string_view json);
    JsonObjectWriter& str(std::string_view key, std::string_view value);
    JsonObjectWriter& null(std::string_view key) { return raw(key, "null"); }
    JsonObjectWriter& boolean(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
    JsonObjectWriter& integer(std::string_view key, long long value) { return raw(key, std::to_string(value)); }
    JsonObjectWriter& optional_str(std::string_view key, const std::optional<std::string>& value);
    std::string done() const { return text_ + "}"; }

private:
    std::string text_ = "{";
};

}  // namespace nimbra::devserver
