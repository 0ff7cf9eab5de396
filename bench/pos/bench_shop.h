// A shop-sized store for the window benchmarks (100,000 products, 200,000 sales), built
// once per process in NIMBRA_BENCH_DIR (default: the system temporary folder), and the
// window started on it offscreen.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "app/catalogue/catalogue_tables.h"
#include "app/ui/table_model.h"
#include "app/pos/catalogue.h"
#include "app/pos/sale_product.h"
#include "app/shell/app.h"
#include "app/store/db.h"
#include "app/store/sqlite.h"
#include "app/store/text.h"
#include "app/store/uuid.h"
#include "app/ui/dialogs.h"

namespace nimbra::bench {

namespace fs = std::filesystem;

inline constexpr int kShopProducts = 100000;
inline constexpr int kShopSales = 200000;

struct Shop {
    fs::path dir;
    AppPaths paths;

    // `products` and `sales` fewer for a benchmark about something else (orders).
    explicit Shop(const char* name, int products = kShopProducts, int sales = kShopSales) {
        const char* base = std::getenv("NIMBRA_BENCH_DIR");
        dir = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
              (std::string(name) + "-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir / "data");
        paths = AppPaths::under(dir / "data", dir / "old");
        DB db(paths.DB_PATH);
        auto& c = db.connection();
        std::mt19937 rng(7);
        const char* words[] = {"Lona", "Banner", "Adesivo", "Caneta", "Papel", "Cartão", "Faixa", "Placa", "Envelope", "Etiqueta"};
        sql::Transaction tx(c);
        auto& product = c.cached(
            "INSERT INTO products (code, name, price, sale_unit, stock, track_stock, cloud_id) VALUES (?, ?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < products; ++i) {
            product.bind_all(code_of(i), std::string(words[rng() % 10]) + " " + words[rng() % 10] + " " + std::to_string(i),
                             std::to_string(1 + i % 500) + ".90", i % 5 == 0 ? "sqm" : "unit", 100000000, i % 2,
                             new_uuid4());
            product.run();
            product.reset();
        }
        auto& sale = c.cached(
            "INSERT INTO sales (created_at, subtotal, discount, total, payment, paid_amount, change_amount, cloud_id) "
            "VALUES (?, '51.80', '0.00', '51.80', 'PIX', '51.80', '0.00', ?)");
        const auto start = std::chrono::system_clock::now() - std::chrono::minutes(sales);
        for (int s = 0; s < sales; ++s) {
            sale.bind_all(local_iso_text(start + std::chrono::minutes(s)), new_uuid4());
            sale.run();
            sale.reset();
        }
        tx.commit();
        c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    ~Shop() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    Shop(const Shop&) = delete;
    Shop& operator=(const Shop&) = delete;

    static std::string code_of(int i) { return "789" + std::to_string(1000000000 + i); }

    // The window on its sign-in screen, painted; only `pages` when given.
    std::unique_ptr<App> start(std::map<std::string, PageFactory> pages = {}) {
        AppOptions options;
        options.paths = paths;
        options.dialogs = std::make_unique<ScriptedDialogs>();
        options.logo_path = dir / "no-logo.png";
        options.cloud_url = "http://127.0.0.1:9";
        options.cloud_key = "sb_publishable_bench";
        if (!pages.empty()) {
            options.pages = std::move(pages);
            options.only_listed_pages = true;
        }
        auto app = std::make_unique<App>(std::move(options));
        app->show();
        QApplication::processEvents();
        return app;
    }
    void forget_todays_backup() {
        std::error_code ec;
        fs::remove(paths.BASE_DIR / ".last_backup", ec);
        fs::remove_all(paths.BASE_DIR / "backups", ec);
    }
};

// The lists as the window kept them before they read a screen at a time: every product
// read from the store and every row built into a model shown by a table view.
class OldList {
public:
    enum Kind { Counter, Products, Stock };
    OldList(Kind kind, QWidget* parent)
        : kind_(kind),
          model_(kind == Stock ? catalogue::stock_columns() : catalogue::products_columns()),
          view_(parent) {
        proxy_.setSourceModel(&model_);
        view_.setModel(&proxy_);
        view_.resize(900, 500);
        view_.show();
    }

    // The old refresh: the whole table, its rows, the filter and the page's figures.
    void reload(DB& db, const std::string& key = {}) {
        const Rows stored = db.products();
        std::vector<TableRow> rows;
        rows.reserve(stored.size());
        if (kind_ == Counter) {
            for (const Row& r : stored) {
                const SaleProduct p = sale_product_from_row(r);
                CatalogueRow c = catalogue_row(p);
                rows.push_back({p.id, {c.code, c.name, c.price, c.sale_unit, c.stock}, catalogue_haystack(p)});
            }
            model_.set_rows(std::move(rows));
            proxy_.set_search_key(key);
            return;
        }
        const std::vector<catalogue::CatalogueProduct> all = catalogue::products_from_rows(stored);
        std::vector<catalogue::CatalogueProduct> listed;
        for (const catalogue::CatalogueProduct& p : all) {
            TableRow row = kind_ == Stock ? catalogue::stock_table_row(p) : catalogue::products_table_row(p);
            if (kind_ == Stock && catalogue::row_matches(row, key)) listed.push_back(p);
            rows.push_back(std::move(row));
        }
        model_.set_rows(std::move(rows));
        proxy_.set_search_key(key);
        if (kind_ == Products) benchmark::DoNotOptimize(catalogue::products_metrics(all));
        if (kind_ == Stock) benchmark::DoNotOptimize(catalogue::stock_metrics(listed));
    }
    // The old counter's key: the list read by the last reload, filtered in memory.
    void filter(const std::string& key) { proxy_.set_search_key(key); }
    int shown() const { return proxy_.rowCount(); }

private:
    Kind kind_;
    TableModel model_;
    SearchFilterProxy proxy_;
    QTableView view_;
};

}  // namespace nimbra::bench
