// The counter with a catalogue of 100,000 products: a scan (Enter in the code field) up to
// the refreshed cart texts, and one key release in the catalogue filter. The file is built
// once per process; NIMBRA_BENCH_DIR picks its folder (default: the system temporary folder).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "app/pos/cart_ops.h"
#include "app/pos/catalogue.h"
#include "app/pos/store_bridge.h"
#include "app/pos/totals.h"
#include "app/store/db.h"
#include "app/store/sqlite.h"
#include "app/store/uuid.h"

namespace {

using namespace nimbra;
namespace fs = std::filesystem;

constexpr int kProducts = 100000;

std::string code_of(int i) { return "789" + std::to_string(1000000000 + i); }

struct Fixture {
    fs::path dir;
    std::unique_ptr<DB> db;

    Fixture() {
        const char* base = std::getenv("NIMBRA_BENCH_DIR");
        dir = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
              ("nimbra-counter-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        db = std::make_unique<DB>(dir / "nimbra.db");
        auto& c = db->connection();
        std::mt19937 rng(7);
        const char* words[] = {"Lona", "Banner", "Adesivo", "Caneta", "Papel", "Cartão", "Faixa", "Placa", "Envelope", "Etiqueta"};
        sql::Transaction tx(c);
        auto& insert = c.cached(
            "INSERT INTO products (code, name, price, sale_unit, stock, track_stock, cloud_id) VALUES (?, ?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < kProducts; ++i) {
            const std::string name = std::string(words[rng() % 10]) + " " + words[rng() % 10] + " " + std::to_string(i);
            insert.bind_all(code_of(i), name, std::to_string(1 + i % 500) + ".90", i % 5 == 0 ? "sqm" : "unit", 1000000,
                            i % 2, new_uuid4());
            insert.run();
            insert.reset();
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

// What refresh_cart and update_totals compute for the page.
std::size_t refreshed_texts(const Cart& cart, const CounterFields& fields) {
    const std::vector<CartRowView> rows = cart_rows(cart);
    const TotalsView totals = update_totals(cart, fields);
    return rows.size() + totals.total.size() + cart_count_badge(cart.size()).size();
}

void BM_ScanByCodeToCartRefreshed(benchmark::State& state) {
    DB& db = *fixture().db;
    const ProductSource source = db_product_source(db);
    Cart cart;
    CounterFields fields;
    std::mt19937 rng(11);
    for (auto _ : state) {
        // Ten unit products that merge, so the cart stays at a counter's size.
        const int product = static_cast<int>(rng() % 10) * 10 + 1;
        const LookupAddResult r = add_by_lookup(cart, code_of(product), "1", source, {});
        if (!r.cart_changed) state.SkipWithError("not added");
        benchmark::DoNotOptimize(refreshed_texts(cart, fields));
    }
}
BENCHMARK(BM_ScanByCodeToCartRefreshed)->Unit(benchmark::kMicrosecond);

// "Lona Banner 12345" style names end in their unique number. Arg 0: the store's name
// search (the index); arg 1: the old walk over every product, side by side.
void BM_ScanByUniqueNameToCartRefreshed(benchmark::State& state) {
    DB& db = *fixture().db;
    ProductSource source = db_product_source(db);
    if (state.range(0) == 1) source.by_name = nullptr;
    state.SetLabel(state.range(0) == 0 ? "indexed" : "full walk");
    Cart cart;
    CounterFields fields;
    std::mt19937 rng(13);
    for (auto _ : state) {
        const int product = static_cast<int>(rng() % 10) * 10 + 40001;
        const LookupAddResult r = add_by_lookup(cart, " " + std::to_string(product), "1", source, {});
        if (r.notice) state.SkipWithError(r.notice->text.c_str());
        benchmark::DoNotOptimize(refreshed_texts(cart, fields));
    }
}
BENCHMARK(BM_ScanByUniqueNameToCartRefreshed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One key release with the catalogue held by the page's model: one substring test per row.
void BM_CatalogueFilterKeyRelease(benchmark::State& state) {
    DB& db = *fixture().db;
    std::vector<std::string> haystacks;
    for (const Row& row : db.products()) haystacks.push_back(catalogue_haystack(sale_product_from_row(row)));
    const char* typed[] = {"l", "lo", "lon", "lona", "lona ", "lona b", "lona ba", "lona ban"};
    std::size_t k = 0;
    for (auto _ : state) {
        const std::string needle = catalogue_needle(typed[k++ % 8]);
        std::size_t shown = 0;
        for (const std::string& h : haystacks) shown += catalogue_matches(h, needle) ? 1 : 0;
        benchmark::DoNotOptimize(shown);
    }
}
BENCHMARK(BM_CatalogueFilterKeyRelease)->Unit(benchmark::kMillisecond);

// The whole reload behind refresh_products: read every product and build every row's texts.
void BM_CatalogueReloadFromStore(benchmark::State& state) {
    DB& db = *fixture().db;
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const Row& row : db.products()) {
            const SaleProduct p = sale_product_from_row(row);
            const CatalogueRow r = catalogue_row(p);
            bytes += r.price.size() + catalogue_haystack(p).size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_CatalogueReloadFromStore)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
