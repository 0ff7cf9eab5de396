// Access tokens: JWT signed with HMAC-SHA256, the form Supabase's auth service issues.
#pragma once

#include <optional>
#include <string>

namespace nimbra::devserver {

struct AccessClaims {
    std::string sub;
    std::string role;
    std::string email;
    std::string session_id;
    long long iat = 0;
    long long exp = 0;
};

std::string sign_access_token(const AccessClaims& claims, const std::string& secret);

enum class TokenCheck { Valid, Malformed, BadSignature, Expired };

// Checks header (HS256 only), signature and expiry; fills claims when valid.
TokenCheck verify_access_token(const std::string& token, const std::string& secret, long long now,
                               AccessClaims& claims);

}  // namespace nimbra::devserver
