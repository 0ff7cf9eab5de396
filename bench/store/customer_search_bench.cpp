// The customers' search at 50,000 customers: the indexed path the page and the picker use
// (DB::customers_matching) beside the walk over every customer in name order that it
// replaced (DB::customers_matching_by_walk), same keys, same file, same run. Keys: two
// names, a piece of a CPF, of a phone, a name of a few customers, one that finds nothing and
// a two-letter key (which walks in name order on both paths); the screen is the picker's
// 200 rows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "app/store/db.h"
#include "app/store/sqlite.h"

namespace {

using namespace nimbra;
namespace fs = std::filesystem;

constexpr int kCustomers = 50000;
constexpr std::size_t kScreen = 200;

const char* const kFirst[] = {"Ana", "Bruno", "Carla", "Daniel", "Eduarda", "Felipe", "Gabriela", "Heitor",
                              "Isabela", "João", "Larissa", "Marcos", "Natália", "Otávio", "Paula", "Rafael"};
const char* const kLast[] = {"Silva", "Souza", "Oliveira", "Santos", "Pereira", "Lima", "Carvalho", "Ferreira",
                             "Rodrigues", "Almeida", "Costa", "Gomes", "Martins", "Araújo", "Barbosa", "Ribeiro"};

// A CPF with valid check digits for the 9-digit base.
std::string cpf_of(long base) {
    std::string d = std::to_string(100000000 + base % 900000000);
    for (int round = 0; round < 2; ++round) {
        int sum = 0;
        const int weight = static_cast<int>(d.size()) + 1;
        for (std::size_t i = 0; i < d.size(); ++i) sum += (d[i] - '0') * (weight - static_cast<int>(i));
        const int rest = sum % 11;
        d += static_cast<char>('0' + (rest < 2 ? 0 : 11 - rest));
    }
    return d;
}

struct Fixture {
    fs::path dir;
    std::unique_ptr<DB> db;

    Fixture() {
        const char* base = std::getenv("NIMBRA_BENCH_DIR");
        dir = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
              ("nimbra-customer-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        db = std::make_unique<DB>(dir / "nimbra.db");
        auto& c = db->connection();
        sql::Transaction tx(c);
        sql::Statement insert = c.prepare(
            "INSERT INTO customers (cloud_id, name, document, phone, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, '2026-01-01T00:00:00', '2026-01-01T00:00:00')");
        std::mt19937 random(7);
        for (int i = 0; i < kCustomers; ++i) {
            const std::string name = std::string(kFirst[random() % 16]) + " " + kLast[random() % 16] + " " +
                                     kLast[random() % 16] + " " + std::to_string(i);
            const std::string phone = "(" + std::to_string(11 + random() % 80) + ") 9" +
                                      std::to_string(1000 + random() % 9000) + "-" + std::to_string(1000 + random() % 9000);
            insert.reset();
            insert.bind_all("bench-" + std::to_string(i), name, i % 3 == 0 ? std::string() : cpf_of(static_cast<long>(random())),
                            phone)
                .run();
        }
        tx.commit();
    }
    ~Fixture() {
        db.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

const char* const kKeys[] = {"souza lima", "12345", "(21) 91", "araújo costa 4", "zzz", "an"};

// One key (state.range(0)) through one path; the label names the key and what it found.
template <Rows (DB::*Search)(std::string_view, std::size_t)>
void search(benchmark::State& state) {
    DB& db = *fixture().db;
    const char* key = kKeys[state.range(0)];
    std::size_t found = 0;
    for (auto _ : state) {
        found = (db.*Search)(key, kScreen).size();
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(std::string(key) + " (" + std::to_string(found) + ")");
}

void BM_CustomerSearch_Indexed(benchmark::State& state) { search<&DB::customers_matching>(state); }
void BM_CustomerSearch_Walk(benchmark::State& state) { search<&DB::customers_matching_by_walk>(state); }

BENCHMARK(BM_CustomerSearch_Indexed)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CustomerSearch_Walk)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
