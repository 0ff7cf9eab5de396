// Windows token protection: the per-user data-protection facility (DPAPI).
#ifdef _WIN32

#include <windows.h>
#include <wincrypt.h>
#include <dpapi.h>

#include "app/core/protected_token.h"

namespace nimbra {
namespace {

// Optional entropy: another program of the same user cannot unprotect the value by
// merely calling CryptUnprotectData on it.
constexpr char kEntropy[] = "nimbra-fiscal config token v1";

// Wraps the bytes without copying, so the blob is valid only while `bytes` lives. The const_cast
// is there because DATA_BLOB holds a non-const pointer.
DATA_BLOB blob_of(std::string_view bytes) {
    DATA_BLOB b;
    b.cbData = static_cast<DWORD>(bytes.size());
    b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
    return b;
}

}  // namespace

std::string TokenProtector::protect(std::string_view plain) const {
    DATA_BLOB in = blob_of(plain);
    // The entropy is the text without its terminating NUL (sizeof - 1); unprotect passes the very
    // same bytes, and a value protected with other entropy does not open.
    DATA_BLOB entropy = blob_of(std::string_view(kEntropy, sizeof kEntropy - 1));
    DATA_BLOB out{};
    // CRYPTPROTECT_UI_FORBIDDEN keeps the call from showing any prompt. A failure becomes a
    // ProtectionError carrying the GetLastError code.
    if (!CryptProtectData(&in, L"Nimbra Fiscal", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        throw ProtectionError("Não foi possível proteger o token (CryptProtectData, erro " +
                              std::to_string(GetLastError()) + ").");
    std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The output buffer is allocated by the system and is freed with LocalFree only after the
    // bytes are copied.
    LocalFree(out.pbData);
    return std::string(kDpapiMark) + base64_encode(bytes);
}

std::optional<std::string> TokenProtector::unprotect(std::string_view stored) const noexcept {
    try {
        // A value protected on POSIX carries the aesgcm mark and is refused here.
        if (!stored.starts_with(kDpapiMark)) return std::nullopt;
        std::optional<std::string> raw = base64_decode(stored.substr(kDpapiMark.size()));
        if (!raw) return std::nullopt;
        DATA_BLOB in = blob_of(*raw);
        DATA_BLOB entropy = blob_of(std::string_view(kEntropy, sizeof kEntropy - 1));
        DATA_BLOB out{};
        if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return std::nullopt;
        std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
        // The plain copy is made first; then the system's buffer is zeroed before it is freed.
        SecureZeroMemory(out.pbData, out.cbData);
        LocalFree(out.pbData);
        return plain;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace nimbra

#endif  // _WIN32
