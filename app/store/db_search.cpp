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

#include <set>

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

// A listing scan reads this many rows in name order before it turns to the index: a key
// that most names hold fills a screen from the first rows, a rare one is found by the index.
constexpr std::size_t kScanBeforeIndex = 1000;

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

std::string listing_text(const Row& product) { return product.text("code") + " " + product.text("name"); }

std::string id_array(const std::vector<std::int64_t>& ids) {
    nlohmann::json array = nlohmann::json::array();
    for (std::int64_t id : ids) array.push_back(id);
    return array.dump();
}

}  // namespace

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

Rows DB::product_listing(std::string_view key, const std::optional<ListingCursor>& after, std::size_t limit) {
    require_open();
    Rows found;
    if (limit == 0) return found;
    const std::string from_cursor = after ? " WHERE (name, id) > (?2, ?3)" : "";
    auto bind_cursor = [&](sql::Statement& s, const std::optional<ListingCursor>& cursor) {
        if (cursor) s.bind(2, cursor->name).bind(3, cursor->id);
    };
    if (key.empty()) {
        sql::Statement& s = conn_.cached("SELECT * FROM products" + from_cursor + " ORDER BY name, id LIMIT ?4");
        ResetGuard guard{s};
        s.bind(4, static_cast<std::int64_t>(limit));
        bind_cursor(s, after);
        return s.all();
    }
    // First a short walk in name order: enough when the key is common.
    std::optional<ListingCursor> cursor = after;
    const std::size_t scan = search_index_ ? kScanBeforeIndex : SIZE_MAX;
    {
        sql::Statement& s = conn_.cached("SELECT * FROM products" + from_cursor + " ORDER BY name, id LIMIT ?4");
        ResetGuard guard{s};
        s.bind(4, scan == SIZE_MAX ? std::int64_t{-1} : static_cast<std::int64_t>(scan));
        bind_cursor(s, after);
        std::size_t read = 0;
        while (s.step()) {
            ++read;
            Row product = s.row();
            cursor = ListingCursor{product.text("name"), product.integer("id")};
            if (contains(listing_text(product), key)) found.push_back(std::move(product));
            if (found.size() == limit) return found;
        }
        if (read < scan) return found;  // the end of the table
    }
    // Then the index, from where the walk stopped. CROSS JOIN keeps the candidates first
    // (a walk of the name index probing them would read the rest of the table).
    const bool long_key = count_chars(key) >= 3;
    const std::string candidates =
        std::string(long_key ? "SELECT rowid AS id FROM product_search WHERE product_search MATCH ?1"
                             : "SELECT doc AS id FROM product_search_terms WHERE term >= ?1 AND term < ?4 "
                               "AND col = 'listing'") +
        " UNION SELECT id FROM product_search_odd";
    sql::Statement& s = conn_.cached("SELECT products.* FROM (" + candidates +
                                     ") AS hit CROSS JOIN products ON products.id = hit.id "
                                     "WHERE (products.name, products.id) > (?2, ?3) ORDER BY products.name, products.id");
    ResetGuard guard{s};
    if (long_key) {
        s.bind(1, phrase("listing", key));
    } else {
        const std::string folded_key = folded(conn_, key);
        s.bind(1, folded_key).bind(4, term_limit(folded_key));
    }
    bind_cursor(s, cursor);
    while (s.step()) {
        Row product = s.row();
        if (contains(listing_text(product), key)) found.push_back(std::move(product));
        if (found.size() == limit) break;
    }
    return found;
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
