/*
 * Security and encoding helpers for the service, built on OpenSSL and zlib. Random bytes feed the
 * version-4 UUIDs and the password salts. PBKDF2-SHA256 key derivation backs both storing and
 * checking passwords, and it also backs the dummy check for unknown accounts. The two Base64
 * codecs share one strict standard decoder, which the URL variant reaches after translating its
 * alphabet and restoring the padding. ES256 signing and single-call gzip compression stand apart
 * from the rest, and each throws on failure rather than returning partial output.
 */
#include "cloud/devserver/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <array>
#include <memory>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace nimbra::devserver {

// A count of zero skips the OpenSSL call and returns an empty string. Any other count either fills
// the whole buffer or throws, so callers never receive unfilled bytes.
std::string random_bytes(std::size_t count) {
    std::string out(count, '\0');
    if (count && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("random generator failed");
    }
    return out;
}

std::string random_uuid_v4() {
    std::string b = random_bytes(16);
    // Sets the version nibble to 4 and the variant bits to 10, as RFC 4122 requires for random
    // UUIDs. The other 122 bits stay random.
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 grouping of the
        // 36-character form.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        auto c = static_cast<unsigned char>(b[static_cast<std::size_t>(i)]);
        out += hex[c >> 4];
        out += hex[c & 0x0F];
    }
    return out;
}

namespace {
// Lowercase hex, with the high nibble first, so 32 digest bytes become 64 characters.
std::string to_hex(const unsigned char* data, std::size_t size) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += hex[data[i] >> 4];
        out += hex[data[i] & 0x0F];
    }
    return out;
}

// Always derives 32 bytes, which is the size of a SHA-256 output. Both the hashing path and the
// checking path come through here, so the iteration count must match the one stored with the hash.
std::string pbkdf2(std::string_view password, std::string_view salt, int iterations) {
    std::string out(32, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), static_cast<int>(out.size()),
                          reinterpret_cast<unsigned char*>(out.data())) != 1) {
        throw std::runtime_error("key derivation failed");
    }
    return out;
}

// Takes standard-alphabet, padded input only. Lengths that are not a multiple of four are rejected
// before decoding.
bool base64_decode_std(std::string_view text, std::string& out) {
    if (text.size() % 4 != 0) return false;
    // EVP_DecodeBlock writes three bytes per four characters, padding included, so its count has
    // to be trimmed by the number of trailing '=' characters. For example, "QQ==" decodes as 3
    // bytes minus 2 for padding, leaving 1 byte.
    std::vector<unsigned char> buf(text.size() / 4 * 3 + 1);
    int n = EVP_DecodeBlock(buf.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return false;
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    out.assign(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n) - pad);
    return true;
}
}  // namespace

std::string sha256_hex(std::string_view data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return to_hex(digest, sizeof digest);
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), out, &len)) {
        throw std::runtime_error("HMAC failed");
    }
    return std::string(reinterpret_cast<const char*>(out), len);
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Empty strings of equal length match without calling CRYPTO_memcmp. Unequal lengths return
    // early, so only the length can leak through timing.
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64_encode(std::string_view data) {
    // Allots four characters per started group of three bytes, plus one for the terminator that
    // EVP_EncodeBlock writes. The resize then drops that terminator.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string base64url_encode(std::string_view data) {
    std::string out = base64_encode(data);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return out;
}

bool base64url_decode(std::string_view text, std::string& out) {
    std::string std_text;
    std_text.reserve(text.size() + 3);
    for (char c : text) {
        // Any character outside the URL alphabet fails the decode, including '=' padding, '+' and
        // '/'.
        if (c == '-') std_text += '+';
        else if (c == '_') std_text += '/';
        else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) std_text += c;
        else return false;
    }
    // A remainder of one character can never come from Base64. Remainders of two or three are
    // padded back up to a full group for the standard decoder.
    if (std_text.size() % 4 == 1) return false;
    while (std_text.size() % 4) std_text += '=';
    return base64_decode_std(std_text, out);
}

std::string hash_password(std::string_view password) {
    // A fresh 16-byte salt for each call means the same password never yields the same stored text
    // twice.
    std::string salt = random_bytes(16);
    std::string hash = pbkdf2(password, salt, kPasswordIterations);
    return "pbkdf2_sha256$" + std::to_string(kPasswordIterations) + "$" + base64_encode(salt) + "$" + base64_encode(hash);
}

bool verify_password(std::string_view password, std::string_view stored) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t pos = stored.find('$', start);
        parts.push_back(stored.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    // The stored text must have exactly four '$'-separated fields, and the first must be the
    // scheme name. Extra or missing separators fail the check.
    if (parts.size() != 4 || parts[0] != "pbkdf2_sha256") return false;
    int iterations = 0;
    auto [ptr, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
    // The iteration count must be digits only, with nothing trailing, and at least 1. The count
    // comes from the stored text, so hashes made with an older cost still verify.
    if (ec != std::errc() || ptr != parts[1].data() + parts[1].size() || iterations < 1) return false;
    std::string salt, expected;
    if (!base64_decode_std(parts[2], salt) || !base64_decode_std(parts[3], expected)) return false;
    return constant_time_equal(pbkdf2(password, salt, iterations), expected);
}

void burn_password_check(std::string_view password) {
    // A fixed salt is enough here, because the result is thrown away. Only the time the work takes
    // matters.
    static const std::string salt(16, 'x');
    (void)pbkdf2(password, salt, kPasswordIterations);
}

std::string sign_es256_der(std::string_view private_key_pem, std::string_view message) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size())), &BIO_free);
    if (!bio) throw std::runtime_error("out of memory reading the signing key");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                            &EVP_PKEY_free);
    if (!key) throw std::invalid_argument("the signing key is not a PEM private key");
    // The curve name is read into a 64-byte buffer. Only an EC key on prime256v1 passes, and any
    // other key type or curve is rejected before signing.
    char group[64] = {0};
    std::size_t group_len = 0;
    if (!EVP_PKEY_is_a(key.get(), "EC") ||
        EVP_PKEY_get_utf8_string_param(key.get(), "group", group, sizeof group, &group_len) != 1 ||
        std::string_view(group, group_len) != "prime256v1") {
        throw std::invalid_argument("the signing key is not an ECDSA P-256 (prime256v1) key");
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::size_t length = 0;
    // The first EVP_DigestSign call, made with a null buffer, only reports the largest signature
    // size. The second call signs, and the resize trims to the actual DER length, which varies
    // from one signature to the next.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        throw std::runtime_error("signing failed");
    }
    std::string signature(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
        throw std::runtime_error("signing failed");
    }
    signature.resize(length);
    return signature;
}

std::string gzip_compress(std::string_view data) {
    z_stream zs{};
    // Window bits of 15+16 make zlib write a gzip header and trailer instead of a zlib wrapper.
    // Memory level 9 gives the most internal state.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("gzip init failed");
    }
    std::string out;
    // The output is sized from deflateBound plus a margin so that a single deflate call with
    // Z_FINISH can complete. If the room runs out, the result code is not Z_STREAM_END and the
    // function throws.
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 64);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    std::size_t produced = zs.total_out;
    // The stream is freed before the result code is checked, so the throw below leaks nothing.
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("gzip compression failed");
    out.resize(produced);
    return out;
}

}  // namespace nimbra::devserver
