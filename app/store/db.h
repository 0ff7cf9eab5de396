// The local store: one connection to nimbra.db and every read and write the application makes.
//
// Threading: a DB is used only by the thread that created it. The window keeps one for its
// life; each synchronisation run opens its own on its worker thread. The two meet only in the
// file (WAL, 8000 ms lock wait).
//
// Errors: validation refusals throw StoreError whose what() is the Portuguese message for the
// user; SQLite's own refusals (duplicate code, second open cash session, lock not obtained)
// throw SqliteError (a StoreError) with SQLite's message and codes. Amount parsing failures
// throw DecimalError. A failed operation changes nothing.
//
// Rows are read by column name: row.text("name"), row.integer("stock"), row.amount("price").
// Moments are local "YYYY-MM-DDTHH:MM:SS" text; amounts are decimal text ("25.90").
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/cart_item.h"
#include "app/core/money.h"
#include "app/core/order_rules.h"
#include "app/core/split_payment.h"
#include "app/store/row.h"
#include "app/store/sqlite.h"
#include "app/store/store_error.h"

namespace nimbra {

// Result of cash_summary and close_cash_session.
struct CashSummary {
    Row session;                      // the cash_sessions row
    Decimal cash_sales;               // the cash of linked sales (a mixed sale: its cash part)
    std::int64_t cash_sale_count = 0;
    Decimal income;                   // sum of "entrada" movements
    Decimal expense;                  // sum of "saida" movements
    Decimal expected;                 // opening + cash_sales + income - expense, two places
    std::optional<Decimal> counted;     // absent while the session is open
    std::optional<Decimal> difference;  // counted - expected; absent while open (negative = cash missing)
    // Cash handed back for cancellations and returns in this session ("saida" movements
    // linked to a sale); not part of `expense`, but taken out of `expected`.
    Decimal refunds;
    // The cash of production orders' deposits taken in this session (part of `income`) and
    // handed back when an order was cancelled (part of `expense`).
    Decimal order_deposits;
    Decimal order_refunds;
};

// What to do with the cash of a cancellation or return of a cash sale. The caller asks the
// user when no session is open; the store never decides that on its own.
enum class CashRefund {
    InOpenSession,       // a refund movement in the open session; refused when none is open
    NoCashMovement,      // the cash is handed back outside the register
};

struct SaleCancellation {
    std::string reason;          // required
    std::string cancelled_by;    // operator or e-mail
    std::string nfce_protocol;   // the integrator's cancellation protocol; required for an authorised NFC-e
    CashRefund cash = CashRefund::InOpenSession;
};

struct ReturnLine {
    std::int64_t sale_item_id = 0;
    Decimal qty;
};

struct SaleReturn {
    std::vector<ReturnLine> lines;
    std::string reason;          // required
    std::string operator_name;
    CashRefund cash = CashRefund::InOpenSession;
};

// The outcome of a cancellation or a return.
struct RefundOutcome {
    Decimal refund;                              // amount handed back
    std::optional<std::int64_t> cash_movement;   // the refund movement, when one was recorded
    std::vector<PaymentPart> parts;              // the refund by method (refund_plan), cash first
};

// A place in the product listing: the last row shown, in (name, id) order.
struct ListingCursor {
    std::string name;
    std::int64_t id = 0;
};

// What a product listing searches in, lower-cased: "code name" (the counter, the stock
// page) or "code name unit-label" (the products page, e.g. "Metro linear (m)").
enum class ListingText { CodeName, CodeNameUnit };
std::string product_listing_text(const Row& product, ListingText text);

// The products a listing key keeps, counted: how many, and how many tracked ones hold
// each stock value (the stock as stored; Value::integer reads it).
struct ListingTally {
    std::int64_t count = 0;
    std::vector<std::pair<Value, std::int64_t>> tracked_stocks;
};

// The stock fields of one product.
struct ProductStock {
    std::int64_t id = 0;
    std::int64_t stock = 0;
    bool track_stock = false;
};

// What the history filters may keep, narrowed in SQL (see recent_sales_matching).
struct SalesFilter {
    std::string payment;     // exact; empty: any
    std::string first_day;   // "YYYY-MM-DD"; empty: no lower bound
    std::string last_day;    // "YYYY-MM-DD"; empty: no upper bound
    std::string text;        // lower-case; empty: any
    std::string buyer_document;  // part of the buyer's document (punctuation ignored); empty: any
};

// A customer as typed on its form: the document in any usual form (checked and stored
// without punctuation, letters in upper case), every other field free text.
struct CustomerFields {
    CustomerFields() = default;
    explicit CustomerFields(std::string name_, std::string document_ = {}, std::string phone_ = {},
                            std::string email_ = {}, std::string address_ = {}, std::string notes_ = {})
        : name(std::move(name_)), document(std::move(document_)), phone(std::move(phone_)), email(std::move(email_)),
          address(std::move(address_)), notes(std::move(notes_)) {}

    std::string name;      // required
    std::string document;  // CPF or CNPJ (numeric or alphanumeric), or empty
    std::string phone;     // WhatsApp
    std::string email;
    std::string address;
    std::string notes;
};

// One day's sales summed in SQL (see day_sales_sums).
struct DaySalesSums {
    std::int64_t count = 0;        // the day's counting sales in the common form
    std::int64_t total_cents = 0;  // their totals, summed in whole cents
    Rows others;                   // the day's other counting sales (created_at, total), for the caller's rules
};

// One day's cash sales made here while no register was open (see cash_outside_sessions).
struct CashOutsideSessions {
    std::int64_t count = 0;
    std::int64_t total_cents = 0;  // after refunds, cancelled sales left out
};

// Catalogue figures counted in SQL.
struct ProductFigures {
    std::int64_t total = 0;
    std::int64_t measured = 0;   // sold by the metre or the square metre
    std::int64_t tracked = 0;
    std::int64_t attention = 0;  // tracked with 5 or fewer (absent stock counts as 0)
};

// A production order as the counter or a quote hands it to the store.
struct OrderToStore {
    const Cart& items;
    std::vector<std::string> line_notes;  // per line: artwork, finishing, file (may be shorter)
    Decimal discount;
    std::optional<std::int64_t> customer_id;
    std::string customer_name;  // required
    std::string customer_phone;
    std::string customer_document;
    std::string due_at;  // 2025-03-07T14:00 or with seconds
    std::string notes;
    std::optional<std::int64_t> quote_id;
    std::string operator_name;
};

struct OrderFilter {
    bool open_only = false;
    std::optional<orders::Status> status;
    std::string text;  // number, customer name, document or phone
    std::int64_t limit = 500;
};

struct OrderFigures {
    std::int64_t open = 0;
    std::int64_t due_today = 0;
    std::int64_t late = 0;
    Decimal receivable;  // the open orders' balances
};

struct OrderCancelOutcome {
    std::vector<PaymentPart> refunds;  // by the refund rule of payment parts
    std::optional<std::int64_t> cash_movement;
};

// A product's tax classification as given to add_product / update_product: trimmed text as
// typed (the store keeps it as it is; the product form and the NFC-e request check it). An
// absent field keeps what is stored (update) or stays empty (add).
struct ProductTaxFields {
    std::optional<std::string> ncm;
    std::optional<std::string> cfop;
    std::optional<std::string> csosn_cst;
    std::optional<std::string> cest;
    std::optional<std::string> origin;
    std::optional<std::string> commercial_unit;  // empty: follows the sale unit
    std::optional<std::string> gtin;             // empty: "SEM GTIN"
};

// What an authorised NFC-e's answer adds to its sale (empty when it said nothing).
struct SaleNfceAnswer {
    std::string qrcode;         // the consultation QR content
    std::string url;            // the consultation address
    std::string authorized_at;  // when the protocol was given, as the integrator wrote it
};

// ---- payments in parts ----
// One payment of a sale as stored (sale_payments), or the one an older sale implies.
struct SalePayment {
    std::string method;
    Decimal amount;    // applied to the sale: cash net of change
    Decimal handed;    // handed over in this method
    Decimal refunded;  // handed back so far by cancellations and returns
    bool prepaid = false;  // an order's deposit: its money was counted on the day it came in
    std::optional<std::int64_t> order_payment_id;
};

// The applied parts of a complete split (applied_parts) as rows to store, each with what
// was handed over in its method.
std::vector<SalePayment> applied_payment_rows(const Decimal& total, const std::vector<PaymentPart>& handed);

// Everything save_sale stores besides the lines, the discount and the payments.
struct SaleDetails {
    std::string fiscal_status = "LOCAL";
    std::string access_key;
    std::string protocol;
    std::string raw_response;
    std::string operator_name;
    SaleNfceAnswer nfce;
    std::string buyer_document;
    std::string buyer_name;
};

class DB {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Opens (creating when absent) and prepares the file: 10 s open wait, foreign keys, WAL,
    // synchronous FULL, busy_timeout 8000, schema, in-place upgrade, cloud ids.
    // Any failure leaves the constructor as SqliteError.
    explicit DB(const std::filesystem::path& path, Clock clock = {});
    ~DB();
    DB(const DB&) = delete;
    DB& operator=(const DB&) = delete;

    // Closes the connection; errors while closing are ignored. Later calls throw.
    void close() noexcept;
    bool is_open() const { return conn_.is_open(); }
    const std::filesystem::path& path() const { return path_; }
    // The raw connection, for checks and tools (PRAGMA integrity_check, EXPLAIN).
    sql::Connection& connection() { return conn_; }
    // "Now" as stored, from the clock given at construction (system clock by default).
    std::string now_text() const;

    // ---- schema and upgrade ----
    // Column names of one of the store's fixed tables (PRAGMA table_info).
    std::set<std::string> table_columns(std::string_view table);
    // Gives every product, sale and sale line without a cloud id a new UUID v4; one commit.
    void ensure_cloud_ids();

    // ---- products, stock, pending cloud changes ----
    // All products, every column, ordered by name (byte order).
    Rows products();
    // The product with that local id, or nothing.
    std::optional<Row> product_by_id(std::int64_t pid);
    // Returns the new product's id. Validates name, price >= 0, stock >= 0; tracking only for "unit";
    // queues the details for the cloud in the same transaction.
    std::int64_t add_product(std::string_view code, std::string_view name, const Decimal& price,
                             std::string_view ncm = "", std::string_view cfop = "",
                             std::string_view csosn_cst = "", std::int64_t stock = 0,
                             bool track_stock = false, std::string_view sale_unit = "unit");
    // Overwrites the product; absent stock/track_stock keep the stored values; fiscal codes
    // passed replace the stored ones. Queues the details for the cloud. Returns pid.
    std::int64_t update_product(std::int64_t pid, std::string_view code, std::string_view name,
                                const Decimal& price, std::string_view ncm = "", std::string_view cfop = "",
                                std::string_view csosn_cst = "", std::string_view sale_unit = "unit",
                                std::optional<std::int64_t> stock = std::nullopt,
                                std::optional<bool> track_stock = std::nullopt);
    // The same with every tax field; absent ones keep what is stored (update) or stay empty (add).
    std::int64_t add_product(std::string_view code, std::string_view name, const Decimal& price,
                             const ProductTaxFields& tax, std::int64_t stock = 0, bool track_stock = false,
                             std::string_view sale_unit = "unit");
    std::int64_t update_product(std::int64_t pid, std::string_view code, std::string_view name,
                                const Decimal& price, const ProductTaxFields& tax, std::string_view sale_unit,
                                std::optional<std::int64_t> stock = std::nullopt,
                                std::optional<bool> track_stock = std::nullopt);
    // Trimmed code, ASCII case ignored (indexed); empty finds nothing.
    std::optional<Row> product_by_code(std::string_view code);
    // Detaches the product's sale lines, drops its queue entries, deletes it and queues the
    // cloud deletion. Returns its trimmed cloud id ("" when it had none).
    std::string delete_product(std::int64_t pid);
    // pending_product_delete rows (id, cloud_product_id, created_at) by id.
    Rows pending_product_deletes();
    void finish_product_delete(std::int64_t pending_id);
    // One row per pending change whose product exists, by entry id: pending_id, product_id,
    // cloud_product_id, every product column, and pending_created_at.
    Rows pending_product_syncs();
    // Removes the entry only when neither the entry nor the product's sent fields changed
    // since `as_read` (a row of pending_product_syncs) was read; a change made during the
    // run stays queued. Returns true when the entry was removed.
    bool finish_product_sync(std::int64_t pending_id, const Row& as_read);
    // cloud_product_id of every pending change entry.
    std::set<std::string> pending_product_sync_ids();
    // Adds the quantity (> 0) and switches tracking on; returns the new stock.
    std::int64_t restock_product(std::int64_t pid, std::int64_t quantity);
    void set_remote_stock(std::int64_t pid, std::int64_t stock, bool track_stock);
    void set_product_stock_mode(std::int64_t pid, std::int64_t stock, bool track_stock);
    // Returns the new pending_restock entry's id.
    std::int64_t queue_restock(std::int64_t product_id, std::string_view cloud_product_id,
                               std::int64_t quantity, std::string_view note = "");
    // pending_restock rows by id.
    Rows pending_restocks();
    void delete_pending_restock(std::int64_t pending_id);

    // ---- product search and partial reads (indexed; none reads the whole table) ----
    // Searches compare Unicode lower case (lower_text) and need the key already lower-cased.
    // Up to `limit` products whose lower-case name contains `needle` (not empty). Which
    // ones, when more match, is not defined: the counter only asks for "none, one or more".
    Rows products_with_name(std::string_view needle, std::size_t limit);
    // Up to `limit` products in (name, id) order, after `after` when given, whose lower-case
    // listing text (code empty when none) contains `key`; an empty key lists every product.
    Rows product_listing(std::string_view key, const std::optional<ListingCursor>& after, std::size_t limit,
                         ListingText text = ListingText::CodeName);
    // Every product product_listing would list for `key`, counted without building rows;
    // tracked_stocks only when `stocks`. An empty key is counted in SQL alone.
    ListingTally listing_tally(std::string_view key, ListingText text, bool stocks);
    // The products with these ids (absent ones left out), in (name, id) order; one query.
    Rows products_by_ids(const std::vector<std::int64_t>& ids);
    // Stock and tracking of these ids (absent ones left out), by id; one query.
    std::vector<ProductStock> product_stocks(const std::vector<std::int64_t>& ids);
    std::int64_t product_count();
    // False only when this SQLite lacks FTS5: the searches then read the table.
    bool has_search_index() const { return search_index_; }

    // ---- sales ----
    // Stores the sale, its lines and the stock decrement in one transaction; returns its id.
    // The stock check counts the total quantity of a product over all lines of the sale.
    std::int64_t save_sale(const Cart& items, const Decimal& discount, std::string_view payment,
                           std::string_view fiscal_status = "LOCAL", std::string_view access_key = "",
                           std::string_view protocol = "", std::string_view raw_response = "",
                           std::optional<Decimal> paid_amount = std::nullopt,
                           std::optional<Decimal> change_amount = std::nullopt,
                           std::string_view operator_name = "", const SaleNfceAnswer& nfce = {},
                           std::string_view buyer_document = "", std::string_view buyer_name = "");
    // The same paid in parts, as handed over (evaluate_split: complete, change from cash
    // only). `payment` becomes payment_label, paid/change come from the parts; the sale
    // joins the open cash session for its cash part. A sale of total zero has no parts to
    // give: it goes through the overload above.
    std::int64_t save_sale(const Cart& items, const Decimal& discount, const std::vector<PaymentPart>& handed,
                           const SaleDetails& details = {});
    // The sale's payments by position; an older sale without any reads as one payment of
    // its `payment` for its total (handed: its paid amount). Empty for an unknown sale.
    std::vector<SalePayment> sale_payments(std::int64_t sale_id);
    // Delivers a "Pronto" order in one transaction: the sale of its lines and total, paid by
    // its deposits (prepaid) and `balance` (as handed, covering the balance exactly, change
    // from cash only), stock taken as any sale, the order "Entregue" with its event, and the
    // order and the sale linked (orders.sale_id, sales.order_id). Returns the sale id.
    std::int64_t deliver_order(std::int64_t order_id, const std::vector<PaymentPart>& balance,
                               std::string_view operator_name, const SaleDetails& details = {});
    // Newest 500 sales, highest id first, every column.
    Rows sales();
    // Lines of one sale by line id, every column.
    Rows sale_items(std::int64_t sale_id);
    // Among the rows of sales() (same order), every sale the history filter keeps, plus
    // the few whose stamp or text SQL cannot judge (an unusual stamp, non-ASCII search
    // text), for the caller's exact rule. Each row adds `counts`: 1 when the sale counts
    // in the figures (sale_counts_condition).
    Rows recent_sales_matching(const SalesFilter& filter);
    // Among the rows of sales(), those written on `day` ("YYYY-MM-DD") that count: the ones
    // stamped "YYYY-MM-DDTHH:MM:SS" with a "123.45" total summed in SQL, the others returned.
    DaySalesSums day_sales_sums(std::string_view day);
    // The `n` newest sales, every column.
    Rows newest_sales(std::size_t n);
    ProductFigures product_figures();
    // Tracked products with 5 or fewer (absent stock counts as 0), counted on its index.
    std::int64_t products_needing_attention();
    std::optional<Row> sale_by_id(std::int64_t sale_id);

    // ---- cancellations and returns ----
    // Marks the sale cancelled (who, when, why), puts the tracked stock of what was not yet
    // returned back once, and records the cash refund as the caller chose. A second call, a
    // missing reason, or an authorised NFC-e without its cancellation protocol is refused.
    RefundOutcome cancel_sale(std::int64_t sale_id, const SaleCancellation& cancellation);
    // Returns whole lines or part quantities: stock back for tracked products, the refund
    // recorded per line and added to the sale's refunded_amount, a cash movement as chosen.
    // More than sold (counting earlier returns) and cancelled sales are refused.
    RefundOutcome return_items(std::int64_t sale_id, const SaleReturn& request);
    // The sale's returned lines, oldest first, with the line's name.
    Rows sale_returns(std::int64_t sale_id);

    // Cancellations and returns in the cloud exchange. Rows keyed as the service's columns.
    // Local cancellations: {id (the sale's cloud id), reason, cancelled_by, cancelled_at, protocol}.
    std::vector<nlohmann::ordered_json> cloud_cancellation_rows();
    // Every local return as a sale_returns row: id, sale_id, sale_item_id (cloud ids),
    // quantity, amount, reason, operator_name, created_at.
    std::vector<nlohmann::ordered_json> cloud_sale_return_rows();
    // Up to `limit` of those not yet sent whose sale the cloud holds paid or cancelled (so the
    // cloud settles their stock at once), oldest first; then marked sent by cloud id.
    std::vector<nlohmann::ordered_json> cloud_sale_return_rows_to_send(std::size_t limit);
    void set_sale_returns_cloud_sent(const std::vector<std::string>& cloud_ids);
    // Takes over from a downloaded sale row its operator (when none is known here) and its
    // cancellation (status "cancelled"), without touching stock or cash: both were settled
    // where it was cancelled, and stock comes down with the products. True when it changed something.
    bool merge_cloud_sale_changes(const nlohmann::json& sale_row);
    // A return made on another computer, recorded once (by its cloud id) with the sale's
    // refunded amount; no stock or cash here. Skipped when its sale or line is not local.
    bool upsert_cloud_sale_return(const nlohmann::json& row);

    // Set when a restored copy replaced the store: the next synchronisation makes one
    // complete pass instead of an incremental one, then clears it.
    bool full_sync_pending();
    void set_full_sync_pending(bool pending);
    // A named value of this computer's store (local_flags); nullopt removes it.
    std::optional<std::string> local_flag(std::string_view name);
    void set_local_flag(std::string_view name, const std::optional<std::string>& value);

    // ---- customers (db_customers.cpp) ----
    // Checks the fields (name required, a document valid by its check digits and not held by
    // another customer, a plausible e-mail) and stores them; queued for the cloud. StoreError
    // carries the Portuguese message. Returns the id.
    std::int64_t add_customer(const CustomerFields& fields);
    void update_customer(std::int64_t id, const CustomerFields& fields);
    // Removes the customer and queues the cloud deletion (sales keep the buyer they name).
    void delete_customer(std::int64_t id);
    std::optional<Row> customer_by_id(std::int64_t id);
    // By the stored document (any typed form is cleaned first); nothing for an empty one.
    std::optional<Row> customer_by_document(std::string_view document);
    // Up to `limit` customers in (name, id) order whose name, document or phone holds `key`
    // (case ignored; a document or phone typed with punctuation matches too); an empty key
    // lists the first ones. Indexed: a key of three characters or more reads the index.
    Rows customers_matching(std::string_view key, std::size_t limit);
    // The same answer by walking every customer in name order (no index), for comparison.
    Rows customers_matching_by_walk(std::string_view key, std::size_t limit);
    std::int64_t customer_count();
    // Every customer in (name, id) order, for the export.
    Rows customers();

    // ---- quotes ----
    // Returns the new quote id; lines are stored as JSON in items_json.
    std::int64_t create_quote(std::string_view customer_name, std::string_view customer_contact,
                              const Cart& items, const Decimal& discount = Decimal(0),
                              std::string_view notes = "");
    // Newest 500 quotes, highest id first.
    Rows quotes();
    std::optional<Row> quote(std::int64_t quote_id);
    void cancel_quote(std::int64_t quote_id);

    // ---- production orders ----
    // A new order "Aguardando arte", numbered "<computer tag>-<id>", with its first history entry.
    std::int64_t create_order(const OrderToStore& order);
    // The same with its deposit (as applied) in one transaction: a deposit refused leaves no order.
    std::int64_t create_order(const OrderToStore& order, const std::vector<PaymentPart>& deposit);
    std::optional<Row> order(std::int64_t order_id);
    Rows order_payments(std::int64_t order_id);
    Rows order_events(std::int64_t order_id);
    // Records deposit parts (as applied: cash net of change); cash enters the open session,
    // refused without one. The deposits together never pass the total. Returns what is paid.
    Decimal add_order_deposit(std::int64_t order_id, const std::vector<PaymentPart>& applied,
                              std::string_view operator_name);
    // A production move by the order rules, with its history entry.
    void move_order_status(std::int64_t order_id, orders::Status to, std::string_view operator_name,
                           std::string_view note = "");
    // Cancels an order not yet delivered and refunds what was paid by the refund rule; cash
    // leaves the open session (refused without one) unless handed back outside the register.
    OrderCancelOutcome cancel_order(std::int64_t order_id, std::string_view operator_name, std::string_view reason,
                                    CashRefund cash);
    // Orders by due date, then id.
    Rows orders_list(const OrderFilter& filter);
    OrderFigures order_figures();
    // This computer's two-character tag in order numbers, made once.
    std::string terminal_tag();

    // ---- cash register ----
    std::optional<Row> current_cash_session();
    std::int64_t open_cash_session(const Decimal& opening_amount);
    Rows cash_movements(std::int64_t session_id);
    // kind "entrada" or "saida"; amount > 0; reason not empty (cut to 300 characters).
    void add_cash_movement(std::string_view kind, const Decimal& amount, std::string_view reason);
    CashSummary cash_summary(std::int64_t session_id);
    // The cash sales of that local day (YYYY-MM-DD) that no register counted: made here
    // while none was open. Cancelled sales are out; returns lower the amount.
    CashOutsideSessions cash_outside_sessions(std::string_view day);
    CashSummary close_cash_session(const Decimal& counted_amount, std::string_view note = "");
    // The 30 newest sessions, open or closed, highest id first.
    Rows recent_cash_sessions();

    // ---- files ----
    // Writes the sales export (one row per line, the operator last); returns the data rows written.
    std::int64_t export_sales_csv(const std::filesystem::path& destination);
    // A consistent copy of the whole database at `destination` (online backup API).
    void backup_to(const std::filesystem::path& destination);

    // ---- cloud mirror (run on the synchronisation run's own DB) ----
    std::optional<Row> product_by_cloud_id(std::string_view cloud_id);
    // After ensure_cloud_ids: every product as {column: value}, by id.
    std::vector<nlohmann::ordered_json> cloud_product_rows();
    // After ensure_cloud_ids: every sale as {column: value}, by id.
    std::vector<nlohmann::ordered_json> cloud_sales_rows();
    // After ensure_cloud_ids: every line whose sale exists, all columns plus sale_cloud_id and
    // product_cloud_id (null when the line has no product or it is gone), by line id.
    std::vector<nlohmann::ordered_json> cloud_sale_item_rows();
    // What a merge did. `id` is the local row merged (nothing when the row was skipped);
    // `changed` says it wrote; `skipped` holds why a row was left out (empty otherwise).
    struct CloudMerge {
        std::optional<std::int64_t> id;
        bool changed = false;
        bool inserted = false;
        std::string skipped;
    };
    // Merges one downloaded product row (keys id, code, name, price, sale_unit, stock, track_stock).
    // A row without id is left out before any other value is read; one whose stock is not a
    // whole number is left out with a reason. The product counts as held by the cloud.
    CloudMerge upsert_cloud_product(const nlohmann::json& row);
    CloudMerge upsert_cloud_product(const nlohmann::ordered_json& row);
    std::optional<Row> sale_by_cloud_id(std::string_view cloud_id);
    // Merges one downloaded sale; returns the local sale id, or nothing when the row has no id.
    // A local sale with a change still on its way up (cloud_dirty) keeps its amounts.
    std::optional<std::int64_t> upsert_cloud_sale(const nlohmann::json& row, CloudMerge* merge = nullptr);
    std::optional<std::int64_t> upsert_cloud_sale(const nlohmann::ordered_json& row, CloudMerge* merge = nullptr);
    // Adds one downloaded sale line once; skipped when its sale is not local.
    void upsert_cloud_sale_item(const nlohmann::json& row);
    void upsert_cloud_sale_item(const nlohmann::ordered_json& row);

    // ---- incremental exchange: acknowledgements and cursors ----
    // A number kept per account (the cloud's user id): row_version cursors of the downloads
    // and whether the complete pass was made. 0 when never set.
    std::int64_t cloud_cursor(std::string_view user_id, std::string_view name);
    void set_cloud_cursor(std::string_view user_id, std::string_view name, std::int64_t value);
    // Runs `work` (merges, cursors) in one transaction: all of it is kept or none. The
    // operations above that commit by themselves become part of it.
    void in_one_transaction(const std::function<void()>& work);
    // Products the cloud is not known to hold (cloud_acked = 0), as cloud_product_rows.
    std::vector<nlohmann::ordered_json> cloud_unacked_product_rows();
    void set_product_cloud_acked(std::string_view cloud_id, bool acked);
    void set_product_cloud_acked(const std::vector<std::string>& cloud_ids, bool acked);  // one transaction
    // After a complete read of the cloud's product ids: acknowledged exactly those held there.
    void set_products_cloud_acked(const std::set<std::string>& cloud_ids);
    // Up to `limit` sales after local id `after_id`, by id, as cloud_sales_rows; only those
    // whose state in the cloud is not settled (cloud_dirty = 1) when `dirty_only`.
    std::vector<nlohmann::ordered_json> cloud_sales_rows_page(bool dirty_only, std::int64_t after_id,
                                                              std::size_t limit);
    // The lines of one local sale, as cloud_sale_item_rows.
    std::vector<nlohmann::ordered_json> cloud_sale_item_rows_of(std::int64_t sale_id);
    // Records what the cloud acknowledged for a sale: its state ("pending"/"paid"/"cancelled";
    // empty: not there) and amounts key; `settled` clears cloud_dirty unless the sale's paid
    // and change amounts, payment status or cancellation changed since `listed` was read, and
    // otherwise it is set, so the next run looks at the sale again. Anything that changes a sale here must
    // set cloud_dirty = 1 as well.
    void set_sale_cloud_state(const nlohmann::ordered_json& listed, std::string_view state,
                              std::string_view amounts_key, bool settled);
    struct SaleCloudState {
        const nlohmann::ordered_json* listed;
        std::string state;
        std::string amounts_key;
        bool settled;
    };
    // The same for many sales, in one transaction.
    void set_sales_cloud_state(const std::vector<SaleCloudState>& sales);
    // "paid|change" rounded to two places: what the cloud holds of a sale's amounts.
    static std::string cloud_amounts_key(std::string_view paid, std::string_view change);

    // Customers in the cloud exchange. Local changes not yet sent (cloud_dirty), after local id
    // `after_id`, by id, up to `limit`.
    Rows cloud_dirty_customers(std::int64_t after_id, std::size_t limit);
    // Clears cloud_dirty when the customer did not change since `as_read` was read.
    void finish_customer_sync(const Row& as_read);
    // pending_customer_delete rows (id, cloud_id, created_at) by id.
    Rows pending_customer_deletes();
    void finish_customer_delete(std::int64_t pending_id);
    // Merges one downloaded customer (keys id, name, document, phone, email, address, notes);
    // a customer changed here and not yet sent keeps its fields.
    CloudMerge upsert_cloud_customer(const nlohmann::json& row);
    // A deletion made on another computer: removes the customer unless changed here since.
    bool remove_cloud_customer(std::string_view cloud_id);
    // After a complete read of the cloud's customer ids: every customer the cloud does not
    // hold is sent again.
    void set_customers_cloud_held(const std::set<std::string>& cloud_ids);

    // ---- production orders in the cloud exchange (db_orders.cpp, where the merge rule is) ----
    // Orders changed here and not yet sent, after local id `after_id`, by id, up to `limit`,
    // with customer_cloud_id (null while the cloud does not hold the order's customer).
    Rows cloud_dirty_orders(std::int64_t after_id, std::size_t limit);
    // The cloud holds the order; cloud_dirty is cleared unless it changed since `as_read`.
    void finish_order_sync(const Row& as_read);
    // Rows of `table` ("order_payments" or "order_events") not yet sent whose order the cloud
    // holds, with order_cloud_id, after local id `after_id`, by id, up to `limit`.
    Rows cloud_unsent_order_rows(std::string_view table, std::int64_t after_id, std::size_t limit);
    void set_order_rows_cloud_sent(std::string_view table, const std::vector<std::int64_t>& ids);
    // After a complete read of the cloud's order ids: every order the cloud does not hold is
    // sent again, with its payments and events.
    void set_orders_cloud_held(const std::set<std::string>& cloud_ids);
    struct OrderMerge : CloudMerge {
        bool resend = false;  // the cloud's copy differs from the joined one
    };
    // Merges one downloaded order with its payments and events.
    OrderMerge merge_cloud_order(const nlohmann::json& row, const std::vector<nlohmann::json>& payments,
                                 const std::vector<nlohmann::json>& events);

private:
    void open_steps();
    void schema();
    void ensure_cloud_columns();
    // Products' tax classification and the NFC-e answer on sales, added in place.
    void ensure_tax_columns();
    void ensure_search_index();
    // ALTER TABLE ... ADD COLUMN when table_columns lacks it (fixed names only).
    void add_missing_column(const char* table, const char* column, const char* definition);
    void ensure_sale_change_schema();
    // The quantity of one line returned so far, exactly.
    Decimal returned_of_line(std::int64_t sale_item_id);
    // The reports' per-day summary: its tables and the triggers that mark changed sales.
    void ensure_report_summary_schema();
    void ensure_order_schema();
    void ensure_sale_payment_schema();
    // The sale row, lines and stock of save_sale inside the caller's transaction.
    std::int64_t insert_sale(const Cart& items, const Decimal& discount, std::string_view payment,
                             const Decimal& paid, const Decimal& change, bool cash_in_session,
                             const SaleDetails& details, std::optional<Decimal> agreed_subtotal = std::nullopt);
    void insert_sale_payments(std::int64_t sale_id, const std::vector<SalePayment>& parts);
    // Splits a refund over the sale's payments by refund_plan and records it on them.
    std::vector<PaymentPart> refund_parts(const Row& sale, const Decimal& amount);
    void record_order_status(std::int64_t order_id, orders::Status from, orders::Status to,
                             std::string_view operator_name, std::string_view note);
    // The customers' table, its search index and pending deletions.
    void ensure_customer_schema();
    // `amount` is the refund's cash part.
    std::optional<std::int64_t> refund_movement(CashRefund cash, const Row& sale, const Decimal& amount,
                                                const std::string& reason);
    void queue_product_sync(std::int64_t pid, std::string_view cloud_id);
    void require_open() const;

    std::filesystem::path path_;
    Clock clock_;
    sql::Connection conn_;
    bool search_index_ = false;
};

}  // namespace nimbra
