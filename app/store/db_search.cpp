// The store: the product search index and the partial product reads the pages refresh from.
//
// The index is an FTS5 table with the trigram tokenizer (case folded, accents kept), one
// row per product, kept by triggers so that every writer (this system, a synchronisation
// run, an older build) keeps it current. It holds two texts: the name, and "code name" as
// the catalogue filters search it. Both end with two U+0001 marks, so that every one- or
// two-character piece of the text begins some trigram: a short key is then found through
// the index's term list (a range of terms) instead of a table scan.
//
// The index only narrows: every candidate is checked again with lower_text, the rule the
// counter has always used, so a search returns exactly the rows the old full-table walk
// returned.
#include "app/store/db.h"

#include <map>
#include <set>

#include "app/core/money.h"
#include "app/core/text_case.h"
#include "app/store/statements.h"

namespace nimbra {

using namespace store_detail;

namespace {

// Characters whose SQLite case folding differs from their Unicode lower case (capital I
// with dot, some Greek, Cyrillic, Cherokee, Georgian, Glagolitic and Latin additions,
// everything beyond the first plane), as whole blocks. A product whose text holds one is
// listed in product_search_odd and is a candidate of every search.
constexpr const char* kOddCharacters =
    "[\u0130\u0370-\u03FF\u0500-\u052F\u13A0-\u13FF\u1C80-\u1CBF\u2C00-\u2C5F\uA640-\uA69F\uA720-\uA7FF"
    "\U00010000-\U0010FFFF]";

// The "code name" text of a products row (`row` is a table name, "new" or "old").
std::string listing_of(const std::string& row) { return "coalesce(" + row + ".code, '') || ' ' || " + row + ".name"; }

std::string is_odd(const std::string& row) { return listing_of(row) + " GLOB '*" + kOddCharacters + "*'"; }

std::string index_row(const std::string& row) {
    return "INSERT INTO product_search (rowid, name, listing) VALUES (" + row + ".id, " + row +
           ".name || char(1, 1), " + listing_of(row) + " || char(1, 1)); INSERT INTO product_search_odd (id) SELECT " +
           row + ".id WHERE " + is_odd(row) + ";";
}

std::string unindex_row(const std::string& row) {
    return "DELETE FROM product_search WHERE rowid = " + row + ".id; DELETE FROM product_search_odd WHERE id = " +
           row + ".id;";
}

std::string search_table_script() {
    return "CREATE VIRTUAL TABLE product_search USING fts5(name, listing, tokenize = 'trigram case_sensitive 0');"
           "CREATE VIRTUAL TABLE product_search_terms USING fts5vocab(product_search, 'instance');"
           "CREATE TABLE IF NOT EXISTS product_search_odd (id INTEGER PRIMARY KEY);"
           "DELETE FROM product_search_odd;"
           "INSERT INTO product_search (rowid, name, listing) SELECT id, name || char(1, 1), " +
           listing_of("products") + " || char(1, 1) FROM products;" +
           "INSERT INTO product_search_odd (id) SELECT id FROM products WHERE " + is_odd("products") + ";";
}

std::string search_trigger_script() {
    return "CREATE TRIGGER IF NOT EXISTS product_search_insert AFTER INSERT ON products BEGIN " + index_row("new") +
           " END; CREATE TRIGGER IF NOT EXISTS product_search_delete AFTER DELETE ON products BEGIN " +
           unindex_row("old") +
           " END; CREATE TRIGGER IF NOT EXISTS product_search_update AFTER UPDATE OF id, code, name ON products BEGIN " +
           unindex_row("old") + index_row("new") + " END;";
}

// Rows a listing looks at, spread evenly over the ids, to judge how common a key is.
constexpr std::int64_t kSampleRows = 256;

// The FTS5 phrase for a literal piece of text (a phrase of trigrams = a substring).
std::string phrase(std::string_view column, std::string_view text) {
    std::string out(column);
    out += " : \"";
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    out += '"';
    return out;
}

// The upper end of the term range of a short key: U+10FFFF sorts after any character.
std::string term_limit(std::string_view key) { return std::string(key) + "\xF4\x8F\xBF\xBF"; }

bool contains(const std::string& haystack, std::string_view needle) {
    return lower_text(haystack).find(needle) != std::string::npos;
}

// The key as the index stores it: SQLite's case folding of the lower-case key. ASCII
// text is its own folding; other text goes through a one-row index of the connection's
// temporary schema, so the folding is SQLite's own.
std::string folded(sql::Connection& c, std::string_view key) {
    bool ascii = true;
    for (char ch : key) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    if (ascii) return std::string(key);
    c.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.search_fold USING fts5(t, tokenize = 'trigram case_sensitive 0');"
           "CREATE VIRTUAL TABLE IF NOT EXISTS temp.search_fold_terms USING fts5vocab(temp, search_fold, 'instance');"
           "DELETE FROM temp.search_fold;");
    execute(c, "INSERT INTO temp.search_fold (rowid, t) VALUES (1, ? || char(1, 1))", key);
    std::string term = scalar(c, "SELECT term FROM temp.search_fold_terms WHERE offset = 0")->text();
    while (!term.empty() && term.back() == '') term.pop_back();
    return term;
}

// Where a listing looks for `key` among the products' ids: the index's hits for a piece
// of text, the products the index cannot judge, and (with unit labels) every product
// whose label the key falls in. Parameters are numbered from ?3 (?1, ?2 are the cursor).
struct Candidates {
    std::vector<std::string> parts;
    std::vector<std::string> values;
    std::set<std::string> pieces;

    void add_text(sql::Connection& c, std::string_view piece) {
        if (!pieces.insert(std::string(piece)).second) return;  // one search per piece
        const std::string at = "?" + std::to_string(values.size() + 3);
        if (count_chars(piece) >= 3) {
            parts.push_back("SELECT rowid AS id FROM product_search WHERE product_search MATCH " + at);
            values.push_back(phrase("listing", piece));
            return;
        }
        const std::string key = folded(c, piece);
        parts.push_back("SELECT doc AS id FROM product_search_terms WHERE term >= " + at + " AND term < ?" +
                        std::to_string(values.size() + 4) + " AND col = 'listing'");
        values.push_back(key);
        values.push_back(term_limit(key));
    }

    std::string union_sql() const {
        std::string out;
        for (const std::string& part : parts) out += (out.empty() ? "" : " UNION ") + part;
        return out;
    }
};

// The products whose label is `unit`'s (an unknown or empty unit reads as "unit").
std::string unit_condition(std::string_view unit) {
    if (unit == "unit") return "coalesce(sale_unit, '') NOT IN ('meter', 'sqm')";
    return "sale_unit = '" + std::string(unit) + "'";
}

Candidates listing_candidates(sql::Connection& c, std::string_view key, ListingText text) {
    Candidates out;
    out.add_text(c, key);
    out.parts.push_back("SELECT id FROM product_search_odd");
    if (text == ListingText::CodeNameUnit) {
        for (const auto& [unit, label] : SALE_UNIT_LABELS) {
            const std::string tail = " " + lower_text(label);
            if (tail.find(key) != std::string::npos) {
                out.parts.push_back("SELECT id FROM products WHERE " + unit_condition(unit));
                continue;
            }
            // A key that runs from the name into the label: its part before a blank ends "code name".
            for (std::size_t at = 1; at < key.size(); ++at)
                if (key[at] == ' ' && tail.compare(0, key.size() - at, key.substr(at)) == 0)
                    out.add_text(c, key.substr(0, at));
        }
    }
    return out;
}

// The tracked products counted per stock value, kept by triggers like the search index, so
// that the stock figures of the whole catalogue read a few rows, not every product.
constexpr const char* kStockTallyTable =
    "CREATE TABLE IF NOT EXISTS product_stock_tally (stock PRIMARY KEY, n INTEGER NOT NULL);";

std::string stock_tally_script() {
    const std::string count_in = "INSERT INTO product_stock_tally (stock, n) SELECT new.stock, 1 WHERE new.track_stock <> 0 "
                                 "ON CONFLICT (stock) DO UPDATE SET n = n + 1;";
    const std::string count_out =
        "UPDATE product_stock_tally SET n = n - 1 WHERE old.track_stock <> 0 AND stock IS old.stock;"
        "DELETE FROM product_stock_tally WHERE n <= 0 AND stock IS old.stock;";
    return "CREATE TRIGGER IF NOT EXISTS product_stock_tally_insert AFTER INSERT ON products BEGIN " + count_in +
           " END; CREATE TRIGGER IF NOT EXISTS product_stock_tally_delete AFTER DELETE ON products BEGIN " + count_out +
           " END; CREATE TRIGGER IF NOT EXISTS product_stock_tally_update AFTER UPDATE OF stock, track_stock ON products "
           "WHEN old.stock IS NOT new.stock OR (old.track_stock <> 0) IS NOT (new.track_stock <> 0) BEGIN " +
           count_out + count_in + " END;";
}

std::string id_array(const std::vector<std::int64_t>& ids) {
    nlohmann::json array = nlohmann::json::array();
    for (std::int64_t id : ids) array.push_back(id);
    return array.dump();
}

// About how many products a key keeps, out of about how many: the share kept among a
// few rows spread over the ids, which costs a few hundred lookups and no table walk.
struct KeyEstimate {
    double matches = 0;
    double products = 0;
};

KeyEstimate estimate_key(sql::Connection& c, std::string_view key, ListingText text) {
    // One aggregate per query: SQLite reads a lone min() or max() off the end of the key.
    const Value low_id = *scalar(c, "SELECT min(id) FROM products");
    if (low_id.is_null()) return {};
    const std::int64_t low = low_id.integer();
    const double span = static_cast<double>(scalar(c, "SELECT max(id) FROM products")->integer() - low);
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 0; i < kSampleRows; ++i) {
        const auto id = low + static_cast<std::int64_t>(span * static_cast<double>(i) / (kSampleRows - 1));
        if (ids.empty() || ids.back() != id) ids.push_back(id);
    }
    double seen = 0, kept = 0;
    for (const Row& p : query(c, "SELECT code, name, sale_unit FROM products WHERE id IN (SELECT value FROM json_each(?))",
                              id_array(ids))) {
        ++seen;
        if (product_listing_text(p, text).find(key) != std::string::npos) ++kept;
    }
    if (seen == 0) return {};
    const double products = (span + 1) * seen / static_cast<double>(ids.size());
    return {products * kept / seen, products};
}

}  // namespace

namespace store_detail {

const char* search_odd_characters() { return kOddCharacters; }

std::string fts_phrase(std::string_view column, std::string_view text) { return phrase(column, text); }

void ensure_stock_tally(sql::Connection& c) {
    const bool present =
        scalar(c, "SELECT count(*) FROM sqlite_master WHERE name = 'product_stock_tally'")->integer() != 0;
    sql::Transaction tx(c);
    c.exec(kStockTallyTable);
    // A file from before the tally: counted once.
    if (!present)
        c.exec("INSERT INTO product_stock_tally (stock, n) SELECT stock, count(*) FROM products "
               "WHERE track_stock <> 0 GROUP BY stock");
    c.exec(stock_tally_script());
    tx.commit();
}

}  // namespace store_detail

void DB::ensure_search_index() {
    const bool present = scalar(conn_, "SELECT count(*) FROM sqlite_master WHERE name = 'product_search'")
                             ->integer() != 0;
    try {
        sql::Transaction tx(conn_);
        if (!present) conn_.exec(search_table_script());
        conn_.exec(search_trigger_script());
        tx.commit();
        search_index_ = true;
    } catch (const SqliteError&) {
        // An SQLite without FTS5: the searches read the table as they always did.
        search_index_ = false;
    }
}

Rows DB::products_with_name(std::string_view needle, std::size_t limit) {
    require_open();
    Rows found;
    if (needle.empty() || limit == 0) return found;
    std::set<std::int64_t> seen;
    auto keep = [&](const Row& product) {
        if (seen.insert(product.integer("id")).second && contains(product.text("name"), needle))
            found.push_back(product);
        return found.size() < limit;
    };
    if (!search_index_) {
        for (const Row& p : query(conn_, "SELECT * FROM products ORDER BY name"))
            if (!keep(p)) break;
        return found;
    }
    bool more = true;
    if (count_chars(needle) >= 3) {
        sql::Statement& s = conn_.cached(
            "SELECT products.* FROM product_search JOIN products ON products.id = product_search.rowid "
            "WHERE product_search MATCH ?");
        ResetGuard guard{s};
        s.bind_all(phrase("name", needle));
        while (more && s.step()) more = keep(s.row());
    } else {
        const std::string key = folded(conn_, needle);
        sql::Statement& s = conn_.cached(
            "SELECT DISTINCT doc FROM product_search_terms WHERE term >= ? AND term < ? AND col = 'name'");
        ResetGuard guard{s};
        s.bind_all(key, term_limit(key));
        while (more && s.step()) {
            const auto product = product_by_id(s.column(0).integer());
            if (product) more = keep(*product);
        }
    }
    if (more) {
        sql::Statement& s = conn_.cached(
            "SELECT products.* FROM product_search_odd JOIN products ON products.id = product_search_odd.id");
        ResetGuard guard{s};
        while (more && s.step()) more = keep(s.row());
    }
    return found;
}

std::string product_listing_text(const Row& product, ListingText text) {
    std::string out = product.text("code") + " " + product.text("name");
    if (text == ListingText::CodeNameUnit) out += " " + sale_unit_label(product.text("sale_unit"));
    return lower_text(out);
}

Rows DB::product_listing(std::string_view key, const std::optional<ListingCursor>& after, std::size_t limit,
                         ListingText text) {
    require_open();
    Rows found;
    if (limit == 0) return found;
    const std::string from_cursor = after ? " WHERE (name, id) > (?1, ?2)" : "";
    auto bind_cursor = [&](sql::Statement& s, const std::optional<ListingCursor>& cursor) {
        if (cursor) s.bind(1, cursor->name).bind(2, cursor->id);
    };
    auto keeps = [&](const Row& product) {
        return product_listing_text(product, text).find(key) != std::string::npos;
    };
    if (key.empty()) {
        sql::Statement& s = conn_.cached("SELECT * FROM products" + from_cursor + " ORDER BY name, id LIMIT ?3");
        ResetGuard guard{s};
        s.bind(3, static_cast<std::int64_t>(limit));
        bind_cursor(s, after);
        return s.all();
    }
    // First a walk in name order over the few columns the rule reads. A walk row costs
    // about what an index hit costs (looked up, then sorted), so the walk may read about
    // twice the rows the key is estimated to keep: a common key fills its screen here,
    // a rare one goes (almost) straight to the index.
    std::optional<ListingCursor> cursor = after;
    const std::size_t budget =
        search_index_ ? static_cast<std::size_t>(2 * estimate_key(conn_, key, text).matches) : SIZE_MAX;
    if (budget > 0) {
        sql::Statement& s =
            conn_.cached("SELECT id, code, name, sale_unit FROM products" + from_cursor + " ORDER BY name, id LIMIT ?3");
        std::vector<std::int64_t> ids;
        std::size_t read = 0;
        {
            ResetGuard guard{s};
            s.bind(3, budget == SIZE_MAX ? std::int64_t{-1} : static_cast<std::int64_t>(budget));
            bind_cursor(s, after);
            while (ids.size() < limit && s.step()) {
                ++read;
                const Row product = s.row();
                cursor = ListingCursor{product.text("name"), product.integer("id")};
                if (keeps(product)) ids.push_back(product.integer("id"));
            }
        }
        found = products_by_ids(ids);  // in the same (name, id) order
        if (ids.size() == limit || read < budget) return found;  // a full screen, or the end of the table
    }
    // Then the index, from where the walk stopped. CROSS JOIN keeps the candidates first
    // (a walk of the name index probing them would read the rest of the table).
    const Candidates candidates = listing_candidates(conn_, key, text);
    sql::Statement& s = conn_.cached("SELECT products.* FROM (" + candidates.union_sql() +
                                     ") AS hit CROSS JOIN products ON products.id = hit.id" +
                                     (cursor ? " WHERE (products.name, products.id) > (?1, ?2)" : "") +
                                     " ORDER BY products.name, products.id");
    ResetGuard guard{s};
    for (std::size_t i = 0; i < candidates.values.size(); ++i) s.bind(static_cast<int>(i + 3), candidates.values[i]);
    bind_cursor(s, cursor);
    while (found.size() < limit && s.step()) {
        Row product = s.row();
        if (keeps(product)) found.push_back(std::move(product));
    }
    return found;
}

ListingTally DB::listing_tally(std::string_view key, ListingText text, bool stocks) {
    require_open();
    ListingTally tally;
    if (key.empty()) {
        tally.count = product_count();
        if (stocks)
            for (const Row& r : query(conn_, "SELECT stock, n FROM product_stock_tally ORDER BY stock"))
                tally.tracked_stocks.emplace_back(r["stock"], r.integer("n"));
        return tally;
    }
    std::string from = "products";
    Candidates candidates;
    if (search_index_) {
        candidates = listing_candidates(conn_, key, text);
        from = "(" + candidates.union_sql() + ") AS hit CROSS JOIN products ON products.id = hit.id";
    }
    sql::Statement& s = conn_.cached("SELECT products.code, products.name, products.sale_unit, products.stock, "
                                     "products.track_stock <> 0 AS tracked FROM " + from);
    ResetGuard guard{s};
    for (std::size_t i = 0; i < candidates.values.size(); ++i) s.bind(static_cast<int>(i + 3), candidates.values[i]);
    std::map<std::int64_t, std::int64_t> by_stock;
    std::vector<std::pair<Value, std::int64_t>> odd_stocks;  // values that are no plain integer
    while (s.step()) {
        const Row product = s.row();
        if (product_listing_text(product, text).find(key) == std::string::npos) continue;
        ++tally.count;
        if (!stocks || product.integer("tracked") == 0) continue;
        const Value& stock = product["stock"];
        if (stock.is_integer())
            ++by_stock[stock.integer()];
        else
            odd_stocks.emplace_back(stock, 1);
    }
    for (const auto& [stock, n] : by_stock) tally.tracked_stocks.emplace_back(Value(stock), n);
    for (auto& odd : odd_stocks) tally.tracked_stocks.push_back(std::move(odd));
    return tally;
}

Rows DB::products_by_ids(const std::vector<std::int64_t>& ids) {
    require_open();
    if (ids.empty()) return {};
    return query(conn_, "SELECT * FROM products WHERE id IN (SELECT value FROM json_each(?)) ORDER BY name, id",
                 id_array(ids));
}

std::vector<ProductStock> DB::product_stocks(const std::vector<std::int64_t>& ids) {
    require_open();
    std::vector<ProductStock> out;
    if (ids.empty()) return out;
    for (const Row& r : query(conn_,
                              "SELECT id, stock, track_stock FROM products "
                              "WHERE id IN (SELECT value FROM json_each(?)) ORDER BY id",
                              id_array(ids))) {
        out.push_back({r.integer("id"), r.integer("stock"), r.flag("track_stock")});
    }
    return out;
}

std::int64_t DB::product_count() {
    require_open();
    return scalar(conn_, "SELECT count(*) FROM products")->integer();
}

}  // namespace nimbra
