// A shop's history written straight into the stand-in's file (DATA/cloud.db) in one
// transaction: one account's products and paid sales of three lines each, numbered by the
// service's own triggers. For tests and benchmarks of a computer that joins a big shop.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/cloud_database_file.h"

namespace nimbra::test {

struct ShopHistory {
    unsigned number = 0;  // keeps the ids of histories in one service apart
    int products = 10;
    int sales = 0;

    // Ids of the history's rows: kind 0xA products, 0xB sales, 0xC lines (3 per sale).
    std::string uuid(unsigned kind, long long n) const {
        char text[48];
        std::snprintf(text, sizeof text, "%08x-%04x-4000-8000-%012lld", 0x5a000000u + kind, number & 0xffffu, n);
        return text;
    }
    std::string product_id(int p) const { return uuid(0xA, p); }
    std::string sale_id(int s) const { return uuid(0xB, s); }
    std::string line_id(int s, int l) const { return uuid(0xC, static_cast<long long>(s) * 3 + l); }

    // Sale s: R$ 29,70 paid with R$ 30,00, on a day and hour that vary with s.
    static std::string moment(int s) {
        char text[32];
        std::snprintf(text, sizeof text, "2024-%02d-%02dT%02d:%02d:%02d", 1 + s % 12, 1 + s % 28, s % 24, s % 60,
                      (s / 60) % 60);
        return text;
    }

    void write(const std::filesystem::path& cloud_db, const std::string& user_id) const {
        CloudDatabaseFile cloud(cloud_db);
        cloud.exec("BEGIN IMMEDIATE");
        const std::string now = "2024-12-31T12:00:00.000000+00:00";
        sqlite3_stmt* product = cloud.prepare(
            "INSERT INTO products (id, user_id, code, name, price, sale_unit, stock, track_stock, active, created_at, "
            "updated_at) VALUES (?, ?, ?, ?, '9.90', 'unit', 1000000, 1, 1, ?, ?)");
        for (int p = 0; p < products; ++p) {
            cloud.run(product, {product_id(p), user_id, code(p), "Produto " + std::to_string(p), now, now});
        }
        sqlite3_stmt* sale = cloud.prepare(
            "INSERT INTO sales (id, user_id, created_at, subtotal, discount, total, paid_amount, change_amount, "
            "payment_method, status, fiscal_status, updated_at) "
            "VALUES (?, ?, ?, '29.70', '0.00', '29.70', '30.00', '0.30', 'Dinheiro', 'paid', 'LOCAL', ?)");
        sqlite3_stmt* line = cloud.prepare(
            "INSERT INTO sale_items (id, sale_id, product_id, product_code, product_name, quantity, unit_price, "
            "subtotal, unit_type, measurement_note, created_at) "
            "VALUES (?, ?, ?, ?, ?, '1.00', '9.90', '9.90', 'unit', '', ?)");
        for (int s = 0; s < sales; ++s) {
            cloud.run(sale, {sale_id(s), user_id, moment(s), now});
            for (int l = 0; l < 3; ++l) {
                const int p = (s + l) % products;
                cloud.run(line, {line_id(s, l), sale_id(s), product_id(p), code(p), "Produto " + std::to_string(p), now});
            }
        }
        cloud.exec("COMMIT");
    }

    static std::string code(int p) { return "B-" + std::to_string(p); }
};

}  // namespace nimbra::test
