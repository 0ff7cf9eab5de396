/*
 * Parses JSON text into a JsonValue tree and writes trees and objects back out. Parsing goes
 * through nlohmann's SAX interface into a builder that keeps every number as its exact source
 * text, so amounts never pass through a double. Object members stay in document order, and
 * duplicate names are kept. The builder also rejects nesting deeper than kMaxJsonDepth, binary
 * values, and anything after the first complete value. On output, plain printable ASCII strings
 * are quoted directly, and all other strings fall back to nlohmann's escaping.
 */
#include "cloud/devserver/json_value.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace nimbra::devserver {

// Scans every member without stopping early, so when a name repeats, the last occurrence wins. A
// missing key yields null.
const JsonValue* JsonValue::find(std::string_view key) const {
    const JsonValue* found = nullptr;
    for (const auto& [name, value] : members) {
        if (name == key) found = &value;
    }
    return found;
}

namespace {

// Builds the tree from nlohmann's SAX events, which hand over the raw text of every
// floating-point number.
class TreeBuilder {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    bool null() { return add(JsonValue{}); }
    bool boolean(bool value) {
        JsonValue v;
        v.kind = JsonValue::Kind::Bool;
        v.boolean = value;
        return add(std::move(v));
    }
    // Integers are turned back into decimal text, so every number kind ends up stored as text
    // alike.
    bool number_integer(number_integer_t value) { return number(std::to_string(value)); }
    bool number_unsigned(number_unsigned_t value) { return number(std::to_string(value)); }
    // The double is ignored in favour of the source text, which keeps digits such as "51.80"
    // exactly as sent.
    bool number_float(number_float_t, const string_t& text) { return number(text); }
    bool string(string_t& value) {
        JsonValue v;
        v.kind = JsonValue::Kind::String;
        v.text = std::move(value);
        return add(std::move(v));
    }
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) { return open(JsonValue::Kind::Object); }
    // The key is held until its value arrives through add, or until its container opens and later
    // closes.
    bool key(string_t& name) {
        pending_key_ = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JsonValue::Kind::Array); }
    bool end_array() { return close(); }
    // Returning false here makes sax_parse report failure instead of throwing, which parse_json
    // turns into nullopt.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    std::optional<JsonValue> result() {
        // Only a complete document yields a tree. No value at all, or an unclosed container, gives
        // nullopt.
        if (!done_ || !stack_.empty()) return std::nullopt;
        return std::move(root_);
    }

private:
    bool number(std::string text) {
        JsonValue v;
        v.kind = JsonValue::Kind::Number;
        v.text = std::move(text);
        return add(std::move(v));
    }
    bool open(JsonValue::Kind kind) {
        // Refusing the container stops the parse, which caps recursion and memory on deeply nested
        // input.
        if (static_cast<int>(stack_.size()) >= kMaxJsonDepth) return false;
        JsonValue v;
        v.kind = kind;
        // The key that named this container is saved with it on the stack, so that close can
        // attach the finished container under the right name.
        stack_.push_back({std::move(pending_key_), std::move(v)});
        return true;
    }
    bool close() {
        if (stack_.empty()) return false;
        auto [name, value] = std::move(stack_.back());
        stack_.pop_back();
        // Restores the container's own key before add, because the keys of inner members have
        // overwritten pending_key_ in the meantime.
        pending_key_ = std::move(name);
        return add(std::move(value));
    }
    bool add(JsonValue value) {
        if (stack_.empty()) {
            // A second top-level value means trailing content after the root, so the whole
            // document is rejected.
            if (done_) return false;
            root_ = std::move(value);
            done_ = true;
            return true;
        }
        JsonValue& parent = stack_.back().second;
        if (parent.kind == JsonValue::Kind::Array) {
            parent.items.push_back(std::move(value));
        } else {
            parent.members.emplace_back(std::move(pending_key_), std::move(value));
        }
        pending_key_.clear();
        return true;
    }

    std::vector<std::pair<std::string, JsonValue>> stack_;
    std::string pending_key_;
    JsonValue root_;
    bool done_ = false;
};

}  // namespace

std::optional<JsonValue> parse_json(std::string_view text) {
    TreeBuilder builder;
    bool ok = false;
    try {
        // Exceptions from the parser, such as a failed allocation, are caught here. Errors of
        // syntax arrive through parse_error instead.
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!ok) return std::nullopt;
    return builder.result();
}

std::string json_quote(std::string_view text) {
    std::string out;
    append_json_quoted(out, text);
    return out;
}

void append_json_quoted(std::string& out, std::string_view text) {
    // Most values (ids, stamps, amounts, plain names) are printable ASCII needing no escape.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
    });
    // Printable ASCII without a quote or backslash needs no escaping. For example, "51.80" is
    // written as "\"51.80\"".
    if (plain) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    // Control characters and non-ASCII text go through nlohmann with ensure_ascii off. Invalid
    // UTF-8 is replaced rather than thrown on.
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_dump(const JsonValue& value) {
    switch (value.kind) {
        case JsonValue::Kind::Null: return "null";
        case JsonValue::Kind::Bool: return value.boolean ? "true" : "false";
        // Numbers are written back as their stored text, unchanged.
        case JsonValue::Kind::Number: return value.text;
        case JsonValue::Kind::String: return json_quote(value.text);
        case JsonValue::Kind::Array: {
            std::string out = "[";
            for (std::size_t i = 0; i < value.items.size(); ++i) {
                if (i) out += ',';
                out += json_dump(value.items[i]);
            }
            return out + "]";
        }
        case JsonValue::Kind::Object: {
            std::string out = "{";
            for (std::size_t i = 0; i < value.members.size(); ++i) {
                if (i) out += ',';
                out += json_quote(value.members[i].first);
                out += ':';
                out += json_dump(value.members[i].second);
            }
            return out + "}";
        }
    }
    // Reached only for a kind that the switch does not cover.
    return "null";
}

JsonObjectWriter& JsonObjectWriter::raw(std::string_view key, std::string_view json) {
    // Relies on text_ starting with "{": a length above 1 means a member is already present and
    // needs a comma first. The value is inserted verbatim, so it must already be valid JSON.
    if (text_.size() > 1) text_ += ',';
    text_ += json_quote(key);
    text_ += ':';
    text_ += json;
    return *this;
}

JsonObjectWriter& JsonObjectWriter::str(std::string_view key, std::string_view value) {
    return raw(key, json_quote(value));
}

JsonObjectWriter& JsonObjectWriter::optional_str(std::string_view key, const std::optional<std::string>& value) {
    // An absent value is written as JSON null, not left out.
    return value ? str(key, *value) : null(key);
}

}  // namespace nimbra::devserver
