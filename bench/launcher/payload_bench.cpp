// Cost of checking a payload (base64, gzip, SHA-256) and of digesting an installed program,
// which the launcher does up to twice per start.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "common/base64.h"
#include "launcher/codec.h"
#include "launcher/launcher.h"

namespace {

// Program-like bytes: compressible, not trivially so.
std::string programBytes(std::size_t size) {
    std::mt19937 rng(7);
    std::string s;
    s.reserve(size);
    const char* words[] = {"mov ", "call ", "ret\n", "push ", "rax ", "0x1f ", "nimbra ", "\x7f\x45", "\0\0\0\0"};
    while (s.size() < size) s += words[rng() % 9];
    s.resize(size);
    return s;
}

std::string gzip(const std::string& bytes) {
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, static_cast<uLong>(bytes.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

void BM_CheckPayload(benchmark::State& state) {
    const std::string content = programBytes(static_cast<std::size_t>(state.range(0)));
    const std::string payload = nimbra::base64_encode(gzip(content));
    for (auto _ : state) {
        auto bytes = nimbra::base64_decode(payload);
        auto out = nimbra::launcher::gunzipLimited(*bytes, nimbra::launcher::kPayloadLimit);
        benchmark::DoNotOptimize(nimbra::launcher::sha256Hex(out.value()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CheckPayload)->Arg(216516)->Arg(5242880)->Unit(benchmark::kMillisecond);

void BM_FileSha256(benchmark::State& state) {
    const std::string path = "/tmp/nimbra-launcher-bench.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out << programBytes(static_cast<std::size_t>(state.range(0)));
    }
    for (auto _ : state) benchmark::DoNotOptimize(nimbra::launcher::fileSHA256(path));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    std::remove(path.c_str());
}
BENCHMARK(BM_FileSha256)->Arg(5242880)->Arg(40 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
