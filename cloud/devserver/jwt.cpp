/*
 * Issues and checks HS256 access tokens. sign_access_token base64url-encodes a fixed header and a
 * payload whose keys appear in the order the writer is called, then appends an HMAC-SHA256 over
 * "header.payload" computed with the shared secret. verify_access_token reverses this. It splits
 * the token on exactly two dots, decodes and parses both parts as objects, and requires alg HS256.
 * It recomputes the HMAC over the still-encoded first two parts, and only then reads claims and
 * compares expiry with the caller's clock.
 */
#include "cloud/devserver/jwt.h"

#include "cloud/devserver/crypto.h"
#include "cloud/devserver/json_value.h"

#include <charconv>

namespace nimbra::devserver {

std::string sign_access_token(const AccessClaims& c, const std::string& secret) {
    const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
    std::string payload = JsonObjectWriter()
                              .str("aud", "authenticated")
                              .integer("exp", c.exp)
                              .integer("iat", c.iat)
                              .str("sub", c.sub)
                              .str("email", c.email)
                              .str("role", c.role)
                              .str("aal", "aal1")
                              .str("session_id", c.session_id)
                              .done();
    // The signature covers the encoded header and payload joined by a dot, the same text
    // verify_access_token slices off the token before its last dot.
    std::string signing_input = header + "." + base64url_encode(payload);
    return signing_input + "." + base64url_encode(hmac_sha256(secret, signing_input));
}

namespace {
bool read_integer(const JsonValue* v, long long& out) {
    if (!v || !v->is_number()) return false;
    // The whole number text must be consumed: "1700" is accepted, while "1.5" or "1e3" stop early
    // at '.' or 'e' and are rejected, as are values outside long long.
    auto [ptr, ec] = std::from_chars(v->text.data(), v->text.data() + v->text.size(), out);
    return ec == std::errc() && ptr == v->text.data() + v->text.size();
}
std::string read_text(const JsonValue* v) { return v && v->is_string() ? v->text : std::string(); }
}  // namespace

TokenCheck verify_access_token(const std::string& token, const std::string& secret, long long now,
                               AccessClaims& claims) {
    std::size_t a = token.find('.');
    if (a == std::string::npos) return TokenCheck::Malformed;
    std::size_t b = token.find('.', a + 1);
    // A third dot makes the token malformed, so a token has exactly three segments, any of which
    // may be empty.
    if (b == std::string::npos || token.find('.', b + 1) != std::string::npos) return TokenCheck::Malformed;
    std::string header_text, payload_text, signature;
    if (!base64url_decode(std::string_view(token).substr(0, a), header_text) ||
        !base64url_decode(std::string_view(token).substr(a + 1, b - a - 1), payload_text) ||
        !base64url_decode(std::string_view(token).substr(b + 1), signature)) {
        return TokenCheck::Malformed;
    }
    auto header = parse_json(header_text);
    auto payload = parse_json(payload_text);
    if (!header || !header->is_object() || !payload || !payload->is_object()) return TokenCheck::Malformed;
    const JsonValue* alg = header->find("alg");
    if (!alg || !alg->is_string() || alg->text != "HS256") return TokenCheck::BadSignature;
    // The HMAC is recomputed over the token text as received, not over re-encoded JSON, so any
    // byte change in header or payload fails here.
    if (!constant_time_equal(hmac_sha256(secret, token.substr(0, b)), signature)) return TokenCheck::BadSignature;
    AccessClaims c;
    if (!read_integer(payload->find("exp"), c.exp)) return TokenCheck::Malformed;
    // iat is optional: when it is absent or not an integer it stays 0 and the token is still
    // accepted.
    read_integer(payload->find("iat"), c.iat);
    c.sub = read_text(payload->find("sub"));
    c.role = read_text(payload->find("role"));
    c.email = read_text(payload->find("email"));
    c.session_id = read_text(payload->find("session_id"));
    // An exp equal to now already counts as expired, and the caller's claims are left untouched
    // unless the result is Valid.
    if (c.exp <= now) return TokenCheck::Expired;
    claims = std::move(c);
    return TokenCheck::Valid;
}

}  // namespace nimbra::devserver
