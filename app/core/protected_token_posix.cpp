// POSIX token protection: AES-256-GCM with OpenSSL under a random 32-byte key that only
// the user can read.
#ifndef _WIN32

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include "app/core/file_io.h"
#include "app/core/protected_token.h"

namespace nimbra {
namespace {
namespace fs = std::filesystem;

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Binds the ciphertext to this use of the key.
constexpr std::string_view kAad = "nimbra-fiscal config token v1";

struct Key {
    std::array<unsigned char, kKeySize> bytes{};
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string failure(const std::string& what) { return "Não foi possível proteger o token: " + what; }

// Exactly kKeySize bytes, or nothing.
std::optional<std::array<unsigned char, kKeySize>> read_key(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::array<unsigned char, kKeySize + 1> buf{};
    size_t got = 0;
    while (got < buf.size()) {
        ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got != kKeySize) {
        OPENSSL_cleanse(buf.data(), buf.size());
        return std::nullopt;
    }
    std::array<unsigned char, kKeySize> key{};
    std::copy(buf.begin(), buf.begin() + kKeySize, key.begin());
    OPENSSL_cleanse(buf.data(), buf.size());
    return key;
}

// The user's key, created (folder 0700, file 0600) when there is none yet. Two processes
// creating it at once agree on one key: the file appears only through link(), which never
// replaces an existing one. A key file of the wrong size cannot hold a key and is replaced.
Key load_or_create_key(const fs::path& dir) {
    const fs::path file = dir / TokenProtector::kKeyFileName;
    Key key;
    if (auto existing = read_key(file)) {
        key.bytes = *existing;
        OPENSSL_cleanse(existing->data(), existing->size());
        return key;
    }
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw ProtectionError(failure(std::generic_category().message(errno)));

    if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1) throw ProtectionError(failure("RAND_bytes"));
    std::array<unsigned char, 6> suffix{};
    RAND_bytes(suffix.data(), static_cast<int>(suffix.size()));
    std::string temp_name = std::string(TokenProtector::kKeyFileName) + ".tmp." + std::to_string(::getpid()) + ".";
    for (unsigned char b : suffix) {
        temp_name += "0123456789abcdef"[b >> 4];
        temp_name += "0123456789abcdef"[b & 15];
    }
    const fs::path temp = dir / temp_name;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw ProtectionError(failure(std::generic_category().message(errno)));
    bool ok = ::write(fd, key.bytes.data(), key.bytes.size()) == static_cast<ssize_t>(key.bytes.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        throw ProtectionError(failure("gravação da chave"));
    }
    if (::link(temp.c_str(), file.c_str()) != 0) {
        int err = errno;
        if (err == EEXIST) {
            ::unlink(temp.c_str());
            if (auto other = read_key(file)) {  // another process won the race
                key.bytes = *other;
                OPENSSL_cleanse(other->data(), other->size());
                return key;
            }
            // A key file of the wrong size: replace it.
            if (::rename(temp.c_str(), file.c_str()) != 0) throw ProtectionError(failure(std::generic_category().message(errno)));
        } else if (::rename(temp.c_str(), file.c_str()) != 0) {  // file systems without hard links
            ::unlink(temp.c_str());
            throw ProtectionError(failure(std::generic_category().message(err)));
        }
    } else {
        ::unlink(temp.c_str());
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return key;
}

}  // namespace

std::string TokenProtector::protect(std::string_view plain) const {
    Key key = load_or_create_key(key_dir_);
    std::array<unsigned char, kNonceSize> nonce{};
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) throw ProtectionError(failure("RAND_bytes"));

    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    std::string out(kNonceSize + plain.size() + kTagSize, '\0');
    auto* buf = reinterpret_cast<unsigned char*>(out.data());
    std::copy(nonce.begin(), nonce.end(), buf);
    int len = 0;
    int total = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce.data()) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.data()),
                                static_cast<int>(kAad.size())) == 1 &&
              EVP_EncryptUpdate(ctx.get(), buf + kNonceSize, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), buf + kNonceSize + total, &len) == 1;
    total += len;
    ok = ok && static_cast<size_t>(total) == plain.size() &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), buf + kNonceSize + total) == 1;
    if (!ok) {
        OPENSSL_cleanse(out.data(), out.size());
        throw ProtectionError(failure("AES-256-GCM"));
    }
    return std::string(kAesGcmMark) + base64_encode(out);
}

std::optional<std::string> TokenProtector::unprotect(std::string_view stored) const noexcept {
    try {
        if (!stored.starts_with(kAesGcmMark)) return std::nullopt;
        std::optional<std::string> raw = base64_decode(stored.substr(kAesGcmMark.size()));
        if (!raw || raw->size() < kNonceSize + kTagSize) return std::nullopt;
        std::optional<std::array<unsigned char, kKeySize>> key_bytes = read_key(key_dir_ / kKeyFileName);
        if (!key_bytes) return std::nullopt;
        Key key;
        key.bytes = *key_bytes;
        OPENSSL_cleanse(key_bytes->data(), key_bytes->size());

        auto* in = reinterpret_cast<unsigned char*>(raw->data());
        size_t cipher_size = raw->size() - kNonceSize - kTagSize;
        std::string plain(cipher_size, '\0');
        CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
        int len = 0;
        bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
                  EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), in) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.data()),
                                    static_cast<int>(kAad.size())) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, in + kNonceSize,
                                    static_cast<int>(cipher_size)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                      in + kNonceSize + cipher_size) == 1;
        int final_len = 0;
        // The tag check happens here: a wrong key or altered bytes fail.
        ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &final_len) == 1;
        if (!ok) {
            OPENSSL_cleanse(plain.data(), plain.size());
            return std::nullopt;
        }
        return plain;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace nimbra

#endif  // !_WIN32
