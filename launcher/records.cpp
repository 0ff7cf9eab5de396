/*
 * Decodes the release service's JSON replies, and reads and writes the small local records of
 * update state, failed update and version floor. Replies pass through decodeRows: the first JSON
 * value must be null or an array, and each element goes to decodeObject with a table of setters
 * for that row. decodeObject matches keys exactly first and otherwise ignoring ASCII case, skips
 * unknown keys, and stops at the first type mismatch with a "json: cannot unmarshal" message.
 * Local records are read by decodeTextFields, which never fails, and are written by hand, with
 * jsonQuote escaping each string.
 */
#include "launcher/records.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

namespace nimbra::launcher {
namespace {

using Json = nlohmann::ordered_json;

// Equal lengths are required; ASCII letters are compared through tolower on unsigned char.
bool sameKey(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Floats include their text, for example "number 1.5", while integers of either sign give just
// "number". Null never gets here, since every caller returns early on null.
std::string typeName(const Json& v) {
    switch (v.type()) {
        case Json::value_t::string: return "string";
        case Json::value_t::boolean: return "bool";
        case Json::value_t::array: return "array";
        case Json::value_t::object: return "object";
        case Json::value_t::number_float: return "number " + v.dump();
        default: return "number";
    }
}

// Example: a string in id gives "json: cannot unmarshal string into field releaseInfo.id of type
// int64".
std::string typeError(const Json& v, std::string_view record, std::string_view key, std::string_view want) {
    return "json: cannot unmarshal " + typeName(v) + " into field " + std::string(record) + "." + std::string(key) +
           " of type " + std::string(want);
}

// Field setters return an error text, empty on success.
using Setter = std::function<std::string(const Json&)>;

// The setter holds out by reference, so it must run while its row is alive; decodeRows uses each
// table only inside one decodeObject call.
Setter textField(std::string_view record, std::string_view key, std::string& out) {
    return [=, &out](const Json& v) -> std::string {
        // Null leaves the field at its previous value instead of clearing it.
        if (v.is_null()) return {};
        if (!v.is_string()) return typeError(v, record, key, "string");
        out = v.get<std::string>();
        return {};
    };
}

Setter intField(std::string_view record, std::string_view key, int64_t& out) {
    return [=, &out](const Json& v) -> std::string {
        if (v.is_null()) return {};
        if (v.is_number_integer() && !v.is_number_unsigned()) {
            out = v.get<int64_t>();
            return {};
        }
        // Unsigned values are accepted only up to INT64_MAX. A float such as 3.0 is rejected,
        // because the parser stores it as number_float.
        if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
            out = static_cast<int64_t>(v.get<uint64_t>());
            return {};
        }
        return typeError(v, record, key, "int64");
    };
}

Setter boolField(std::string_view record, std::string_view key, bool& out) {
    return [=, &out](const Json& v) -> std::string {
        if (v.is_null()) return {};
        if (!v.is_boolean()) return typeError(v, record, key, "bool");
        out = v.get<bool>();
        return {};
    };
}

std::string decodeObject(const Json& obj, std::string_view record,
                         const std::vector<std::pair<std::string_view, Setter>>& fields) {
    // A null element decodes to a default row.
    if (obj.is_null()) return {};
    if (!obj.is_object()) return "json: cannot unmarshal " + typeName(obj) + " into " + std::string(record);
    // Input order, so that the last of two keys differing only in case wins.
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        // Keys that match no field, even ignoring case, are skipped.
        const auto match = std::find_if(fields.begin(), fields.end(),
                                        [&](const auto& f) { return f.first == it.key(); });
        const auto loose = match != fields.end() ? match : std::find_if(fields.begin(), fields.end(), [&](const auto& f) {
            return sameKey(f.first, it.key());
        });
        if (loose == fields.end()) continue;
        // The first failing setter aborts the whole decode. decodeRows then drops all rows.
        if (std::string err = loose->second(it.value()); !err.empty()) return err;
    }
    return {};
}

// The first JSON value of the body; trailing content is never looked at.
Result<Json> readFirstValue(std::string_view body) {
    // Only one value is read from the stream, so text after it is never parsed.
    std::istringstream in{std::string(body)};
    Json value;
    try {
        in >> value;
    } catch (const Json::exception& e) {
        return Result<Json>::failure(e.what());
    }
    return Result<Json>::success(std::move(value));
}

template <class Row>
Result<std::vector<Row>> decodeRows(std::string_view body, std::string_view record,
                                    const std::function<std::vector<std::pair<std::string_view, Setter>>(Row&)>& fieldsOf) {
    using R = Result<std::vector<Row>>;
    auto parsed = readFirstValue(body);
    if (!parsed.ok()) return R::failure(parsed.error());
    const Json& root = parsed.value();
    std::vector<Row> rows;
    // A null body gives zero rows, just like an empty array.
    if (root.is_null()) return R::success(std::move(rows));
    if (!root.is_array()) return R::failure("json: cannot unmarshal " + typeName(root) + " into []" + std::string(record));
    rows.reserve(root.size());
    for (const Json& item : root) {
        Row row;
        // fieldsOf binds the setters to this row's own fields before decoding into it.
        if (std::string err = decodeObject(item, record, fieldsOf(row)); !err.empty()) return R::failure(err);
        rows.push_back(std::move(row));
    }
    return R::success(std::move(rows));
}

}  // namespace

namespace {
constexpr std::string_view kReleaseRecord = "releaseInfo";
constexpr std::string_view kChunkRecord = "payloadChunk";
}  // namespace

Result<std::vector<ReleaseInfo>> decodeReleases(std::string_view body) {
    return decodeRows<ReleaseInfo>(body, kReleaseRecord, [](ReleaseInfo& x) {
        return std::vector<std::pair<std::string_view, Setter>>{
            {"id", intField(kReleaseRecord, "id", x.id)},
            {"version", textField(kReleaseRecord, "version", x.version)},
            {"payload_gzip_b64", textField(kReleaseRecord, "payload_gzip_b64", x.payloadGzipB64)},
            {"payload_sha256", textField(kReleaseRecord, "payload_sha256", x.payloadSha256)},
            {"payload_chunk_count", intField(kReleaseRecord, "payload_chunk_count", x.payloadChunkCount)},
            {"launcher_min_version", textField(kReleaseRecord, "launcher_min_version", x.launcherMinVersion)},
            {"release_notes", textField(kReleaseRecord, "release_notes", x.releaseNotes)},
            {"mandatory", boolField(kReleaseRecord, "mandatory", x.mandatory)},
            {"published_at", textField(kReleaseRecord, "published_at", x.publishedAt)},
            {"signature", textField(kReleaseRecord, "signature", x.signature)},
        };
    });
}

Result<std::vector<PayloadChunk>> decodeChunks(std::string_view body) {
    return decodeRows<PayloadChunk>(body, kChunkRecord, [](PayloadChunk& x) {
        return std::vector<std::pair<std::string_view, Setter>>{
            {"chunk_index", intField(kChunkRecord, "chunk_index", x.chunkIndex)},
            {"data", textField(kChunkRecord, "data", x.data)},
        };
    });
}

namespace {

// Lenient reading of a small object of text fields.
void decodeTextFields(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string*>> fields) {
    // Parses without exceptions. Input that is not an object leaves every field at its default.
    const Json root = Json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) return;
    for (auto it = root.begin(); it != root.end(); ++it) {
        const auto* exact = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == it.key(); });
        const auto* field = exact != fields.end() ? exact : std::find_if(fields.begin(), fields.end(), [&](const auto& f) {
            return sameKey(f.first, it.key());
        });
        // A known key with a value that is not a string, such as a number, sets its field to an
        // empty string.
        if (field == fields.end()) continue;
        *field->second = it.value().is_string() ? it.value().get<std::string>() : std::string();
    }
}

}  // namespace

UpdateState decodeUpdateState(std::string_view text) {
    UpdateState state;
    decodeTextFields(text, {{"version", &state.version}, {"script_path", &state.scriptPath}, {"sha256", &state.sha256}});
    return state;
}

FailedUpdate decodeFailedUpdate(std::string_view text) {
    FailedUpdate failed;
    decodeTextFields(text, {{"version", &failed.version}, {"sha256", &failed.sha256}});
    return failed;
}

VersionFloor decodeVersionFloor(std::string_view text) {
    VersionFloor floor;
    decodeTextFields(text, {{"version", &floor.version}});
    return floor;
}

std::string jsonQuote(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    auto u = [&](unsigned code) {
        out += "\\u";
        out += kHex[(code >> 12) & 15];
        out += kHex[(code >> 8) & 15];
        out += kHex[(code >> 4) & 15];
        out += kHex[code & 15];
    };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '<': case '>': case '&': u(c); break;
                default:
                    if (c < 0x20) u(c);
                    else out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // Multi-byte UTF-8: copied when well formed, else replaced by U+FFFD.
        std::size_t len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c <= 0xdf ? 2 : 0;
        // Lead bytes C2–DF start 2 bytes, E0–EF 3 and F0–F4 4. Bytes 80–C1 get 0, and F5–FF, which
        // the previous expression would count as 4, are reset to 0 here.
        if (c > 0xf4) len = 0;
        // A sequence cut off by the end of the text is invalid.
        bool valid = len != 0 && i + len <= text.size();
        unsigned code = 0;
        if (valid) {
            // The mask keeps only the payload bits of the lead byte.
            code = c & (len == 2 ? 0x1f : len == 3 ? 0x0f : 0x07);
            for (std::size_t k = 1; k < len; ++k) {
                const unsigned char cc = static_cast<unsigned char>(text[i + k]);
                if ((cc & 0xc0) != 0x80) {
                    valid = false;
                    break;
                }
                code = (code << 6) | (cc & 0x3f);
            }
            // Rejects overlong 3- and 4-byte forms, surrogates and values above U+10FFFF. Overlong
            // 2-byte forms are already excluded because C0 and C1 are rejected; E0 80 80 decodes
            // to 0 and fails here.
            if (valid && ((len == 3 && (code < 0x800 || (code >= 0xd800 && code <= 0xdfff))) ||
                          (len == 4 && (code < 0x10000 || code > 0x10ffff))))
                valid = false;
        }
        if (!valid) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (code == 0x2028 || code == 0x2029) {
            u(code);  // line separators that break JavaScript readers
        } else {
            // Valid sequences are copied as their raw bytes, not escaped.
            out.append(text.substr(i, len));
        }
        i += len;
    }
    out += '"';
    return out;
}

// The keys match the ones decodeUpdateState reads, so a saved state reads back field for field.
std::string encodeUpdateState(const UpdateState& state) {
    return "{\"version\":" + jsonQuote(state.version) + ",\"script_path\":" + jsonQuote(state.scriptPath) +
           ",\"sha256\":" + jsonQuote(state.sha256) + "}";
}

std::string encodeFailedUpdate(const FailedUpdate& failed) {
    return "{\"version\":" + jsonQuote(failed.version) + ",\"sha256\":" + jsonQuote(failed.sha256) + "}";
}

std::string encodeVersionFloor(const VersionFloor& floor) { return "{\"version\":" + jsonQuote(floor.version) + "}"; }

}  // namespace nimbra::launcher
