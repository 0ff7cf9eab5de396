// OpenSSL back end of the crypto seam (POSIX).
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <climits>

#include "common/crypto.h"

namespace nimbra::crypto {

// ok works as in the CNG back end: after the first failure, update does nothing and finish returns
// nullopt.
struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    bool ok = false;
};

// ok is false if the allocation or the digest init fails. The destructor frees ctx in either case.
Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    state_->ok = state_->ctx && EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::update(const void* data, std::size_t size) {
    // An empty update skips the call. After a failed call, all later updates are skipped.
    if (state_->ok && size > 0) state_->ok = EVP_DigestUpdate(state_->ctx, data, size) == 1;
}

std::optional<std::array<unsigned char, 32>> Sha256::finish() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The len == 32 check protects the fixed 32-byte copy below.
    const bool ok = state_->ok && EVP_DigestFinal_ex(state_->ctx, md, &len) == 1 && len == 32;
    // Ends the stream whether or not it succeeded; a second finish returns nullopt.
    state_->ok = false;
    if (!ok) return std::nullopt;
    std::array<unsigned char, 32> out{};
    std::copy(md, md + 32, out.begin());
    return out;
}

bool pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, unsigned long iterations,
                        unsigned char* out, std::size_t out_size) {
    // PKCS5_PBKDF2_HMAC takes int lengths and an int iteration count. Values above INT_MAX are
    // therefore refused rather than wrapped by the casts, and zero iterations are refused too.
    if (iterations == 0 || iterations > INT_MAX || password.size() > INT_MAX || salt.size() > INT_MAX ||
        out_size > INT_MAX)
        return false;
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                             reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                             static_cast<int>(iterations), EVP_sha256(), static_cast<int>(out_size), out) == 1;
}

bool random_bytes(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        // RAND_bytes takes an int count, so large requests are filled in pieces of INT_MAX bytes.
        const int take = size > INT_MAX ? INT_MAX : static_cast<int>(size);
        if (RAND_bytes(p, take) != 1) return false;
        p += take;
        size -= static_cast<std::size_t>(take);
    }
    return true;
}

bool ecdsa_p256_verify(std::string_view spki_der, std::string_view message, std::string_view der_signature) {
    // d2i_PUBKEY parses any key type. These shape checks limit this back end to what the CNG back
    // end accepts: an uncompressed P-256 key and a strict DER signature.
    if (!p256_point_from_spki(spki_der) || !raw_from_der_signature(der_signature)) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(spki_der.data());
    // d2i_PUBKEY moves p forward. The key is owned by the unique_ptr and freed on every return.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki_der.size())),
                                                            &EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
    // OpenSSL checks the DER signature directly and hashes the whole message with the SHA-256
    // chosen at init.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(der_signature.data()),
                            der_signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

namespace {
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
}

// The order is required: choose the cipher, set the 12-byte nonce length, then give the key and
// nonce. After that the AAD is fed with a null output, then the plain text.
std::optional<std::string> aes256gcm_seal(const unsigned char* key, const unsigned char* nonce, std::string_view aad,
                                          std::string_view plain) {
    if (plain.size() > INT_MAX || aad.size() > INT_MAX) return std::nullopt;
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // The output holds the ciphertext followed by the 16-byte tag. For example, 20 plain bytes
    // give a 36-byte result.
    std::string out(plain.size() + kGcmTagSize, '\0');
    auto* buf = reinterpret_cast<unsigned char*>(out.data());
    int len = 0;
    int total = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize), nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce) == 1 &&
              EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())) == 1 &&
              EVP_EncryptUpdate(ctx.get(), buf, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1;
    // GCM produces as many ciphertext bytes as there are plain bytes, so total must equal
    // plain.size() before the tag is written after it.
    total = len;
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), buf + total, &len) == 1;
    total += len;
    ok = ok && static_cast<std::size_t>(total) == plain.size() &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), buf + total) == 1;
    if (!ok) {
        // Wipes any partial ciphertext before failing.
        OPENSSL_cleanse(out.data(), out.size());
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> aes256gcm_open(const unsigned char* key, const unsigned char* nonce, std::string_view aad,
                                          std::string_view sealed) {
    // The input must hold at least the tag. For example, 48 sealed bytes give a 32-byte plain
    // text.
    if (sealed.size() < kGcmTagSize || sealed.size() > INT_MAX || aad.size() > INT_MAX) return std::nullopt;
    const std::size_t cipher_size = sealed.size() - kGcmTagSize;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string plain(cipher_size, '\0');
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    // The expected tag, taken from the last 16 bytes, must be set before EVP_DecryptFinal_ex,
    // which does the check.
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize), nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())) == 1 &&
              EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, in,
                                static_cast<int>(cipher_size)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize),
                                  const_cast<unsigned char*>(in + cipher_size)) == 1;
    int final_len = 0;
    // The tag check happens here: a wrong key or altered bytes fail.
    ok = ok && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &final_len) == 1;
    if (!ok) {
        // Wipes bytes that were decrypted but failed authentication, so none of them leave this
        // function.
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

}  // namespace nimbra::crypto
