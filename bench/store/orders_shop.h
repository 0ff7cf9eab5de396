// 20,000 production orders of a print shop for the benchmarks, written straight into a store:
// a usual mix (about one in seven still open, the rest delivered or cancelled, the open ones
// due from two weeks before `now` to a month after it) or all of them open.
#pragma once

#include <chrono>
#include <random>
#include <string>

#include "app/store/db.h"
#include "app/store/sqlite.h"
#include "app/store/text.h"

namespace nimbra::bench {

inline constexpr int kOrders = 20000;

inline void fill_orders(DB& db, std::chrono::system_clock::time_point now, bool all_open) {
    static const char* const kFirst[] = {"Ana", "Bruno", "Carla", "Daniel", "Eduarda", "Felipe", "Gabriela", "Heitor",
                                         "Isabela", "João", "Larissa", "Marcos", "Natália", "Otávio", "Paula", "Rafael"};
    static const char* const kLast[] = {"Silva", "Souza", "Oliveira", "Santos", "Pereira", "Lima", "Carvalho", "Ferreira",
                                        "Rodrigues", "Almeida", "Costa", "Gomes", "Martins", "Araújo", "Barbosa", "Ribeiro"};
    static const char* const kOpen[] = {"aguardando_arte", "em_producao", "pronto"};
    // A moment `days` from now at `hour` o'clock of that day, as the store writes a due date.
    auto moment = [&](int days, int hour) {
        const std::string day = local_iso_text(now + std::chrono::hours(24 * days)).substr(0, 10);
        return day + "T" + (hour < 10 ? "0" : "") + std::to_string(hour) + ":00";
    };
    auto money = [](long v) {
        const long c = v % 100;
        return std::to_string(v / 100) + (c < 10 ? ".0" : ".") + std::to_string(c);
    };
    const std::string tag = db.terminal_tag();
    auto& c = db.connection();
    sql::Transaction tx(c);
    sql::Statement insert = c.prepare(
        "INSERT INTO orders (number, created_at, due_at, status, status_at, customer_name, customer_phone, "
        "customer_document, items_json, subtotal, discount, total, paid, operator_name, cloud_id) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '0.00', ?, ?, 'Bia', ?)");
    std::mt19937 random(11);
    for (int i = 1; i <= kOrders; ++i) {
        const int pick = static_cast<int>(random() % 100);
        const bool open = all_open || pick < 12 || i > kOrders - 600;
        const std::string status = open ? kOpen[random() % 3] : (pick < 96 ? "entregue" : "cancelado");
        const int days = open ? static_cast<int>(random() % 45) - 14 : -static_cast<int>(random() % 28);
        const long cents = 2000 + static_cast<long>(random() % 200000);
        const long paid = status == "entregue" ? cents : (random() % 3 == 0 ? 0 : cents / 2);
        const std::string name =
            std::string(kFirst[random() % 16]) + " " + kLast[random() % 16] + " " + kLast[random() % 16];
        const std::string phone = "(" + std::to_string(11 + random() % 80) + ") 9" +
                                  std::to_string(1000 + random() % 9000) + "-" + std::to_string(1000 + random() % 9000);
        const std::string items = "[{\"name\":\"Banner lona\",\"qty\":\"1\",\"price\":\"" + money(cents) +
                                  "\",\"unit_type\":\"unit\",\"note\":\"arte do cliente\"}]";
        insert.reset();
        insert
            .bind_all(tag + "-" + std::to_string(i), moment(days - 3, 9), moment(days, 9 + static_cast<int>(random() % 9)),
                      status, moment(days - 1, 10), name, phone, std::string(i % 4 == 0 ? "52998224725" : ""), items,
                      money(cents), money(cents), money(paid), "bench-" + std::to_string(i))
            .run();
    }
    tx.commit();
    c.exec("ANALYZE");
}

}  // namespace nimbra::bench
