#include "app/cloud/cloud_sync.h"

#include <charconv>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/money.h"
#include "app/store/db.h"

namespace nimbra {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kMinimal = "return=minimal";
constexpr std::string_view kMergeMinimal = "resolution=merge-duplicates,return=minimal";
constexpr std::string_view kProductsQuery = "products?select=id,code,name,price,sale_unit,stock,track_stock&order=name";
// The amounts come with the states so that only sales whose amounts differ are patched.
constexpr std::string_view kSaleStatesQuery = "sales?select=id,status,paid_amount,change_amount&order=created_at";
constexpr std::string_view kPaidSalesQuery =
    "sales?select=id,created_at,subtotal,discount,total,paid_amount,change_amount,payment_method,status,"
    "fiscal_status,access_key,protocol&status=eq.paid&order=created_at";
constexpr std::string_view kSaleItemsQuery =
    "sale_items?select=id,sale_id,product_id,product_code,product_name,quantity,unit_price,subtotal,unit_type,"
    "measurement_note&order=created_at";

// Plain text of a value: strings as they are, numbers in their JSON form, null as "".
template <typename J>
std::string text_of(const J& row, std::string_view key) {
    if (!row.is_object()) return {};
    const auto it = row.find(std::string(key));
    if (it == row.end() || it->is_null()) return {};
    if (it->is_string()) return it->template get<std::string>();
    if (it->is_boolean()) return it->template get<bool>() ? "1" : "0";
    return it->dump();
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The stored amount text rounded half up to two places; blank counts as `fallback`.
Decimal amount_of(const std::string& text, std::string_view fallback = "0") {
    return blank(text) ? dec(fallback) : dec(text);
}

// A rounded amount as a JSON number. Parsed without the C locale's help, which a Qt
// application may have switched to a decimal comma.
json number(const Decimal& value) {
    const std::string text = dec(value).to_string();
    double out = 0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

json text_or_null(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

std::int64_t whole_of(const std::string& text) {
    if (blank(text)) return 0;
    const Decimal value = Decimal::parse(text);
    const auto whole = value.to_integer();
    if (!whole) throw DecimalError("valor inteiro inválido: \"" + text + "\"");
    return *whole;
}

std::optional<Decimal> decimal_of(const json& value) {
    if (value.is_number_integer()) return Decimal(static_cast<long long>(value.get<std::int64_t>()));
    if (value.is_number_float()) return Decimal::from_double(value.get<double>());
    if (value.is_string()) return Decimal::try_parse(value.get<std::string>());
    return std::nullopt;
}

// A read's rows: nothing counts as none; anything but a list is not the service's answer.
std::vector<json> rows_of(json answer) {
    if (answer.is_null()) return {};
    if (!answer.is_array()) throw CloudError("Resposta inesperada do servidor.");
    std::vector<json> rows;
    rows.reserve(answer.size());
    for (auto& row : answer) {
        if (row.is_object()) rows.push_back(std::move(row));
    }
    return rows;
}

template <typename J>
json product_row(const J& product, const std::string& cloud_id, const std::string& user_id, bool create) {
    const std::string unit = text_of(product, "sale_unit");
    json row{
        {"id", cloud_id},
        {"code", text_or_null(text_of(product, "code"))},
        {"name", text_of(product, "name")},
        {"price", number(amount_of(text_of(product, "price")))},
        {"sale_unit", unit.empty() ? std::string("unit") : unit},
        {"track_stock", whole_of(text_of(product, "track_stock")) != 0},
        {"active", true},
    };
    if (create) {
        row["user_id"] = user_id;
        row["stock"] = whole_of(text_of(product, "stock"));
    } else {
        row.erase("id");
    }
    return row;
}

Decimal paid_amount_of(const ordered_json& sale) {
    const std::string paid = text_of(sale, "paid_amount");
    return blank(paid) ? amount_of(text_of(sale, "total")) : dec(paid);
}

Decimal change_amount_of(const ordered_json& sale) { return amount_of(text_of(sale, "change_amount")); }

json sale_row(const ordered_json& sale, const std::string& user_id) {
    return json{
        {"id", text_of(sale, "cloud_id")},
        {"user_id", user_id},
        {"created_at", text_of(sale, "created_at")},
        {"subtotal", number(amount_of(text_of(sale, "subtotal")))},
        {"discount", number(amount_of(text_of(sale, "discount")))},
        {"total", number(amount_of(text_of(sale, "total")))},
        {"paid_amount", number(paid_amount_of(sale))},
        {"change_amount", number(change_amount_of(sale))},
        {"payment_method", text_of(sale, "payment")},
        {"status", "pending"},
        {"fiscal_status", text_of(sale, "fiscal_status")},
        {"access_key", text_or_null(text_of(sale, "access_key"))},
        {"protocol", text_or_null(text_of(sale, "protocol"))},
    };
}

json sale_item_row(const ordered_json& line) {
    const std::string unit = text_of(line, "unit_type");
    return json{
        {"id", text_of(line, "cloud_id")},
        {"sale_id", text_of(line, "sale_cloud_id")},
        {"product_id", text_or_null(text_of(line, "product_cloud_id"))},
        {"product_code", text_or_null(text_of(line, "code"))},
        {"product_name", text_of(line, "name")},
        {"quantity", number(amount_of(text_of(line, "qty")))},
        {"unit_price", number(amount_of(text_of(line, "unit_price")))},
        {"subtotal", number(amount_of(text_of(line, "total")))},
        {"unit_type", unit.empty() ? std::string("unit") : unit},
        {"measurement_note", text_of(line, "measurement_note")},
    };
}

struct CloudSaleState {
    std::string status;
    std::optional<Decimal> paid_amount;
    std::optional<Decimal> change_amount;
};

class SyncRun {
public:
    SyncRun(const CloudEndpoint& endpoint, std::string refresh_token, std::shared_ptr<const CloudCancel> cancel)
        : client_(endpoint, "", refresh_token), cancel_(std::move(cancel)) {
        client_.set_cancel(cancel_);
    }

    // Step 1. After it, the service holds only the renewed refresh token.
    void renew_session() {
        client_.refresh_session();
        renewed_ = true;
        if (client_.user_id.empty()) throw CloudError("Não foi possível identificar a conta do usuário.");
    }

    bool renewed() const { return renewed_; }
    const std::string& refresh_token() const { return client_.refresh_token; }

    void exchange(const std::filesystem::path& db_path) {
        DB db(db_path);  // closed when this scope ends, whatever happens
        db.ensure_cloud_ids();
        const std::string& user_id = client_.user_id;

        // 3. Deletions made here go first, so the download below cannot bring them back.
        for (const Row& entry : db.pending_product_deletes()) {
            skip_failure([&] {
                client_.rest("DELETE", "products?id=eq." + query_value(entry.text("cloud_product_id")), nullptr,
                             kMinimal);
                db.finish_product_delete(entry.integer("id"));
            });
        }

        // 4-5.
        std::set<std::string> deleting = pending_deletions(db);
        std::map<std::string, json> remote;
        for (auto& row : rows_of(client_.rest("GET", kProductsQuery))) {
            std::string id = text_of(row, "id");
            if (!deleting.contains(id)) remote.emplace(std::move(id), std::move(row));
        }

        // 6. Details changed here.
        for (const Row& entry : db.pending_product_syncs()) {
            const std::string cid = entry.text("cloud_product_id");
            const ordered_json product = entry.json();
            skip_failure([&] {
                if (remote.contains(cid)) {
                    const json patch = product_row(product, cid, user_id, false);
                    client_.rest("PATCH", "products?id=eq." + query_value(cid), &patch, kMinimal);
                } else {
                    const json created = product_row(product, cid, user_id, true);
                    client_.rest("POST", "products", &created, kMinimal);
                    remote.emplace(cid, created);
                }
                db.finish_product_sync(entry.integer("pending_id"), entry);
            });
        }

        // 7. Products the cloud lacks.
        for (const ordered_json& product : db.cloud_product_rows()) {
            const std::string cid = text_of(product, "cloud_id");
            if (cid.empty() || remote.contains(cid) || deleting.contains(cid)) continue;
            skip_failure([&] {
                const json created = product_row(product, cid, user_id, true);
                client_.rest("POST", "products", &created, kMinimal);
                remote.emplace(cid, created);
            });
        }

        // 8. Stock additions travel as deltas.
        for (const Row& entry : db.pending_restocks()) {
            skip_failure([&] {
                const std::string note = entry.text("note");
                const json body{{"p_product_id", entry.text("cloud_product_id")},
                                {"p_quantity", entry.integer("quantity")},
                                {"p_note", note.empty() ? std::string("Reposição Nimbra Fiscal") : note}};
                client_.rpc("restock_product", body);
                db.delete_pending_restock(entry.integer("id"));
            });
        }

        // 9.
        std::map<std::string, CloudSaleState> states;
        for (const json& row : rows_of(client_.rest("GET", kSaleStatesQuery))) {
            CloudSaleState state{text_of(row, "status"), std::nullopt, std::nullopt};
            if (const auto it = row.find("paid_amount"); it != row.end()) state.paid_amount = decimal_of(*it);
            if (const auto it = row.find("change_amount"); it != row.end()) state.change_amount = decimal_of(*it);
            states.insert_or_assign(text_of(row, "id"), std::move(state));
        }

        // 10-11. New sales go up whole; known ones only when their amounts differ.
        const std::vector<ordered_json> sales = db.cloud_sales_rows();
        json uploads = json::array();
        for (const ordered_json& sale : sales) {
            const std::string cid = text_of(sale, "cloud_id");
            const auto known = states.find(cid);
            if (known == states.end()) {
                uploads.push_back(sale_row(sale, user_id));
                continue;
            }
            const Decimal paid = paid_amount_of(sale);
            const Decimal change = change_amount_of(sale);
            if (known->second.paid_amount == paid && known->second.change_amount == change) continue;
            skip_failure([&] {
                const json amounts{{"paid_amount", number(paid)}, {"change_amount", number(change)}};
                client_.rest("PATCH", "sales?id=eq." + query_value(cid), &amounts, kMinimal);
            });
        }

        // 12-13.
        if (!uploads.empty()) client_.rest("POST", "sales?on_conflict=id", &uploads, kMergeMinimal);
        const std::vector<ordered_json> lines = db.cloud_sale_item_rows();
        if (!lines.empty()) {
            json line_rows = json::array();
            for (const ordered_json& line : lines) line_rows.push_back(sale_item_row(line));
            client_.rest("POST", "sale_items?on_conflict=id", &line_rows, kMergeMinimal);
        }

        // 14. Marking paid lets the cloud take the sold items out of its stock, once.
        for (const ordered_json& sale : sales) {
            const std::string payment_status = text_of(sale, "payment_status");
            if (!payment_status.empty() && payment_status != "paid") continue;
            const std::string cid = text_of(sale, "cloud_id");
            const auto known = states.find(cid);
            if (known != states.end() && known->second.status == "paid") continue;
            skip_failure([&] {
                client_.rpc("mark_sale_paid", json{{"p_sale_id", cid}, {"p_payment_method", text_of(sale, "payment")}});
            });
        }

        // 15. Products come down, except those whose local state is still on its way up.
        const std::vector<json> products = rows_of(client_.rest("GET", kProductsQuery));
        deleting = pending_deletions(db);
        const std::set<std::string> changing = db.pending_product_sync_ids();
        for (const json& row : products) {
            const std::string id = text_of(row, "id");
            if (deleting.contains(id) || changing.contains(id)) continue;
            stop_if_cancelled();
            db.upsert_cloud_product(row);
        }

        // 16. Paid sales, then their lines.
        const std::vector<json> paid_sales = rows_of(client_.rest("GET", kPaidSalesQuery));
        const std::vector<json> sale_items = rows_of(client_.rest("GET", kSaleItemsQuery));
        for (const json& row : paid_sales) {
            stop_if_cancelled();
            db.upsert_cloud_sale(row);
        }
        for (const json& row : sale_items) {
            stop_if_cancelled();
            db.upsert_cloud_sale_item(row);
        }
        db.close();
    }

private:
    static std::set<std::string> pending_deletions(DB& db) {
        std::set<std::string> ids;
        for (const Row& entry : db.pending_product_deletes()) ids.insert(entry.text("cloud_product_id"));
        return ids;
    }

    // One item's failure leaves its entry for a later run; the run goes on.
    template <typename F>
    void skip_failure(F&& work) {
        try {
            work();
        } catch (const std::exception&) {
        }
    }

    void stop_if_cancelled() const {
        if (cancel_ && cancel_->level.load() >= CloudCancel::kRefuseNew) {
            throw CloudError(std::string(kMsgNoConnection) + "operação cancelada.");
        }
    }

    SupabaseClient client_;
    std::shared_ptr<const CloudCancel> cancel_;
    bool renewed_ = false;
};

}  // namespace

json run_cloud_sync(const CloudEndpoint& endpoint, const std::filesystem::path& db_path,
                    const std::string& refresh_token, bool silent, std::shared_ptr<const CloudCancel> cancel) {
    std::optional<SyncRun> run;
    try {
        run.emplace(endpoint, refresh_token, std::move(cancel));
        run->renew_session();
        run->exchange(db_path);
        return json{{"kind", "sync"}, {"ok", true}, {"silent", silent}, {"refresh_token", run->refresh_token()}};
    } catch (const std::exception& error) {
        json event{{"kind", "sync"}, {"ok", false}, {"silent", silent}, {"error", error.what()}};
        // The service has already replaced the old token once the renewal went through.
        if (run && run->renewed()) event["refresh_token"] = run->refresh_token();
        return event;
    } catch (...) {
        return json{{"kind", "sync"}, {"ok", false}, {"silent", silent}, {"error", "Falha inesperada na sincronização."}};
    }
}

}  // namespace nimbra
