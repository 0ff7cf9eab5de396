// Cost of checking a payload (base64, gzip, SHA-256), of digesting an installed program,
// which the launcher does up to twice per start, of the release signature check, and of
// installing the real stripped application with and without that check.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <random>
#include <string>

#include "common/base64.h"
#include "launcher/codec.h"
#include "common/release_message.h"
#include "launcher/launcher.h"
#include "launcher/records.h"

namespace {

// Program-like bytes: compressible, not trivially so.
std::string programBytes(std::size_t size) {
    // The fixed seed makes the generated bytes the same on every run, so each size compresses to
    // the same payload and timings can be compared across runs.
    std::mt19937 rng(7);
    std::string s;
    s.reserve(size);
    const char* words[] = {"mov ", "call ", "ret\n", "push ", "rax ", "0x1f ", "nimbra ", "\x7f\x45", "\0\0\0\0"};
    while (s.size() < size) s += words[rng() % 9];
    // Trims the overshoot of the last word, so the result is exactly `size` bytes long.
    s.resize(size);
    return s;
}

std::string gzip(const std::string& bytes) {
    z_stream zs{};
    // A window-bits value of 16 + MAX_WBITS makes zlib write a gzip header and trailer instead of
    // a zlib stream. That is the format `gunzipLimited` is given below.
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The output is sized to deflateBound plus slack. This lets one Z_FINISH call compress the
    // whole input in a single pass, with no loop over output chunks.
    std::string out(deflateBound(&zs, static_cast<uLong>(bytes.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    // total_out is the count of bytes deflate actually wrote. Shrinking to it drops the unused
    // tail of the bound-sized buffer.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

void BM_CheckPayload(benchmark::State& state) {
    // The payload is built once, outside the timed loop. Each iteration then pays for base64
    // decoding, the limited gunzip and the SHA-256 hex digest, in that order.
    const std::string content = programBytes(static_cast<std::size_t>(state.range(0)));
    const std::string payload = nimbra::base64_encode(gzip(content));
    for (auto _ : state) {
        auto bytes = nimbra::base64_decode(payload);
        auto out = nimbra::launcher::gunzipLimited(*bytes, nimbra::launcher::kPayloadLimit);
        benchmark::DoNotOptimize(nimbra::launcher::sha256Hex(out.value()));
    }
    // The bytes processed are the uncompressed content size, so the reported rate is per program
    // byte. Arg 5242880 is 5 × 1024 × 1024.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CheckPayload)->Arg(216516)->Arg(5242880)->Unit(benchmark::kMillisecond);

void BM_FileSha256(benchmark::State& state) {
    const std::string path = "/tmp/nimbra-launcher-bench.bin";
    {
        // The file is written once before the loop, so each iteration times only reading and
        // hashing it. The fixed path is removed once the iterations finish.
        std::ofstream out(path, std::ios::binary);
        out << programBytes(static_cast<std::size_t>(state.range(0)));
    }
    for (auto _ : state) benchmark::DoNotOptimize(nimbra::launcher::fileSHA256(path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    std::remove(path.c_str());
}
// 40 << 20 is 40 MiB.
BENCHMARK(BM_FileSha256)->Arg(5242880)->Arg(40 << 20)->Unit(benchmark::kMillisecond);

// A P-256 key made for the run and a release row it signed.
struct SignedRelease {
    std::vector<std::string> publicKeys;
    nimbra::launcher::ReleaseInfo row;
};

SignedRelease signedRelease(const std::string& content) {
    // A fresh P-256 key is generated on each call, and the unique_ptr frees it on return.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    unsigned char* der = nullptr;
    // With `der` null, i2d_PUBKEY allocates the DER buffer itself and returns its length. The
    // buffer is freed just after the base64 copy is taken.
    const int n = i2d_PUBKEY(key.get(), &der);
    SignedRelease out;
    out.publicKeys = {nimbra::base64_encode(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n)))};
    OPENSSL_free(der);
    out.row.id = 1;
    out.row.version = "2.8.0";
    out.row.payloadSha256 = nimbra::launcher::sha256Hex(content);
    out.row.payloadGzipB64 = nimbra::base64_encode(gzip(content));
    // The signature covers a message built from the version, the platform, the "stable" channel,
    // the payload digest, an empty string and false. The row verifies only when the checker
    // rebuilds this same message.
    const auto message = nimbra::release_signing_message(
        {out.row.version, nimbra::launcher::releasePlatform(), "stable", out.row.payloadSha256, "", false});
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::size_t len = 0;
    EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get());
    // The first EVP_DigestSign call, given a null buffer, only reports the largest signature size.
    // The second call writes the signature and updates `len` to the real length, which the resize
    // then keeps.
    EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(message->data()), message->size());
    std::string sig(len, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message->data()), message->size());
    sig.resize(len);
    out.row.signature = nimbra::base64_encode(sig);
    return out;
}

// The stripped application the tests build; program-like bytes of its size when absent.
std::string strippedApplication() {
    const char* path = std::getenv("NIMBRA_BENCH_APP");
    // A non-empty NIMBRA_BENCH_APP overrides the built-in path. An unreadable file yields an empty
    // string, which is replaced by 2 MiB (2 << 20) of generated bytes.
    std::ifstream in(path && *path ? path : NIMBRA_BENCH_STRIPPED_APP, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str().empty() ? programBytes(2 << 20) : s.str();
}

void BM_SignatureCheck(benchmark::State& state) {
    // Only 1000 bytes are used, since the signature check is timed alone and the row carries only
    // the content's digest and payload.
    const SignedRelease release = signedRelease(programBytes(1000));
    nimbra::launcher::SystemPlatform platform;
    nimbra::launcher::Settings settings;
    settings.platform = nimbra::launcher::releasePlatform();
    settings.releasePublicKeys = release.publicKeys;
    nimbra::launcher::Launcher launcher(settings, platform, nimbra::launcher::Environment(false));
    for (auto _ : state) {
        const std::string problem = launcher.signatureProblem(release.row);
        if (!problem.empty()) state.SkipWithError(problem.c_str());
    }
}
BENCHMARK(BM_SignatureCheck)->Unit(benchmark::kMicrosecond);

// Installing the stripped application from its row: arg 0 without release keys (no
// signature check, as a development build), arg 1 with the key and the check first.
void BM_InstallStrippedApplication(benchmark::State& state) {
    const std::string content = strippedApplication();
    const SignedRelease release = signedRelease(content);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "nimbra-install-bench";
    nimbra::launcher::SystemPlatform platform;
    nimbra::launcher::Settings settings;
    settings.platform = nimbra::launcher::releasePlatform();
    if (state.range(0) == 1) settings.releasePublicKeys = release.publicKeys;
    nimbra::launcher::Launcher launcher(
        settings, platform, nimbra::launcher::Environment::fromEntries({"LOCALAPPDATA=" + dir.string()}, false));
    for (auto _ : state) {
        // signatureProblem is called for both args. Arg 0 therefore times whatever the check costs
        // when no keys are configured.
        if (!launcher.signatureProblem(release.row).empty()) state.SkipWithError("signature");
        // Each iteration installs the same row into the same folder again.
        auto installed = launcher.installPayload(release.row, release.row.payloadGzipB64);
        if (!installed.ok()) state.SkipWithError(installed.error().c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(content.size()));
    // The app_bytes counter records which application size the timing belongs to: the real file,
    // or the 2 MiB fallback.
    state.counters["app_bytes"] = static_cast<double>(content.size());
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_InstallStrippedApplication)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
