#include "app/cloud/cloud_sync.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <iterator>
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
    for (const char* column : {"ncm", "cfop", "csosn_cst", "cest", "origin", "commercial_unit", "gtin"})
        row[column] = text_of(product, column);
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
        {"operator_name", text_of(sale, "operator_name")},
        {"nfce_qrcode", text_or_null(text_of(sale, "nfce_qrcode"))},
        {"nfce_url", text_or_null(text_of(sale, "nfce_url"))},
        {"nfce_authorized_at", text_or_null(text_of(sale, "nfce_authorized_at"))},
        {"buyer_document", text_of(sale, "buyer_document")},
        {"buyer_name", text_of(sale, "buyer_name")},
        // The parts of a sale paid in parts; null: one payment of payment_method.
        {"payments", sale.contains("payments") ? json::parse(sale.at("payments").dump()) : json(nullptr)},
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

// Reads are paged by keyset on row_version, the service's ever-increasing write number:
// each page asks for rows after the last one seen, so a page cut short by the service's
// row cap simply continues with the next request.
constexpr int kPageRows = 1000;
const std::string kKeysetPage = "&order=row_version.asc&limit=" + std::to_string(kPageRows);
constexpr std::size_t kSalesPerUpload = 500;
constexpr std::size_t kProductsPerCreation = 500;
constexpr std::size_t kLinesPerUpload = 1000;
constexpr std::size_t kSalesPerLineRead = 80;  // ids in one sale_id=in.(...) filter
constexpr std::size_t kSalesPerMark = 500;     // mark_sales_paid takes at most 1,000
constexpr std::size_t kReturnsPerUpload = 500;
constexpr std::size_t kLocalPage = 1000;
constexpr std::size_t kReportedFailures = 50;

constexpr std::string_view kProductFields =
    "id,code,name,price,sale_unit,stock,track_stock,ncm,cfop,csosn_cst,cest,origin,commercial_unit,gtin,row_version";
constexpr std::string_view kSaleFields =
    "id,created_at,subtotal,discount,total,paid_amount,change_amount,payment_method,status,fiscal_status,"
    "access_key,protocol,operator_name,cancelled_at,cancelled_by,cancel_reason,cancel_protocol,nfce_qrcode,nfce_url,"
    "nfce_authorized_at,row_version,buyer_document,buyer_name,payments";
constexpr std::string_view kSaleReturnFields =
    "id,sale_id,sale_item_id,quantity,amount,reason,operator_name,created_at,row_version";
constexpr std::string_view kSaleItemFields =
    "id,sale_id,product_id,product_code,product_name,quantity,unit_price,subtotal,unit_type,measurement_note";

// Names of the cursors kept in the store per account.
constexpr std::string_view kFullPassDone = "full_pass_done";
constexpr std::string_view kFullPassSettled = "full_pass_settled";
constexpr std::string_view kProductsCursor = "products";
constexpr std::string_view kTombstonesCursor = "product_tombstones";
constexpr std::string_view kSalesCursor = "sales";
constexpr std::string_view kReturnsCursor = "sale_returns";
constexpr std::string_view kCustomersCursor = "customers";
constexpr std::string_view kCustomerTombstonesCursor = "customer_tombstones";
constexpr std::string_view kCustomerFields = "id,name,document,phone,email,address,notes,row_version";
constexpr std::size_t kCustomersPerUpload = 500;
constexpr std::string_view kOrdersCursor = "orders";
constexpr std::string_view kOrderFields =
    "id,number,ordered_at,due_at,status,status_at,customer_id,customer_name,customer_phone,customer_document,notes,"
    "items_json,subtotal,discount,total,paid,operator_name,row_version";
constexpr std::string_view kOrderPaymentFields = "id,order_id,received_at,kind,method,amount,operator_name";
constexpr std::string_view kOrderEventFields = "id,order_id,at,from_status,to_status,operator_name,note";
constexpr std::size_t kOrderRowsPerUpload = 500;

// Beside each download cursor: the rows received by the download under way (0 between
// downloads), so its progress counts from its beginning also across runs.
std::string received_name(std::string_view cursor) { return std::string(cursor) + " received"; }

struct CloudSaleState {
    std::string status;
    std::string amounts;  // DB::cloud_amounts_key of the cloud's values
};

std::string amount_text(const json& row, const char* key) {
    const auto it = row.find(key);
    if (it == row.end()) return {};
    const auto value = decimal_of(*it);
    return value ? value->to_string() : std::string();
}

// The amounts key of a cloud sale row, read as the merge reads it (no paid amount: the total).
std::string cloud_amounts_of(const json& row) {
    const auto paid = row.find("paid_amount");
    const bool has_paid = paid != row.end() && !paid->is_null();
    return DB::cloud_amounts_key(amount_text(row, has_paid ? "paid_amount" : "total"),
                                 amount_text(row, "change_amount"));
}

// Up to ten ids of a batch, for a failure's text.
std::string some_ids(const std::vector<std::string>& ids) {
    std::string out;
    for (std::size_t i = 0; i < std::min<std::size_t>(ids.size(), 10); ++i) out += (i ? ", " : "") + ids[i];
    if (ids.size() > 10) out += " e mais " + std::to_string(ids.size() - 10);
    return out;
}

std::int64_t version_of(const json& row) {
    const auto it = row.find("row_version");
    if (it == row.end() || !it->is_number_integer()) return 0;
    return it->get<std::int64_t>();
}

// When the service last asked to be left alone (429/503): kept in the store per service
// address, as a Unix time, so a restart honours it too.
std::string hold_flag(const std::string& base_url) { return "cloud_not_before " + base_url; }

constexpr std::int64_t kLongestHold = 3600;

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<int> seconds_to_wait(DB& db, const std::string& base_url) {
    const auto stored = db.local_flag(hold_flag(base_url));
    if (!stored) return std::nullopt;
    std::int64_t until = 0;
    std::from_chars(stored->data(), stored->data() + stored->size(), until);
    const std::int64_t now = unix_now();
    if (until <= now) {
        db.set_local_flag(hold_flag(base_url), std::nullopt);
        return std::nullopt;
    }
    // A clock set back never makes the wait longer than the longest hold.
    return static_cast<int>(std::min(until - now, kLongestHold));
}

void hold_off(DB& db, const std::string& base_url, int seconds) {
    const std::int64_t wait = std::clamp<std::int64_t>(seconds, 1, kLongestHold);
    db.set_local_flag(hold_flag(base_url), std::to_string(unix_now() + wait));
}

class SyncRun {
public:
    SyncRun(const CloudEndpoint& endpoint, std::string refresh_token, std::shared_ptr<const CloudCancel> cancel,
            SyncProgress progress)
        : client_(endpoint, "", refresh_token), cancel_(std::move(cancel)), progress_(std::move(progress)) {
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
    const std::vector<std::string>& failures() const { return failures_; }
    json merged() const {
        return json{{"products", json(std::vector<std::int64_t>(merged_products_.begin(), merged_products_.end()))},
                    {"sales", json(std::vector<std::int64_t>(merged_sales_.begin(), merged_sales_.end()))},
                    {"customers", merged_customers_},
                    {"orders", merged_orders_}};
    }

    void exchange(DB& db) {
        db.ensure_cloud_ids();
        const std::string& user = client_.user_id;
        // A store a kept copy was restored over reads everything again from the start. The
        // restart is recorded at once, so a complete pass cut short goes on where it stopped.
        if (db.full_sync_pending()) {
            db.in_one_transaction([&] {
                for (std::string_view cursor : {kProductsCursor, kTombstonesCursor, kSalesCursor, kReturnsCursor,
                                                kCustomersCursor, kCustomerTombstonesCursor, kOrdersCursor}) {
                    db.set_cloud_cursor(user, cursor, 0);
                    db.set_cloud_cursor(user, received_name(cursor), 0);
                }
                db.set_cloud_cursor(user, kFullPassDone, 0);
                db.set_cloud_cursor(user, kFullPassSettled, 0);
                db.set_full_sync_pending(false);
            });
        }
        // A store that never made the complete pass with this account (new, upgraded,
        // restored, or another account signed in) first learns what the cloud holds, and
        // settles every local sale against it once: a pass resumed after that settling only
        // sends what changed since, as any later run.
        full_ = db.cloud_cursor(user, kFullPassDone) == 0;
        const bool settle_all = full_ && db.cloud_cursor(user, kFullPassSettled) == 0;

        send_deletions(db);
        read_tombstones(db);
        if (full_) {
            std::set<std::string> held;
            read_all_rows("products?select=id,row_version", [&](const json& row) { held.insert(text_of(row, "id")); });
            db.set_products_cloud_acked(held);
        }
        send_products(db);
        send_restocks(db);
        send_sales(db, settle_all);
        if (settle_all) db.set_cloud_cursor(user, kFullPassSettled, 1);
        send_returns(db);
        download_products(db);
        // A downloaded sale whose amounts differ from this computer's copy is sent again:
        // the local amounts win, as they always went up before the download.
        if (download_sales(db)) send_sales(db, false);
        download_returns(db);
        exchange_customers(db);
        exchange_orders(db);
        if (full_) db.set_cloud_cursor(user, kFullPassDone, 1);
    }

private:
    // ---- paging --------------------------------------------------------------------

    // Every row of `select` (the table, its columns with row_version, and any filter), page
    // by page in row_version order, without keeping a position: for reads that settle
    // nothing by themselves (the complete pass's lists of ids and states).
    template <typename EachRow>
    void read_all_rows(const std::string& select, EachRow&& each_row) {
        std::int64_t after = 0;
        read_pages([&] { return select + "&row_version=gt." + std::to_string(after) + kKeysetPage; },
                   [&](const std::vector<json>& rows, long long) {
                       for (const json& row : rows) {
                           after = std::max(after, version_of(row));
                           each_row(row);
                       }
                   });
    }

    // A paged download into the store: the rows of `what.select` with row_version above the
    // account's stored cursor, page by page in row_version order. A page is first completed
    // by `fetch` (whatever must come with it, read outside any transaction, so the store is
    // never locked while waiting for the network), then merged by `merge` together with the
    // cursor in one transaction. So an interrupted download resumes at the first page not
    // merged, and no page is ever merged by half. The rows received so far are kept beside
    // the cursor until the download ends, so the progress of a download spread over several
    // runs counts from its beginning. `fetch` returns what `merge` takes with the rows.
    struct Download {
        std::string select;          // "table?select=...,row_version" and any filter
        std::string_view cursor;     // the stored cursor's name
        bool report_progress = false;
    };
    template <typename Fetch, typename Merge>
    void download(DB& db, const Download& what, Fetch&& fetch, Merge&& merge) {
        const std::string& user = client_.user_id;
        const std::string received_key = received_name(what.cursor);
        std::int64_t after = db.cloud_cursor(user, what.cursor);
        std::int64_t received = db.cloud_cursor(user, received_key);
        std::optional<std::int64_t> total;
        bool long_download = false;  // more rows to come than the first page brought
        read_pages(
            [&] { return what.select + "&row_version=gt." + std::to_string(after) + kKeysetPage; },
            [&](const std::vector<json>& rows, long long left_before) {
                if (!total && left_before >= 0) {
                    total = received + left_before;
                    long_download = received > 0 || left_before > static_cast<long long>(rows.size());
                }
                auto with = fetch(rows);
                std::int64_t last = after;
                for (const json& row : rows) last = std::max(last, version_of(row));
                db.in_one_transaction([&] {
                    merge(rows, with);
                    db.set_cloud_cursor(user, what.cursor, last);
                    db.set_cloud_cursor(user, received_key, received + static_cast<std::int64_t>(rows.size()));
                });
                after = last;
                received += static_cast<std::int64_t>(rows.size());
                if (what.report_progress && progress_ && long_download) {
                    progress_(what.cursor, std::min(received, *total), *total);
                }
            });
        if (received != 0) db.set_cloud_cursor(user, received_key, 0);
    }

    // A download whose rows need nothing fetched with them, merged one by one.
    template <typename EachRow>
    void download_rows(DB& db, const Download& what, EachRow&& each_row) {
        download(
            db, what, [](const std::vector<json>&) { return 0; },
            [&](const std::vector<json>& rows, int) {
                for (const json& row : rows) each_row(row);
            });
    }

    // Pages until the rows counted by the first answer (Prefer count=exact) have come, or
    // an empty page when the service gives no count. `resource` builds the next request
    // from the position that `each_page` moved on; `each_page` gets the page's rows (to keep
    // or move) and the rows the count said were left before this page (-1: no count).
    template <typename Resource, typename EachPage>
    void read_pages(Resource&& resource, EachPage&& each_page) {
        std::optional<long long> left;
        bool first = true;
        while (true) {
            stop_if_cancelled();
            RestPage page = client_.read_page(resource(), first ? std::string_view("count=exact") : std::string_view());
            if (first && page.total) left = *page.total;
            first = false;
            std::vector<json> rows = rows_of(std::move(page.rows));
            if (rows.empty()) break;
            const auto count = static_cast<long long>(rows.size());
            each_page(rows, left ? *left : -1LL);
            if (left) {
                *left -= count;
                if (*left <= 0) break;
            }
        }
    }

    // ---- uploads -------------------------------------------------------------------

    // 3. Deletions made here go first, so the download below cannot bring them back.
    void send_deletions(DB& db) {
        for (const Row& entry : db.pending_product_deletes()) {
            const std::string cid = entry.text("cloud_product_id");
            skip_failure("exclusão do produto " + cid, [&] {
                client_.rest("DELETE", "products?id=eq." + query_value(cid), nullptr, kMinimal);
                db.finish_product_delete(entry.integer("id"));
            });
        }
    }

    // Products deleted in the cloud by another computer: one still held here is no longer
    // acknowledged, so it is created there again (a deletion made elsewhere is not applied).
    void read_tombstones(DB& db) {
        const std::set<std::string> deleting = pending_deletions(db);
        download_rows(db, {"product_tombstones?select=id,row_version", kTombstonesCursor}, [&](const json& row) {
            std::string id = text_of(row, "id");
            if (!deleting.contains(id)) db.set_product_cloud_acked(id, false);
        });
    }

    // 6-7. Details changed here go up: a PATCH when the cloud holds the product, else a
    // creation. Then products the cloud does not hold (new here, or deleted there by another
    // computer) are created. Creations go in batches that leave an existing row alone
    // (ignore-duplicates) and answer with the rows actually created; a changed product that
    // turned out to exist gets its PATCH. So a creation is never refused for a duplicate.
    void send_products(DB& db) {
        const std::string& user = client_.user_id;
        std::vector<Row> changes = db.pending_product_syncs();
        std::map<std::string, const Row*> to_create;  // pending changes without a cloud row
        for (const Row& entry : changes) {
            const std::string cid = entry.text("cloud_product_id");
            if (entry.integer("cloud_acked") != 1) {
                to_create.emplace(cid, &entry);
                continue;
            }
            skip_failure("alteração do produto " + cid, [&] {
                if (patch_product(entry, cid)) {
                    db.finish_product_sync(entry.integer("pending_id"), entry);
                } else {
                    to_create.emplace(cid, &entry);  // deleted there meanwhile
                }
            });
        }

        const std::set<std::string> deleting = pending_deletions(db);
        std::vector<std::pair<std::string, json>> creations;
        for (const auto& [cid, entry] : to_create) creations.emplace_back(cid, product_row(entry->json(), cid, user, true));
        for (const ordered_json& product : db.cloud_unacked_product_rows()) {
            const std::string cid = text_of(product, "cloud_id");
            if (cid.empty() || deleting.contains(cid) || db_has_change(changes, cid)) continue;
            creations.emplace_back(cid, product_row(product, cid, user, true));
        }
        for (std::size_t first = 0; first < creations.size(); first += kProductsPerCreation) {
            const std::size_t last = std::min(creations.size(), first + kProductsPerCreation);
            json rows = json::array();
            std::vector<std::string> ids;
            for (std::size_t i = first; i < last; ++i) {
                rows.push_back(creations[i].second);
                ids.push_back(creations[i].first);
            }
            std::set<std::string> created;
            const bool sent = skip_failure("criação dos produtos " + some_ids(ids), [&] {
                const json answer = client_.rest("POST", "products?on_conflict=id&select=id", &rows,
                                                 "resolution=ignore-duplicates,return=representation");
                for (const json& row : rows_of(answer)) created.insert(text_of(row, "id"));
            });
            if (!sent) continue;
            std::vector<std::string> held;
            for (std::size_t i = first; i < last; ++i) {
                const std::string& cid = creations[i].first;
                const auto change = to_create.find(cid);
                if (change == to_create.end()) {
                    held.push_back(cid);
                    continue;
                }
                skip_failure("alteração do produto " + cid, [&] {
                    // Already there: the details still have to go up.
                    if (!created.contains(cid) && !patch_product(*change->second, cid)) {
                        throw CloudError("o produto não pôde ser criado nem alterado");
                    }
                    db.finish_product_sync(change->second->integer("pending_id"), *change->second);
                    held.push_back(cid);
                });
            }
            db.set_product_cloud_acked(held, true);
        }
    }

    static bool db_has_change(const std::vector<Row>& changes, const std::string& cid) {
        return std::any_of(changes.begin(), changes.end(),
                           [&](const Row& entry) { return entry.text("cloud_product_id") == cid; });
    }

    // PATCH of a product's details; false when the cloud has no such row (return=representation
    // shows whether a row was there to change).
    bool patch_product(const Row& entry, const std::string& cid) {
        const json patch = product_row(entry.json(), cid, client_.user_id, false);
        const json changed =
            client_.rest("PATCH", "products?id=eq." + query_value(cid) + "&select=id", &patch, "return=representation");
        return changed.is_array() && !changed.empty();
    }

    // 8. Stock additions travel as deltas.
    void send_restocks(DB& db) {
        for (const Row& entry : db.pending_restocks()) {
            skip_failure("reposição do produto " + entry.text("cloud_product_id"), [&] {
                const std::string note = entry.text("note");
                const json body{{"p_product_id", entry.text("cloud_product_id")},
                                {"p_quantity", entry.integer("quantity")},
                                {"p_note", note.empty() ? std::string("Reposição Nimbra Fiscal") : note}};
                client_.rpc("restock_product", body);
                db.delete_pending_restock(entry.integer("id"));
            });
        }
    }

    // 9-14. Only sales not settled with the cloud are looked at: new ones go up whole with
    // their lines, changed amounts are patched, and a paid sale is marked paid once. The
    // complete pass settles every sale against the cloud's sale states, read first when the
    // store holds any sale at all (a computer joining a shop holds none).
    void send_sales(DB& db, bool full) {
        std::map<std::string, CloudSaleState> states;
        bool states_read = false;
        std::int64_t after = 0;
        while (true) {
            stop_if_cancelled();
            std::vector<ordered_json> sales = db.cloud_sales_rows_page(!full, after, kLocalPage);
            if (sales.empty()) break;
            after = sales.back().at("id").get<std::int64_t>();
            if (full && !states_read) {
                read_all_rows("sales?select=id,status,paid_amount,change_amount,row_version", [&](const json& row) {
                    states.insert_or_assign(text_of(row, "id"), CloudSaleState{text_of(row, "status"), cloud_amounts_of(row)});
                });
                states_read = true;
            }
            if (full) {
                for (ordered_json& sale : sales) {
                    const auto known = states.find(text_of(sale, "cloud_id"));
                    sale["cloud_state"] = known == states.end() ? json(nullptr) : json(known->second.status);
                    sale["cloud_amounts"] = known == states.end() ? json(nullptr) : json(known->second.amounts);
                }
            }
            send_sale_page(db, sales, full);
        }
    }

    void send_sale_page(DB& db, const std::vector<ordered_json>& sales, bool full) {
        const std::string& user = client_.user_id;
        // Sales to send whole: not in the cloud, or still pending there (its lines may have
        // missed an earlier run); an upsert by id, so sending again is harmless.
        std::vector<const ordered_json*> uploads;
        for (const ordered_json& sale : sales) {
            const std::string state = text_of(sale, "cloud_state");
            if (state.empty() || (full && state == "pending")) uploads.push_back(&sale);
        }
        // A refused batch is counted and its sales stay unsettled for the next run; the other
        // batches and the later steps still go.
        std::set<const ordered_json*> uploaded;
        for (std::size_t first = 0; first < uploads.size(); first += kSalesPerUpload) {
            const std::size_t last = std::min(uploads.size(), first + kSalesPerUpload);
            json rows = json::array();
            json lines = json::array();
            std::vector<std::string> ids;
            for (std::size_t i = first; i < last; ++i) {
                rows.push_back(sale_row(*uploads[i], user));
                ids.push_back(text_of(*uploads[i], "cloud_id"));
                for (const ordered_json& line : db.cloud_sale_item_rows_of(uploads[i]->at("id").get<std::int64_t>())) {
                    lines.push_back(sale_item_row(line));
                }
            }
            skip_failure("envio das vendas " + some_ids(ids), [&] {
                client_.rest("POST", "sales?on_conflict=id", &rows, kMergeMinimal);
                for (std::size_t at = 0; at < lines.size(); at += kLinesPerUpload) {
                    json chunk(lines.begin() + static_cast<std::ptrdiff_t>(at),
                               lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), at + kLinesPerUpload)));
                    client_.rest("POST", "sale_items?on_conflict=id", &chunk, kMergeMinimal);
                }
                for (std::size_t i = first; i < last; ++i) uploaded.insert(uploads[i]);
            });
        }

        struct Outcome {
            const ordered_json* sale;
            std::string state;
            std::string cloud_amounts;
            bool reachable;  // the cloud holds the sale with this computer's amounts
        };
        std::vector<Outcome> outcome;
        outcome.reserve(sales.size());
        std::vector<Outcome*> to_mark;
        for (const ordered_json& sale : sales) {
            const std::string cid = text_of(sale, "cloud_id");
            const std::string amounts =
                DB::cloud_amounts_key(paid_amount_of(sale).to_string(), change_amount_of(sale).to_string());
            Outcome& o = outcome.emplace_back(Outcome{&sale, text_of(sale, "cloud_state"), text_of(sale, "cloud_amounts"), false});
            if (uploaded.contains(&sale)) {
                if (o.state.empty()) o.state = "pending";
                o.cloud_amounts = amounts;
            }
            o.reachable = !o.state.empty();
            // Local paid and change amounts win over a different cloud value.
            if (o.reachable && o.cloud_amounts != amounts) {
                o.reachable = skip_failure("valores da venda " + cid, [&] {
                    const json body{{"paid_amount", number(paid_amount_of(sale))},
                                    {"change_amount", number(change_amount_of(sale))}};
                    client_.rest("PATCH", "sales?id=eq." + query_value(cid), &body, kMinimal);
                    o.cloud_amounts = amounts;
                });
            }
            if (!o.reachable || o.state == "cancelled") continue;
            if (!blank(text_of(sale, "cancelled_at"))) {
                // Cancelling puts back in the cloud the stock a paid sale took, once.
                skip_failure("cancelamento da venda " + cid, [&] {
                    const std::string at = text_of(sale, "cancelled_at");
                    client_.rpc("cancel_sale", json{{"p_sale_id", cid},
                                                    {"p_reason", text_of(sale, "cancel_reason")},
                                                    {"p_cancelled_by", text_of(sale, "cancelled_by")},
                                                    {"p_cancelled_at", at},
                                                    {"p_protocol", text_of(sale, "cancel_protocol")}});
                    o.state = "cancelled";
                });
                continue;
            }
            const std::string payment_status = text_of(sale, "payment_status");
            const bool paid_here = payment_status.empty() || payment_status == "paid";
            if (paid_here && o.state != "paid") to_mark.push_back(&o);
        }
        mark_paid(to_mark);

        std::vector<DB::SaleCloudState> states;
        states.reserve(outcome.size());
        for (const Outcome& o : outcome) {
            // Settled once the cloud holds it paid (or cancelled) with its amounts; a sale not
            // paid here is looked at again.
            const bool cancelled_here = !blank(text_of(*o.sale, "cancelled_at"));
            const bool settled = o.reachable && (o.state == "cancelled" || (!cancelled_here && o.state == "paid"));
            states.push_back(DB::SaleCloudState{o.sale, o.state, o.cloud_amounts, settled});
        }
        db.set_sales_cloud_state(states);
    }

    // Marking paid lets the cloud take the sold items out of its stock, once: one request per
    // batch of sales. Its answer gives each sale's state; a sale it does not list is not the
    // cloud's any more, and is counted.
    template <typename Outcome>
    void mark_paid(const std::vector<Outcome*>& sales) {
        for (std::size_t first = 0; first < sales.size(); first += kSalesPerMark) {
            const std::size_t last = std::min(sales.size(), first + kSalesPerMark);
            json ids = json::array();
            json methods = json::array();
            std::vector<std::string> names;
            for (std::size_t i = first; i < last; ++i) {
                names.push_back(text_of(*sales[i]->sale, "cloud_id"));
                ids.push_back(names.back());
                methods.push_back(text_of(*sales[i]->sale, "payment"));
            }
            std::map<std::string, std::string> states;
            const bool answered = skip_failure("baixa de pagamento das vendas " + some_ids(names), [&] {
                const json answer = client_.rpc("mark_sales_paid", json{{"p_sale_ids", ids}, {"p_payment_methods", methods}});
                for (const json& row : rows_of(answer)) states[text_of(row, "id")] = text_of(row, "status");
            });
            if (!answered) continue;
            for (std::size_t i = first; i < last; ++i) {
                const auto found = states.find(names[i - first]);
                if (found == states.end()) {
                    failures_.push_back("baixa de pagamento da venda " + names[i - first] + ": venda não encontrada na nuvem");
                    continue;
                }
                sales[i]->state = found->second;
            }
        }
    }

    // Returns made here go up once their sale is settled in the cloud, and each puts its
    // stock back there through apply_sale_return (guarded: once, however often it is sent).
    void send_returns(DB& db) {
        while (true) {
            stop_if_cancelled();
            const std::vector<ordered_json> page = db.cloud_sale_return_rows_to_send(kReturnsPerUpload);
            if (page.empty()) break;
            json rows = json::array();
            std::vector<std::string> ids;
            for (const ordered_json& r : page) {
                ids.push_back(text_of(r, "id"));
                rows.push_back(json{{"id", ids.back()},
                                    {"user_id", client_.user_id},
                                    {"sale_id", text_of(r, "sale_id")},
                                    {"sale_item_id", text_of(r, "sale_item_id")},
                                    {"quantity", number(amount_of(text_of(r, "quantity")))},
                                    {"amount", number(amount_of(text_of(r, "amount")))},
                                    {"reason", text_of(r, "reason")},
                                    {"operator_name", text_of(r, "operator_name")},
                                    {"created_at", text_of(r, "created_at")}});
            }
            const bool sent = skip_failure("envio das devoluções " + some_ids(ids), [&] {
                client_.rest("POST", "sale_returns?on_conflict=id", &rows, "resolution=ignore-duplicates,return=minimal");
            });
            if (!sent) break;  // the same page would come back; the next run tries again
            std::vector<std::string> done;
            for (const std::string& id : ids) {
                skip_failure("devolução " + id, [&] {
                    client_.rpc("apply_sale_return", json{{"p_return_id", id}});
                    done.push_back(id);
                });
            }
            db.set_sale_returns_cloud_sent(done);
            if (done.size() < ids.size()) break;
        }
    }

    // ---- customers -----------------------------------------------------------------

    // Deletions made here go first; then deletions made elsewhere come down (a customer
    // changed here since is sent again instead); the complete pass sends every customer the
    // cloud does not hold; changes go up as upserts by id and the cloud's rows come down.
    void exchange_customers(DB& db) {
        for (const Row& entry : db.pending_customer_deletes()) {
            const std::string cid = entry.text("cloud_id");
            skip_failure("exclusão do cliente " + cid, [&] {
                client_.rest("DELETE", "customers?id=eq." + query_value(cid), nullptr, kMinimal);
                db.finish_customer_delete(entry.integer("id"));
            });
        }
        download_rows(db, {"customer_tombstones?select=id,row_version", kCustomerTombstonesCursor}, [&](const json& row) {
            if (db.remove_cloud_customer(text_of(row, "id"))) merged_customers_ = true;
        });
        if (full_) {
            std::set<std::string> held;
            read_all_rows("customers?select=id,row_version", [&](const json& row) { held.insert(text_of(row, "id")); });
            db.set_customers_cloud_held(held);
        }
        send_customers(db);
        download_rows(db, {"customers?select=" + std::string(kCustomerFields), kCustomersCursor, true}, [&](const json& row) {
            const DB::CloudMerge merge = db.upsert_cloud_customer(row);
            if (!merge.skipped.empty()) failures_.push_back(merge.skipped);
            if (merge.changed) merged_customers_ = true;
        });
    }

    static json customer_row(const Row& customer, const std::string& user_id) {
        return json{{"id", customer.text("cloud_id")},   {"user_id", user_id},
                    {"name", customer.text("name")},     {"document", customer.text("document")},
                    {"phone", customer.text("phone")},   {"email", customer.text("email")},
                    {"address", customer.text("address")}, {"notes", customer.text("notes")}};
    }

    // A refused batch goes again one customer at a time, so one refused row (an id another
    // account holds) never holds back the others.
    void send_customers(DB& db) {
        send_in_batches(
            [&](std::int64_t after) { return db.cloud_dirty_customers(after, kCustomersPerUpload); },
            [&](const Row& customer) { return customer_row(customer, client_.user_id); }, "envio dos clientes",
            "envio do cliente", "customers?on_conflict=id", kMergeMinimal, [&](const std::vector<const Row*>& sent) {
                for (const Row* customer : sent) db.finish_customer_sync(*customer);
            });
    }

    // ---- production orders -------------------------------------------------------
    // (Which change wins when two computers change the same order: see DB::merge_cloud_order.)

    // The complete pass sends every order the cloud does not hold; changed orders go up as
    // upserts by id, then the payments and events of orders the cloud holds, each once. Orders
    // come down page by page with all their payments and events (a new payment or event moves
    // its order's row_version); an order whose joined state differs from the cloud's goes up
    // again in the same run.
    void exchange_orders(DB& db) {
        if (full_) {
            std::set<std::string> held;
            read_all_rows("orders?select=id,row_version", [&](const json& row) { held.insert(text_of(row, "id")); });
            db.set_orders_cloud_held(held);
        }
        send_orders(db);
        if (download_orders(db)) send_orders(db);
    }

    void send_orders(DB& db) {
        const std::string& user = client_.user_id;
        send_in_batches(
            [&](std::int64_t after) { return db.cloud_dirty_orders(after, kOrderRowsPerUpload); },
            [&](const Row& o) {
                return json{{"id", o.text("cloud_id")},
                            {"user_id", user},
                            {"number", o.text("number")},
                            {"ordered_at", o.text("created_at")},
                            {"due_at", o.text("due_at")},
                            {"status", o.text("status")},
                            {"status_at", o.text("status_at")},
                            {"customer_id", text_or_null(o.text("customer_cloud_id"))},
                            {"customer_name", o.text("customer_name")},
                            {"customer_phone", o.text("customer_phone")},
                            {"customer_document", o.text("customer_document")},
                            {"notes", o.text("notes")},
                            {"items_json", o.text("items_json")},
                            {"subtotal", number(o.amount("subtotal"))},
                            {"discount", number(o.amount("discount"))},
                            {"total", number(o.amount("total"))},
                            {"paid", number(o.amount("paid"))},
                            {"operator_name", o.text("operator_name")}};
            },
            "envio dos pedidos", "envio do pedido", "orders?on_conflict=id", kMergeMinimal,
            [&](const std::vector<const Row*>& sent) {
                for (const Row* o : sent) db.finish_order_sync(*o);
            });
        constexpr std::string_view kAddOnce = "resolution=ignore-duplicates,return=minimal";
        for (std::string_view table : {"order_payments", "order_events"}) {
            const bool payments = table == "order_payments";
            send_in_batches(
                [&](std::int64_t after) { return db.cloud_unsent_order_rows(table, after, kOrderRowsPerUpload); },
                [&](const Row& r) {
                    json row{{"id", r.text("cloud_id")},
                             {"user_id", user},
                             {"order_id", r.text("order_cloud_id")},
                             {"operator_name", r.text("operator_name")}};
                    if (payments) {
                        row["received_at"] = r.text("created_at");
                        row["kind"] = r.text("kind");
                        row["method"] = r.text("method");
                        row["amount"] = number(r.amount("amount"));
                    } else {
                        row["at"] = r.text("at");
                        row["from_status"] = text_or_null(r.text("from_status"));
                        row["to_status"] = r.text("to_status");
                        row["note"] = r.text("note");
                    }
                    return row;
                },
                payments ? "envio dos pagamentos de pedidos" : "envio do histórico de pedidos",
                payments ? "envio do pagamento de pedido" : "envio do histórico de pedido", std::string(table) + "?on_conflict=id",
                kAddOnce, [&](const std::vector<const Row*>& sent) {
                    std::vector<std::int64_t> ids;
                    for (const Row* r : sent) ids.push_back(r->integer("id"));
                    db.set_order_rows_cloud_sent(table, ids);
                });
        }
    }

    // Rows to send, batch by batch (`next` after the last local id); a refused batch goes
    // again one row at a time, so one refused row never holds back the others. `done` gets
    // the rows the cloud took.
    template <typename Next, typename RowOf, typename Done>
    void send_in_batches(Next&& next, RowOf&& row_of, const std::string& batch_text, const std::string& one_text,
                         const std::string& resource, std::string_view prefer, Done&& done) {
        std::int64_t after = 0;
        while (true) {
            stop_if_cancelled();
            const Rows batch = next(after);
            if (batch.empty()) break;
            after = batch.back().integer("id");
            json rows = json::array();
            std::vector<std::string> ids;
            std::vector<const Row*> all;
            for (const Row& r : batch) {
                rows.push_back(row_of(r));
                ids.push_back(r.text("cloud_id"));
                all.push_back(&r);
            }
            if (skip_failure(batch_text + " " + some_ids(ids),
                             [&] { client_.rest("POST", resource, &rows, prefer); })) {
                done(all);
                continue;
            }
            failures_.pop_back();
            for (std::size_t i = 0; i < batch.size(); ++i) {
                json one = json::array({rows[i]});
                if (skip_failure(one_text + " " + ids[i], [&] { client_.rest("POST", resource, &one, prefer); }))
                    done({all[i]});
            }
        }
    }

    // Orders changed in the cloud since the cursor, with every payment and event of each, each
    // page merged in one transaction. True when an order's joined state must go up again.
    bool download_orders(DB& db) {
        bool resend = false;
        struct Children {
            std::map<std::string, std::vector<json>> payments, events;
        };
        download(
            db, {"orders?select=" + std::string(kOrderFields), kOrdersCursor, true},
            [&](const std::vector<json>& rows) {
                std::vector<std::string> ids;
                for (const json& row : rows)
                    if (const std::string id = text_of(row, "id"); !id.empty()) ids.push_back(id);
                Children children;
                for (json& p : rows_of_sales("order_payments", kOrderPaymentFields, ids, {}, "order_id"))
                    children.payments[text_of(p, "order_id")].push_back(std::move(p));
                for (json& e : rows_of_sales("order_events", kOrderEventFields, ids, {}, "order_id"))
                    children.events[text_of(e, "order_id")].push_back(std::move(e));
                return children;
            },
            [&](const std::vector<json>& rows, const Children& children) {
                static const std::vector<json> kNone;
                for (const json& row : rows) {
                    const std::string id = text_of(row, "id");
                    const auto payments = children.payments.find(id);
                    const auto events = children.events.find(id);
                    const DB::OrderMerge merge =
                        db.merge_cloud_order(row, payments == children.payments.end() ? kNone : payments->second,
                                             events == children.events.end() ? kNone : events->second);
                    if (!merge.skipped.empty()) failures_.push_back(merge.skipped);
                    if (merge.changed) merged_orders_ = true;
                    resend = resend || merge.resend;
                }
            });
        return resend;
    }

    // ---- downloads -----------------------------------------------------------------

    // 15. Products come down, except those whose local state is still on its way up.
    void download_products(DB& db) {
        const std::set<std::string> deleting = pending_deletions(db);
        const std::set<std::string> changing = db.pending_product_sync_ids();
        download_rows(db, {"products?select=" + std::string(kProductFields), kProductsCursor, true}, [&](const json& row) {
            const std::string id = text_of(row, "id");
            if (deleting.contains(id) || changing.contains(id)) return;
            const DB::CloudMerge merge = db.upsert_cloud_product(row);
            if (!merge.skipped.empty()) failures_.push_back(merge.skipped);
            if (merge.changed && merge.id) merged_products_.insert(*merge.id);
        });
    }

    // What comes down with a page of sales: the lines and returns of the sales new here.
    struct SaleParts {
        std::vector<json> lines;
        std::vector<json> returns;
    };

    // 16. Paid sales, page by page; the lines of a sale new here are read with it, before
    // it is merged, and merged in the page's transaction, so that a failure leaves neither
    // and the next run takes both. True when a sale known here came down with other amounts
    // (it is then marked to go up again).
    bool download_sales(DB& db) {
        bool resend = false;
        // Returns after the returns cursor come down with download_returns, after the sales;
        // only the ones it has already passed (their sale was not here then) come with
        // their sale. A store that never read returns needs none of them here.
        const std::int64_t returns_seen = db.cloud_cursor(client_.user_id, kReturnsCursor);
        download(
            db, {"sales?select=" + std::string(kSaleFields) + "&status=in.(paid,cancelled)", kSalesCursor, true},
            [&](const std::vector<json>& rows) {
                std::vector<std::string> fresh;
                for (const json& row : rows) {
                    const std::string id = text_of(row, "id");
                    if (id.empty()) continue;
                    const auto local = db.sale_by_cloud_id(id);
                    if (!local) {
                        fresh.push_back(id);
                    } else if (local->integer("cloud_dirty") == 0 &&
                               DB::cloud_amounts_key(local->text("paid_amount"), local->text("change_amount")) !=
                                   cloud_amounts_of(row)) {
                        db.set_sale_cloud_state(local->json(), "paid", cloud_amounts_of(row), false);
                        resend = true;
                    }
                }
                SaleParts parts;
                parts.lines = rows_of_sales("sale_items", kSaleItemFields, fresh);
                if (returns_seen > 0) {
                    parts.returns = rows_of_sales("sale_returns", kSaleReturnFields, fresh,
                                                  "&row_version=lte." + std::to_string(returns_seen));
                }
                return parts;
            },
            [&](const std::vector<json>& rows, const SaleParts& parts) {
                for (const json& row : rows) {
                    DB::CloudMerge merge;
                    db.upsert_cloud_sale(row, &merge);
                    // The operator and a cancellation made elsewhere; stock comes with the products.
                    if (db.merge_cloud_sale_changes(row)) merge.changed = true;
                    if (merge.changed && merge.id) merged_sales_.insert(*merge.id);
                }
                for (const json& line : parts.lines) db.upsert_cloud_sale_item(line);
                for (const json& r : parts.returns) merge_return(db, r);
            });
        return resend;
    }

    // Returns recorded in the cloud since the cursor. One whose sale is not here yet (still
    // pending in the cloud) comes down with that sale later.
    void download_returns(DB& db) {
        download_rows(db, {"sale_returns?select=" + std::string(kSaleReturnFields), kReturnsCursor},
                      [&](const json& row) { merge_return(db, row); });
    }

    void merge_return(DB& db, const json& row) {
        if (!db.upsert_cloud_sale_return(row)) return;
        if (const auto sale = db.sale_by_cloud_id(text_of(row, "sale_id"))) merged_sales_.insert(sale->integer("id"));
    }

    // Every row of `table` (sale_items or sale_returns) of the given sales (and `filter`),
    // paged by row id; the rows of other parents through `parent` (order_id).
    std::vector<json> rows_of_sales(std::string_view table, std::string_view fields,
                                    const std::vector<std::string>& sale_ids, const std::string& filter = {},
                                    std::string_view parent = "sale_id") {
        std::vector<json> found;
        for (std::size_t first = 0; first < sale_ids.size(); first += kSalesPerLineRead) {
            std::string in;
            for (std::size_t i = first; i < std::min(sale_ids.size(), first + kSalesPerLineRead); ++i) {
                in += (in.empty() ? "" : ",") + query_value(sale_ids[i]);
            }
            std::string after;
            read_pages(
                [&] {
                    std::string resource =
                        std::string(table) + "?select=" + std::string(fields) + "&" + std::string(parent) + "=in.(" + in + ")" + filter;
                    if (!after.empty()) resource += "&id=gt." + query_value(after);
                    return resource + "&order=id.asc&limit=" + std::to_string(kPageRows);
                },
                [&](std::vector<json>& page, long long) {
                    after = text_of(page.back(), "id");
                    found.insert(found.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
                });
        }
        return found;
    }

    // ---- helpers -------------------------------------------------------------------

    static std::set<std::string> pending_deletions(DB& db) {
        std::set<std::string> ids;
        for (const Row& entry : db.pending_product_deletes()) ids.insert(entry.text("cloud_product_id"));
        return ids;
    }

    // One item's failure leaves its entry for a later run and is reported; the run goes on.
    // A service asking to slow down ends the run instead: nothing more is sent.
    template <typename F>
    bool skip_failure(const std::string& item, F&& work) {
        try {
            work();
            return true;
        } catch (const CloudBusyError&) {
            throw;
        } catch (const std::exception& error) {
            failures_.push_back(item + ": " + error.what());
            return false;
        }
    }

    void stop_if_cancelled() const {
        if (cancel_ && cancel_->level.load() >= CloudCancel::kRefuseNew) {
            throw CloudError(std::string(kMsgNoConnection) + "operação cancelada.");
        }
    }

    SupabaseClient client_;
    std::shared_ptr<const CloudCancel> cancel_;
    SyncProgress progress_;
    bool renewed_ = false;
    bool full_ = false;
    std::vector<std::string> failures_;
    std::set<std::int64_t> merged_products_;
    std::set<std::int64_t> merged_sales_;
    bool merged_customers_ = false;
    bool merged_orders_ = false;
};

// The failed items: how many, and the first of them by name.
void add_failures(json& event, const std::vector<std::string>& failures) {
    event["failed"] = failures.size();
    json names = json::array();
    for (std::size_t i = 0; i < std::min(failures.size(), kReportedFailures); ++i) names.push_back(failures[i]);
    event["failures"] = std::move(names);
}

}  // namespace

json run_cloud_sync(const CloudEndpoint& endpoint, const std::filesystem::path& db_path,
                    const std::string& refresh_token, bool silent, std::shared_ptr<const CloudCancel> cancel,
                    SyncProgress progress) {
    const std::string service = SupabaseClient(endpoint).base_url;
    std::optional<DB> db;  // closed when this returns, whatever happens
    std::optional<SyncRun> run;
    try {
        // The service asked to be left alone for a while: not one request until then. A store
        // that does not exist yet holds no such note; one that cannot be opened is reported
        // after the renewal, like any other failure of the exchange.
        if (std::error_code ec; std::filesystem::is_regular_file(db_path, ec)) {
            try {
                db.emplace(db_path);
            } catch (const std::exception&) {
                db.reset();
            }
            if (db) {
                if (const auto wait = seconds_to_wait(*db, service)) {
                    return json{{"kind", "sync"}, {"ok", false}, {"silent", silent},
                                {"error", "Servidor ocupado. Nova tentativa em " + std::to_string(*wait) + " s."}};
                }
            }
        }
        run.emplace(endpoint, refresh_token, std::move(cancel), std::move(progress));
        run->renew_session();
        if (!db) db.emplace(db_path);
        run->exchange(*db);
        json event{{"kind", "sync"}, {"ok", true}, {"silent", silent}, {"refresh_token", run->refresh_token()},
                   {"merged", run->merged()}};
        add_failures(event, run->failures());
        return event;
    } catch (const std::exception& error) {
        if (const auto* busy = dynamic_cast<const CloudBusyError*>(&error); busy && db) {
            try {
                hold_off(*db, service, busy->retry_after_seconds());
            } catch (const std::exception&) {
                // The store refused the note; the next run asks the service again.
            }
        }
        json event{{"kind", "sync"}, {"ok", false}, {"silent", silent}, {"error", error.what()}};
        // The service has already replaced the old token once the renewal went through.
        if (run && run->renewed()) {
            event["refresh_token"] = run->refresh_token();
            event["merged"] = run->merged();
            add_failures(event, run->failures());
        }
        return event;
    } catch (...) {
        json event{{"kind", "sync"}, {"ok", false}, {"silent", silent}, {"error", "Falha inesperada na sincronização."}};
        if (run && run->renewed()) event["refresh_token"] = run->refresh_token();
        return event;
    }
}

}  // namespace nimbra
