// parse_decimal_input followed by money over a million inputs written the ways users
// type amounts. The inputs are built once, outside the timed loop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/core/money.h"

namespace {

constexpr size_t kInputs = 1'000'000;

// Brazilian and English separators, currency prefix, blanks, signs, exponents, many dots;
// `invalid_percent` of the inputs are no number at all.
std::vector<std::string> make_inputs(int invalid_percent) {
    // A fixed seed gives the same inputs on every run, so results compare across runs.
    std::mt19937_64 rng(20250131);
    // Up to 999,999,999 cents, so whole is at most 9,999,999 and frac 0 to 99.
    std::uniform_int_distribution<long long> cents(0, 999'999'999);
    std::uniform_int_distribution<int> form(0, 9);
    std::uniform_int_distribution<int> percent(0, 99);
    const std::vector<std::string> invalid = {"abc", "2,5kg", "1,2,3", "R$", "--1", "1e", "12.5x", "nan"};
    std::vector<std::string> out;
    out.reserve(kInputs);
    char buf[64];
    for (size_t i = 0; i < kInputs; ++i) {
        // At invalid_percent 2 about 2 draws in 100 are replaced by one of the eight bad strings,
        // taken in turn by i.
        if (percent(rng) < invalid_percent) {
            out.push_back(invalid[i % invalid.size()]);
            continue;
        }
        long long c = cents(rng);
        long long whole = c / 100;
        int frac = static_cast<int>(c % 100);
        // For c = 123456789 (whole 1234567, frac 89): form 0 gives "1234567,89", form 1 "R$
        // 1234.567,89", form 5 "1234567.89".
        switch (form(rng)) {
            case 0: std::snprintf(buf, sizeof buf, "%lld,%02d", whole, frac); break;
            case 1: std::snprintf(buf, sizeof buf, "R$ %lld.%03lld,%02d", whole / 1000, whole % 1000, frac); break;
            case 2: std::snprintf(buf, sizeof buf, "%lld,%03lld.%02d", whole / 1000, whole % 1000, frac); break;
            case 3: std::snprintf(buf, sizeof buf, "-%lld,%d", whole % 1000, frac % 10); break;
            case 4: std::snprintf(buf, sizeof buf, "%lld", whole); break;
            case 5: std::snprintf(buf, sizeof buf, "%lld.%02d", whole, frac); break;
            case 6: std::snprintf(buf, sizeof buf, "  %lld %03d,%d  ", whole % 1000, frac, frac % 7); break;
            case 7: std::snprintf(buf, sizeof buf, "%d.%03lld.%03d", frac, whole % 1000, frac * 7); break;
            case 8: std::snprintf(buf, sizeof buf, "%de%d", frac % 50, frac % 4); break;
            default: std::snprintf(buf, sizeof buf, "%lld,%03d", whole % 100, frac * 9); break;
        }
        out.emplace_back(buf);
    }
    return out;
}

void run(benchmark::State& state, const std::vector<std::string>& inputs) {
    size_t errors = 0;
    for (auto _ : state) {
        size_t chars = 0;
        // Reset per pass so the counter reports one pass over the inputs, not a total across
        // iterations.
        errors = 0;
        for (const std::string& s : inputs) {
            try {
                // The formatted lengths are summed and passed to DoNotOptimize so the work cannot
                // be dropped; only DecimalError is counted, any other exception leaves the
                // benchmark.
                chars += nimbra::money(nimbra::parse_decimal_input(s)).size();
            } catch (const nimbra::DecimalError&) {
                ++errors;
            }
        }
        benchmark::DoNotOptimize(chars);
    }
    // A nonzero count with make_inputs(0) can come only from generated forms that
    // parse_decimal_input refuses.
    state.counters["refused"] = static_cast<double>(errors);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(inputs.size()));
}

void BM_ParseAndMoney(benchmark::State& state) {
    // The static is built on the first call, before the timed loop starts, and reused by later
    // runs.
    static const std::vector<std::string> inputs = make_inputs(0);
    run(state, inputs);
}
BENCHMARK(BM_ParseAndMoney)->Unit(benchmark::kMillisecond);

void BM_ParseAndMoneyWithTwoPercentInvalid(benchmark::State& state) {
    static const std::vector<std::string> inputs = make_inputs(2);
    run(state, inputs);
}
BENCHMARK(BM_ParseAndMoneyWithTwoPercentInvalid)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
