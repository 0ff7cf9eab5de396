// The store: customers, their search index and their side of the cloud exchange.
//
// The index is an FTS5 table with the trigram tokenizer, one row per customer kept by
// triggers: "name document phone phone-digits". A key of three characters or more reads it;
// a shorter key walks the customers in name order (a short key is common, so the first
// screen fills after a few rows). Every candidate is checked again with customer_matches,
// so both paths give the same customers; customers whose text SQLite folds differently from
// lower_text are listed in customer_search_odd and are candidates of every search.
//
// Cloud exchange: a local change sets cloud_dirty and counts change_count; the run sends
// dirty customers and clears the flag only when change_count did not move meanwhile.
#include "app/store/db.h"

#include <set>

#include "app/core/fiscal_ids.h"
#include "app/core/text_case.h"
#include "app/store/statements.h"
#include "app/store/uuid.h"

namespace nimbra {

using namespace store_detail;

namespace {

// cloud_id is unique only among non-null ids, a new row is dirty by default, and
// pending_customer_delete holds one entry per cloud id.
constexpr const char* kCustomerTables = R"sql(
CREATE TABLE IF NOT EXISTS customers (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    cloud_id TEXT,
    name TEXT NOT NULL,
    document TEXT NOT NULL DEFAULT '',
    phone TEXT NOT NULL DEFAULT '',
    email TEXT NOT NULL DEFAULT '',
    address TEXT NOT NULL DEFAULT '',
    notes TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    cloud_dirty INTEGER NOT NULL DEFAULT 1,
    change_count INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_customers_cloud_id ON customers(cloud_id) WHERE cloud_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_customers_name ON customers(name, id);
CREATE INDEX IF NOT EXISTS idx_customers_document ON customers(document) WHERE document <> '';
CREATE INDEX IF NOT EXISTS idx_customers_cloud_dirty ON customers(id) WHERE cloud_dirty = 1;
CREATE TABLE IF NOT EXISTS pending_customer_delete (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    cloud_id TEXT NOT NULL UNIQUE,
    created_at TEXT NOT NULL
);
)sql";

// Field limits, in characters.
constexpr std::size_t kNameChars = 200;
// Phone, address and notes are cut to these limits, while a name or email that is too long is
// refused.
constexpr std::size_t kPhoneChars = 40;
constexpr std::size_t kEmailChars = 200;
constexpr std::size_t kAddressChars = 400;
constexpr std::size_t kNotesChars = 2000;

// Strips spaces, parentheses, dashes, dots and plus signs, so "(11) 9876-5432" becomes
// "1198765432".
std::string phone_digits_sql(const std::string& row) {
    return "replace(replace(replace(replace(replace(replace(" + row +
           ".phone, ' ', ''), '(', ''), ')', ''), '-', ''), '.', ''), '+', '')";
}

// The indexed text of a customers row (`row` is a table name, "new" or "old").
std::string search_text_of(const std::string& row) {
    // The four parts are joined by single spaces, so the phone can be found both as typed and as
    // bare digits.
    return row + ".name || ' ' || " + row + ".document || ' ' || " + row + ".phone || ' ' || " + phone_digits_sql(row);
}

std::string is_odd(const std::string& row) {
    // A row whose text matches this GLOB pattern is also put in customer_search_odd, which every
    // indexed search takes as candidates.
    return "(" + search_text_of(row) + ") GLOB '*" + search_odd_characters() + "*'";
}

std::string index_row(const std::string& row) {
    // Each row gets its index text and, when its text matches the odd pattern, an entry in
    // customer_search_odd.
    return "INSERT INTO customer_search (rowid, text) VALUES (" + row + ".id, " + search_text_of(row) +
           "); INSERT INTO customer_search_odd (id) SELECT " + row + ".id WHERE " + is_odd(row) + ";";
}

std::string unindex_row(const std::string& row) {
    // Removes a row from both tables: by rowid in the index and by id in the odd list.
    return "DELETE FROM customer_search WHERE rowid = " + row + ".id; DELETE FROM customer_search_odd WHERE id = " +
           row + ".id;";
}

std::string search_table_script() {
    // customer_search is created without IF NOT EXISTS, so this script may run only when that
    // table is absent; the odd list is emptied before it is refilled because it may already exist.
    return "CREATE VIRTUAL TABLE customer_search USING fts5(text, tokenize = 'trigram case_sensitive 0');"
           "CREATE TABLE IF NOT EXISTS customer_search_odd (id INTEGER PRIMARY KEY);"
           "DELETE FROM customer_search_odd;"
           "INSERT INTO customer_search (rowid, text) SELECT id, " +
           search_text_of("customers") + " FROM customers;" +
           "INSERT INTO customer_search_odd (id) SELECT id FROM customers WHERE " + is_odd("customers") + ";";
}

std::string search_trigger_script() {
    // The update trigger fires only on id, name, document and phone, the columns the index text
    // uses; it drops the old entries before adding the new ones.
    return "CREATE TRIGGER IF NOT EXISTS customer_search_insert AFTER INSERT ON customers BEGIN " + index_row("new") +
           " END; CREATE TRIGGER IF NOT EXISTS customer_search_delete AFTER DELETE ON customers BEGIN " +
           unindex_row("old") +
           " END; CREATE TRIGGER IF NOT EXISTS customer_search_update AFTER UPDATE OF id, name, document, phone ON "
           "customers BEGIN " +
           unindex_row("old") + index_row("new") + " END;";
}

std::string digits_of(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

bool has_letter(std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Any byte of 0x80 or above counts as a letter, so accented UTF-8 text is never taken as
        // digits.
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0x80) return true;
    }
    return false;
}

// A search key in the three forms a customer is compared with.
struct CustomerKey {
    std::string lowered;   // lower_text of the trimmed key: name and phone as typed
    std::string document;  // punctuation stripped, upper case: the stored document
    std::string digits;    // a key without letters, digits only: the phone's digits

    explicit CustomerKey(std::string_view typed)
        : lowered(lower_text(trim(typed))), document(fiscal::strip_document(trim(typed))) {
        // Only a key with no letters gets digits: "(11) 98" gives "1198", while "ana 12" gives
        // none.
        if (!has_letter(lowered)) digits = digits_of(lowered);
    }

    bool matches(const Row& customer) const {
        // An empty key matches every customer.
        if (lowered.empty()) return true;
        if (lower_text(customer.text("name")).find(lowered) != std::string::npos) return true;
        const std::string phone = customer.text("phone");
        if (lower_text(phone).find(lowered) != std::string::npos) return true;
        // The document piece is compared with the stored, stripped document without case folding.
        if (!document.empty() && customer.text("document").find(document) != std::string::npos) return true;
        return !digits.empty() && digits_of(phone).find(digits) != std::string::npos;
    }

    // The pieces the index looks for; empty when one is too short for a trigram.
    std::vector<std::string> index_pieces() const {
        std::vector<std::string> pieces;
        for (const std::string& piece : {lowered, lower_text(document), digits}) {
            if (piece.empty()) continue;
            // A single non-empty piece under three characters empties the whole list and sends the
            // search to the walk: "12" gives no pieces, while "ana" gives one.
            if (count_chars(piece) < 3) return {};
            pieces.push_back(piece);
        }
        return pieces;
    }
};

struct CleanCustomer {
    std::string name, document, phone, email, address, notes;
};

// Throws on a blank or too-long name, on a document that parse_document refuses, or on a bad
// email; the other fields are trimmed and cut without a message.
CleanCustomer clean_fields(const CustomerFields& fields) {
    CleanCustomer out;
    out.name = trim(fields.name);
    if (out.name.empty()) throw StoreError("Informe o nome do cliente.");
    if (count_chars(out.name) > kNameChars)
        throw StoreError("O nome do cliente pode ter no máximo " + std::to_string(kNameChars) + " caracteres.");
    const std::string typed_document = trim(fields.document);
    if (!typed_document.empty()) {
        std::string error;
        const auto document = fiscal::parse_document(typed_document, &error);
        if (!document) throw StoreError(error);
        // Only the document's digits are kept.
        out.document = document->digits;
    }
    out.phone = cut_chars(trim(fields.phone), kPhoneChars);
    out.email = trim(fields.email);
    if (!out.email.empty()) {
        const std::size_t at = out.email.find('@');
        // An email needs an @ that is neither its first nor its last character, and it may contain
        // no space or tab.
        if (at == 0 || at == std::string::npos || at + 1 >= out.email.size() ||
            out.email.find_first_of(" \t") != std::string::npos)
            throw StoreError("E-mail inválido: \"" + out.email + "\".");
        if (count_chars(out.email) > kEmailChars) throw StoreError("E-mail longo demais.");
    }
    out.address = cut_chars(trim(fields.address), kAddressChars);
    out.notes = cut_chars(trim(fields.notes), kNotesChars);
    return out;
}

void refuse_held_document(sql::Connection& c, const std::string& document, std::int64_t except_id) {
    // With except_id 0 the check covers every customer, since AUTOINCREMENT rowids start at 1.
    if (document.empty()) return;
    const auto holder =
        query_one(c, "SELECT name FROM customers WHERE document = ? AND id <> ? LIMIT 1", document, except_id);
    if (holder) {
        throw StoreError("Já existe um cliente com este " + fiscal::document_label(document) + ": " +
                         holder->text("name") + ".");
    }
}

}  // namespace

void DB::ensure_customer_schema() {
    {
        sql::Transaction tx(conn_);
        // The tables and the two sales columns are added in one transaction.
        conn_.exec(kCustomerTables);
        // The buyer named on a sale ("CPF/CNPJ na nota"): the document in stored form and the name.
        add_missing_column("sales", "buyer_document", "TEXT NOT NULL DEFAULT ''");
        add_missing_column("sales", "buyer_name", "TEXT NOT NULL DEFAULT ''");
        tx.commit();
    }
    if (!search_index_) return;  // an SQLite without FTS5: the search walks the table
    // The presence check runs before the transaction and decides whether the index is built from
    // the existing rows; the triggers are created on every run, and IF NOT EXISTS keeps them
    // single.
    const bool present =
        scalar(conn_, "SELECT count(*) FROM sqlite_master WHERE name = 'customer_search'")->integer() != 0;
    sql::Transaction tx(conn_);
    if (!present) conn_.exec(search_table_script());
    conn_.exec(search_trigger_script());
    tx.commit();
}

std::int64_t DB::add_customer(const CustomerFields& fields) {
    require_open();
    const CleanCustomer c = clean_fields(fields);
    sql::Transaction tx(conn_);
    // The document check and the insert share one transaction, so a refused document writes
    // nothing.
    refuse_held_document(conn_, c.document, 0);
    const std::string now = now_text();
    // A new customer gets a fresh cloud_id and starts dirty with change_count 1.
    execute(conn_,
            "INSERT INTO customers (cloud_id, name, document, phone, email, address, notes, created_at, updated_at, "
            "cloud_dirty, change_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 1)",
            new_uuid4(), c.name, c.document, c.phone, c.email, c.address, c.notes, now, now);
    const std::int64_t id = conn_.last_insert_rowid();
    tx.commit();
    return id;
}

void DB::update_customer(std::int64_t id, const CustomerFields& fields) {
    require_open();
    const CleanCustomer c = clean_fields(fields);
    sql::Transaction tx(conn_);
    if (!query_one(conn_, "SELECT id FROM customers WHERE id = ?", id)) throw StoreError("Cliente não encontrado.");
    refuse_held_document(conn_, c.document, id);
    // change_count goes up with every edit, so a finish_customer_sync that read the older count
    // leaves cloud_dirty set.
    execute(conn_,
            "UPDATE customers SET name = ?, document = ?, phone = ?, email = ?, address = ?, notes = ?, "
            "updated_at = ?, cloud_dirty = 1, change_count = change_count + 1 WHERE id = ?",
            c.name, c.document, c.phone, c.email, c.address, c.notes, now_text(), id);
    tx.commit();
}

void DB::delete_customer(std::int64_t id) {
    require_open();
    sql::Transaction tx(conn_);
    const auto current = query_one(conn_, "SELECT cloud_id FROM customers WHERE id = ?", id);
    if (!current) throw StoreError("Cliente não encontrado.");
    // A customer with no cloud_id is removed without a pending entry; when the search index
    // exists, the delete trigger also removes the customer from it.
    const std::string cloud_id = trim(current->text("cloud_id"));
    execute(conn_, "DELETE FROM customers WHERE id = ?", id);
    if (!cloud_id.empty()) {
        // ON CONFLICT keeps one pending entry per cloud id.
        execute(conn_,
                "INSERT INTO pending_customer_delete (cloud_id, created_at) VALUES (?, ?) "
                "ON CONFLICT(cloud_id) DO NOTHING",
                cloud_id, now_text());
    }
    tx.commit();
}

std::optional<Row> DB::customer_by_id(std::int64_t id) {
    require_open();
    return query_one(conn_, "SELECT * FROM customers WHERE id = ?", id);
}

std::optional<Row> DB::customer_by_document(std::string_view document) {
    require_open();
    const std::string stored = fiscal::strip_document(trim(document));
    // The key is stripped the same way stored documents are, and a key with nothing left does no
    // lookup; if several customers hold the document, the lowest id wins.
    if (stored.empty()) return std::nullopt;
    return query_one(conn_, "SELECT * FROM customers WHERE document = ? ORDER BY id LIMIT 1", stored);
}

std::int64_t DB::customer_count() {
    require_open();
    return scalar(conn_, "SELECT count(*) FROM customers")->integer();
}

Rows DB::customers() {
    require_open();
    return query(conn_, "SELECT * FROM customers ORDER BY name, id");
}

Rows DB::customers_matching_by_walk(std::string_view key, std::size_t limit) {
    require_open();
    const CustomerKey k(key);
    Rows found;
    // A limit of 0 returns before the statement is stepped.
    if (limit == 0) return found;
    sql::Statement& s = conn_.cached("SELECT * FROM customers ORDER BY name, id");
    // The guard resets the cached statement on return, so the next call starts again at the first
    // row.
    ResetGuard guard{s};
    // Rows come in name order and stepping stops at the limit, so a short key stops after the
    // first screenful of matches.
    while (found.size() < limit && s.step()) {
        Row customer = s.row();
        if (k.matches(customer)) found.push_back(std::move(customer));
    }
    return found;
}

Rows DB::customers_matching(std::string_view key, std::size_t limit) {
    require_open();
    const CustomerKey k(key);
    // An empty key lists the first limit customers by name.
    if (k.lowered.empty()) {
        return query(conn_, "SELECT * FROM customers ORDER BY name, id LIMIT ?", static_cast<std::int64_t>(limit));
    }
    const std::vector<std::string> pieces = k.index_pieces();
    // Without FTS5, or without usable pieces, the search walks the table instead.
    if (!search_index_ || pieces.empty()) return customers_matching_by_walk(key, limit);
    std::string match;
    // Pieces are deduplicated and joined with OR as FTS phrases; for the key "ana" the match holds
    // a phrase for "ana", plus one for any document piece.
    for (const std::string& piece : std::set<std::string>(pieces.begin(), pieces.end()))
        match += (match.empty() ? "" : " OR ") + fts_phrase("text", piece);
    Rows found;
    if (limit == 0) return found;
    sql::Statement& s = conn_.cached(
        "SELECT * FROM customers WHERE id IN (SELECT rowid FROM customer_search WHERE customer_search MATCH ?1 "
        "UNION SELECT id FROM customer_search_odd) ORDER BY name, id");
    ResetGuard guard{s};
    s.bind(1, match);
    while (found.size() < limit && s.step()) {
        Row customer = s.row();
        if (k.matches(customer)) found.push_back(std::move(customer));
    }
    return found;
}

// ======================================================================== cloud exchange

Rows DB::cloud_dirty_customers(std::int64_t after_id, std::size_t limit) {
    require_open();
    // Paging by id: pass the last id of the previous page as after_id.
    return query(conn_, "SELECT * FROM customers WHERE cloud_dirty = 1 AND id > ? ORDER BY id LIMIT ?", after_id,
                 static_cast<std::int64_t>(limit));
}

void DB::finish_customer_sync(const Row& as_read) {
    require_open();
    // Clears the flag only if change_count still equals the value read: read at 3 and edited to 4,
    // the customer stays dirty for the next run.
    execute(conn_, "UPDATE customers SET cloud_dirty = 0 WHERE id = ? AND change_count = ?", as_read.integer("id"),
            as_read.integer("change_count"));
}

Rows DB::pending_customer_deletes() {
    require_open();
    return query(conn_, "SELECT * FROM pending_customer_delete ORDER BY id");
}

void DB::finish_customer_delete(std::int64_t pending_id) {
    require_open();
    // Removes the pending entry by its own id.
    execute(conn_, "DELETE FROM pending_customer_delete WHERE id = ?", pending_id);
}

DB::CloudMerge DB::upsert_cloud_customer(const nlohmann::json& row) {
    require_open();
    CloudMerge merge;
    // Unlike a local add, a missing id or name is reported in skipped rather than thrown, and a
    // long name is cut rather than refused.
    const std::string cloud_id = trim(json_field_text(row, "id"));
    if (cloud_id.empty()) {
        merge.skipped = "cliente sem id";
        return merge;
    }
    const std::string name = cut_chars(trim(json_field_text(row, "name")), kNameChars);
    if (name.empty()) {
        merge.skipped = "cliente " + cloud_id + " sem nome";
        return merge;
    }
    // The document as the other computer stored it; the cloud checks its form.
    const std::string document = cut_chars(fiscal::strip_document(json_field_text(row, "document")), 14);
    const std::string phone = cut_chars(trim(json_field_text(row, "phone")), kPhoneChars);
    const std::string email = cut_chars(trim(json_field_text(row, "email")), kEmailChars);
    const std::string address = cut_chars(trim(json_field_text(row, "address")), kAddressChars);
    const std::string notes = cut_chars(trim(json_field_text(row, "notes")), kNotesChars);

    sql::Transaction tx(conn_);
    if (auto known = query_one(conn_, "SELECT * FROM customers WHERE cloud_id = ?", cloud_id)) {
        merge.id = known->integer("id");
        // A change made here is still on its way up: it wins.
        if (known->flag("cloud_dirty")) return merge;
        // Unchanged fields mean no write, so updated_at keeps its value.
        if (known->text("name") == name && known->text("document") == document && known->text("phone") == phone &&
            known->text("email") == email && known->text("address") == address && known->text("notes") == notes)
            return merge;
        // The update leaves cloud_dirty and change_count alone, so a downloaded change is not
        // marked for upload.
        execute(conn_,
                "UPDATE customers SET name = ?, document = ?, phone = ?, email = ?, address = ?, notes = ?, "
                "updated_at = ? WHERE id = ?",
                name, document, phone, email, address, notes, now_text(), *merge.id);
    } else {
        const std::string now = now_text();
        // A downloaded customer starts clean, with cloud_dirty 0 and change_count 0.
        execute(conn_,
                "INSERT INTO customers (cloud_id, name, document, phone, email, address, notes, created_at, "
                "updated_at, cloud_dirty, change_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0)",
                cloud_id, name, document, phone, email, address, notes, now, now);
        merge.id = conn_.last_insert_rowid();
        merge.inserted = true;
    }
    tx.commit();
    merge.changed = true;
    return merge;
}

bool DB::remove_cloud_customer(std::string_view cloud_id) {
    require_open();
    // A customer with a pending local change is kept; the result says whether a row was deleted.
    return execute(conn_, "DELETE FROM customers WHERE cloud_id = ? AND cloud_dirty = 0", trim(cloud_id)) > 0;
}

void DB::set_customers_cloud_held(const std::set<std::string>& cloud_ids) {
    require_open();
    sql::Transaction tx(conn_);
    // Every clean customer whose cloud_id is not in the set is marked dirty, so the next run sends
    // it again; dirty customers are not looked at.
    for (const Row& customer : query(conn_, "SELECT id, cloud_id FROM customers WHERE cloud_dirty = 0")) {
        if (!cloud_ids.contains(customer.text("cloud_id")))
            execute(conn_, "UPDATE customers SET cloud_dirty = 1 WHERE id = ?", customer.integer("id"));
    }
    tx.commit();
}

}  // namespace nimbra
