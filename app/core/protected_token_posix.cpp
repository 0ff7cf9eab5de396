// POSIX token protection: AES-256-GCM (the shared crypto seam) under a random 32-byte key
// that only the user can read.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include "app/core/file_io.h"
#include "app/core/protected_token.h"
#include "common/crypto.h"

namespace nimbra {
namespace {
namespace fs = std::filesystem;

constexpr size_t kKeySize = crypto::kAesKeySize;
constexpr size_t kNonceSize = crypto::kGcmNonceSize;
constexpr size_t kTagSize = crypto::kGcmTagSize;
// Binds the ciphertext to this use of the key.
constexpr std::string_view kAad = "nimbra-fiscal config token v1";

struct Key {
    std::array<unsigned char, kKeySize> bytes{};
    ~Key() { crypto::cleanse(bytes.data(), bytes.size()); }
};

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
        crypto::cleanse(buf.data(), buf.size());
        return std::nullopt;
    }
    std::array<unsigned char, kKeySize> key{};
    std::copy(buf.begin(), buf.begin() + kKeySize, key.begin());
    crypto::cleanse(buf.data(), buf.size());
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
        crypto::cleanse(existing->data(), existing->size());
        return key;
    }
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw ProtectionError(failure(std::generic_category().message(errno)));

    if (!crypto::random_bytes(key.bytes.data(), key.bytes.size())) throw ProtectionError(failure("random_bytes"));
    std::array<unsigned char, 6> suffix{};
    if (!crypto::random_bytes(suffix.data(), suffix.size())) throw ProtectionError(failure("random_bytes"));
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
                crypto::cleanse(other->data(), other->size());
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
    if (!crypto::random_bytes(nonce.data(), nonce.size())) throw ProtectionError(failure("random_bytes"));
    std::optional<std::string> sealed = crypto::aes256gcm_seal(key.bytes.data(), nonce.data(), kAad, plain);
    if (!sealed) throw ProtectionError(failure("AES-256-GCM"));
    std::string out(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    out += *sealed;
    crypto::cleanse(sealed->data(), sealed->size());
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
        crypto::cleanse(key_bytes->data(), key_bytes->size());
        // The tag check happens here: a wrong key or altered bytes fail.
        return crypto::aes256gcm_open(key.bytes.data(), reinterpret_cast<const unsigned char*>(raw->data()), kAad,
                                      std::string_view(*raw).substr(kNonceSize));
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace nimbra

#endif  // !_WIN32
