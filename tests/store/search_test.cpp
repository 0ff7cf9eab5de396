// The indexed product searches against the rule they replace: walking every product and
// comparing lower-case text. Same rows, for every piece of every tricky name.
#include <gtest/gtest.h>

#include <QChar>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "app/core/money.h"
#include "app/core/text_case.h"
#include "app/store/db.h"
#include "tests/store/store_fixture.h"

namespace nimbra {
namespace {

using testing::StoreTest;

struct Named {
    const char* code;  // nullptr: none
    const char* name;
    const char* unit = "unit";
};

// Accents in both cases, words inside words, codes that read like names (and names like
// codes), quotes and FTS5 syntax, non-Latin scripts, one- and two-letter names.
const Named kTrickyProducts[] = {
    {"CAFE-01", "Café Expresso"},
    {"cafe-02", "CAFÉ GELADO"},
    {nullptr, "cafe sem acento"},
    {"ACAO", "Ação Promocional"},
    {nullptr, "AÇÃO"},
    {"A4", "Impressão A4 colorida"},
    {"CANETA", "Lápis preto"},
    {"LAPIS", "Caneta azul", "meter"},
    {nullptr, "Canetão marca-texto"},
    {"X1", "ÍNDIGO Ênfase Útil"},
    {nullptr, "Straße", "meter"},
    {nullptr, "Ωmega ΣΟΦΙΑ"},
    {nullptr, "İstanbul banner"},
    {nullptr, "a"},
    {"AB", "Ab"},
    {nullptr, "Adesivo \"vinil\" 100% (NEAR) AND OR NOT *"},
    {"7891234567890", "Papel 7891234567890"},
    {nullptr, "banner 1x1 m²", "sqm"},
    {nullptr, "BANNER 2x1 M²"},
};

// Every piece of one to four characters of the text.
std::set<std::string> pieces(const std::string& text) {
    // starts holds the byte offset of each character's first byte, because UTF-8 continuation
    // bytes always have the form 10xxxxxx. For "ção" it holds three offsets over five bytes, so
    // every piece is cut on character boundaries.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    // The end offset acts as a sentinel, so the last character's length is computed like any
    // other's: starts[a + n] - starts[a].
    starts.push_back(text.size());
    std::set<std::string> out;
    // For "abc", starts is {0,1,2,3} and the pieces are a, ab, abc, b, bc and c. n = 4 is refused
    // because 0 + 4 < 4 is false, so pieces never run past the text.
    for (std::size_t a = 0; a + 1 < starts.size(); ++a)
        for (std::size_t n = 1; n <= 4 && a + n < starts.size(); ++n)
            out.insert(text.substr(starts[a], starts[a + n] - starts[a]));
    return out;
}

// Needles are the fixed list plus every 1-to-4-character piece of each product's lower-cased "code
// name label" text. Pieces can therefore hit names, codes, unit labels and the spaces joining
// them.
std::set<std::string> needles() {
    std::set<std::string> out = {"café", "cafe", "ção", "çã", "ã", "é", "canet", "caneta", "lápis", "lapis", "ab",
                                 "\"", "\"vinil\"", "near", "and", "or", "*", "m²", "²", "1x1", "7891234567890",
                                 "σοφ", "σ", "ı", "i", "ss", "ß", "nada assim", "zz", "q",
                                 // running from the name into the sale unit's label
                                 "unidade", "metro linear (m)", "quadrado (m²)", "azul metro", "azul metro linear",
                                 "straße metro", "geladeira unidade", "m² metro quadrado", "1x1 m² metro q",
                                 "expresso unidade", "* unidade", "gelado  unidade", "ab unidadex"};
    for (const Named& p : kTrickyProducts) {
        // A null code becomes empty, so that product's text starts with a space, the same text the
        // walk builds from an empty code column.
        const std::string code = p.code ? p.code : "";
        const std::string label = sale_unit_label(std::string_view(p.unit));
        for (const std::string& piece : pieces(lower_text(code + " " + p.name + " " + label))) out.insert(piece);
    }
    return out;
}

// A set drops order, for results the tests compare only as membership, such as products_with_name.
std::set<std::int64_t> ids_of(const Rows& rows) {
    std::set<std::int64_t> ids;
    for (const Row& r : rows) ids.insert(r.integer("id"));
    return ids;
}

// Keeps the rows' order, for results that must come back in name order, such as listings and reads
// by id.
std::vector<std::int64_t> ordered_ids(const Rows& rows) {
    std::vector<std::int64_t> ids;
    for (const Row& r : rows) ids.push_back(r.integer("id"));
    return ids;
}

class SearchTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // stock starts at -3 and each tracked product gets stock += 3 while stock < 9, so four
        // products with sale unit "unit" get stocks 0, 3, 6 and 9. The others stay untracked.
        int stock = -3;
        for (const Named& p : kTrickyProducts)
            db().add_product(p.code ? p.code : "", p.name, dec("1.00"), "", "", "", 0, false, p.unit);
        // Some tracked with stocks in every state, and a unit this system does not know (labelled "Unidade").
        for (const Row& p : db().products())
            if (p.text("sale_unit") == "unit" && stock < 9) db().set_product_stock_mode(p.integer("id"), stock += 3, true);
        db().connection().exec("UPDATE products SET sale_unit = 'Meter' WHERE name = 'Ab'");
    }

    // The old rules, over the whole table: names for the counter's lookup, "code name"
    // for the counter's and the stock page's filters, "code name label" for the products
    // page's; name order.
    enum class Text { Name, CodeName, CodeNameUnit };
    // Byte order on name, with id breaking ties, is the order the listing and paging tests expect
    // back.
    Rows in_name_order() {
        Rows all = db().products();
        // The (name, id) key is total, so ties between equal names are settled by id.
        std::stable_sort(all.begin(), all.end(), [](const Row& a, const Row& b) {
            return std::pair(a.text("name"), a.integer("id")) < std::pair(b.text("name"), b.integer("id"));
        });
        return all;
    }
    // Rebuilds the sorted table on every call. Callers that loop over many needles build it once
    // and pass it in.
    std::vector<std::int64_t> walked(const std::string& needle, Text rule) { return walked(in_name_order(), needle, rule); }
    // The reference rule: each row in the given order whose lower-cased text contains the needle.
    // The needle must already be lower case, because only the row text is lowered here.
    static std::vector<std::int64_t> walked(const Rows& all, const std::string& needle, Text rule,
                                            std::map<std::int64_t, std::int64_t>* stocks = nullptr) {
        std::vector<std::int64_t> ids;
        for (const Row& p : all) {
            // The CodeName and CodeNameUnit rules join code and name with a space. A match can
            // therefore span the boundary, as the needle "ab unidadex" tries.
            std::string text = rule == Text::Name ? p.text("name") : p.text("code") + " " + p.text("name");
            if (rule == Text::CodeNameUnit) text += " " + sale_unit_label(p.text("sale_unit"));
            if (lower_text(text).find(needle) == std::string::npos) continue;
            ids.push_back(p.integer("id"));
            // Counts matched tracked products per stock value, e.g. two matches with stock 3 give
            // {3: 2}. Untracked products are not counted.
            if (stocks && p.flag("track_stock")) ++(*stocks)[p.integer("stock")];
        }
        return ids;
    }

    // For every needle, checks the name lookup as a set, its limit, and both listing rules. The
    // listings are checked for order, total count and per-stock counts of tracked matches.
    void expect_same_as_walk() {
        ASSERT_TRUE(db().has_search_index());
        const Rows all = in_name_order();
        for (const std::string& needle : needles()) {
            SCOPED_TRACE("needle: " + needle);
            const auto by_name = walked(all, needle, Text::Name);
            EXPECT_EQ(ids_of(db().products_with_name(needle, 5000)),
                      std::set<std::int64_t>(by_name.begin(), by_name.end()));
            // The limit must cap and never pad: five walked matches expect 2, one expects 1, none
            // expects 0.
            EXPECT_EQ(db().products_with_name(needle, 2).size(), std::min<std::size_t>(by_name.size(), 2));
            for (const auto& [rule, text] : {std::pair(Text::CodeName, ListingText::CodeName),
                                             std::pair(Text::CodeNameUnit, ListingText::CodeNameUnit)}) {
                std::map<std::int64_t, std::int64_t> stocks;
                const auto ids = walked(all, needle, rule, &stocks);
                EXPECT_EQ(ordered_ids(db().product_listing(needle, std::nullopt, 5000, text)), ids);
                const ListingTally tally = db().listing_tally(needle, text, true);
                EXPECT_EQ(tally.count, static_cast<std::int64_t>(ids.size()));
                std::map<std::int64_t, std::int64_t> tallied;
                // tracked_stocks pairs a Value with a count. They are summed by integer value so
                // the map lines up with the walk's integer keys.
                for (const auto& [stock, n] : tally.tracked_stocks) tallied[stock.integer()] += n;
                EXPECT_EQ(tallied, stocks);
            }
        }
    }
};

TEST_F(SearchTest, IndexedSearchesReturnWhatTheWalkReturns) {
    expect_same_as_walk();
    // Again with many rows before the tricky ones: a key only they hold is rare, so its
    // listing turns to the index after a short walk in name order (or none), and every
    // count goes through the index.
    sql::Transaction tx(db().connection());
    // The names "#0" to "#1099" have no code. '#' sorts before letters and digits, so these rows
    // come first in name order.
    auto insert = db().connection().prepare("INSERT INTO products (code, name, price) VALUES (NULL, ?, '1.00')");
    for (int i = 0; i < 1100; ++i) {
        insert.bind_all("#" + std::to_string(i)).run();
        // reset lets the one prepared statement be bound and run again for the next row.
        insert.reset();
    }
    // All 1100 inserts go through one transaction and become visible together at commit.
    tx.commit();
    expect_same_as_walk();
}

TEST_F(SearchTest, IndexFollowsEveryChangeToProducts) {
    const Rows all = db().products();
    // Looks names up in the snapshot taken before any change and returns 0 when no row has that
    // exact name.
    const auto id_of = [&](const std::string& name) {
        for (const Row& r : all)
            if (r.text("name") == name) return r.integer("id");
        return std::int64_t{0};
    };
    // The name drops "azul", so the name lookup for "azul" at the end must come back empty.
    db().update_product(id_of("Caneta azul"), "LAPIS", "Caneta vermelha", dec("2.00"));
    // Only the code changes. The lower-case key "novo-1" must then find it through the listing.
    db().update_product(id_of("Straße"), "NOVO-1", "Straße", dec("2.00"));
    db().delete_product(id_of("AÇÃO"));
    db().upsert_cloud_product(nlohmann::json{{"id", "cloud-9"}, {"code", "NUV"}, {"name", "Cartão de visita"},
                                             {"price", "3.00"}, {"sale_unit", "unit"}, {"stock", 0},
                                             {"track_stock", false}});
    // Raw SQL goes around the store's own write methods, so the index has to follow this change by
    // itself.
    db().connection().exec("UPDATE products SET name = 'Ímã de geladeira' WHERE name = 'a'");
    expect_same_as_walk();
    EXPECT_TRUE(db().products_with_name("azul", 5).empty());
    EXPECT_EQ(db().products_with_name("cartão", 5).size(), 1u);
    EXPECT_EQ(db().product_listing("novo-1", std::nullopt, 5).size(), 1u);
}

// The whole catalogue's stock figures read the per-stock counts the store keeps by
// triggers; after every kind of write they equal the counts taken over the products.
TEST_F(SearchTest, StockTallyFollowsEveryWriteToProducts) {
    auto& c = db().connection();
    // Counts tracked products per stock straight from the table. The Values keep their SQL types,
    // so text and fractional stocks are compared as they are.
    auto expect_counted = [&](const std::string& after) {
        SCOPED_TRACE("after " + after);
        std::vector<std::pair<Value, std::int64_t>> counted;
        auto s = db().connection().prepare(
            "SELECT stock, count(*) AS n FROM products WHERE track_stock <> 0 GROUP BY stock ORDER BY stock");
        while (s.step()) counted.emplace_back(s.column(0), s.column(1).integer());
        EXPECT_EQ(db().listing_tally("", ListingText::CodeName, true).tracked_stocks, counted);
    };
    // at(0) throws if no product has that name, so each write below depends on the ones before it
    // having left the named product in place.
    const auto id_of = [&](const std::string& name) { return db().products_with_name(lower_text(name), 1).at(0).integer("id"); };
    expect_counted("opening");
    // Holds the id from save_sale so the next write can cancel that sale.
    std::int64_t sale = 0;
    const std::vector<std::pair<std::string, std::function<void()>>> writes = {
        {"a new tracked product", [&] { db().add_product("NOVO", "Caderno", dec("9.00"), "", "", "", 4, true); }},
        {"a sale", [&] { sale = db().save_sale({testing::line(id_of("Caderno"), "Caderno", "3", "9.00")}, dec("0"), "PIX"); }},
        {"its cancellation", [&] { db().cancel_sale(sale, {"Erro", "caixa", "", CashRefund::NoCashMovement}); }},
        {"a sale again", [&] { db().save_sale({testing::line(id_of("Caderno"), "Caderno", "1", "9.00")}, dec("0"), "PIX"); }},
        {"a restock", [&] { db().restock_product(id_of("Caderno"), 5); }},
        {"tracking off", [&] { db().set_product_stock_mode(id_of("Caderno"), 6, false); }},
        {"tracking on again", [&] { db().set_product_stock_mode(id_of("Caderno"), 2, true); }},
        {"a cloud product", [&] {
             db().upsert_cloud_product(nlohmann::json{{"id", "cloud-7"}, {"code", "NUV"}, {"name", "Envelope"},
                                                      {"price", "1.00"}, {"sale_unit", "unit"}, {"stock", 2},
                                                      {"track_stock", true}});
         }},
        {"a rename", [&] { db().update_product(id_of("Envelope"), "NUV", "Envelope pardo", dec("1.00")); }},
        {"stock as text and as a fraction",
         [&] { c.exec("UPDATE products SET stock = 'x' WHERE code = 'NUV'; UPDATE products SET stock = 2.5 WHERE code = 'NOVO'"); }},
        {"every stock at once", [&] { c.exec("UPDATE products SET stock = stock + 1 WHERE track_stock <> 0 AND typeof(stock) = 'integer'"); }},
        {"a delete", [&] { db().delete_product(id_of("Caderno")); }},
        {"every product gone", [&] { c.exec("DELETE FROM products"); }},
    };
    // The writes run in list order, each followed by a full recount.
    for (const auto& [what, write] : writes) {
        write();
        expect_counted(what);
    }
    // A file from before the counts (or one whose counts went missing) is counted at the next opening.
    db().add_product("VOLTA", "Pasta", dec("3.00"), "", "", "", 8, true);
    // Dropping the count triggers and table leaves the file as one without counts. "Pasta azul" is
    // added after the drop, so only the rebuild at reopen can count it.
    c.exec("DROP TRIGGER product_stock_tally_insert; DROP TRIGGER product_stock_tally_update;"
           "DROP TRIGGER product_stock_tally_delete; DROP TABLE product_stock_tally;");
    db().add_product("OUTRO", "Pasta azul", dec("3.00"), "", "", "", 1, true);
    reopen();
    expect_counted("an upgrade");
}

TEST_F(SearchTest, UpgradeBuildsTheIndexForAFileWithoutIt) {
    // Removes every index trigger and table, so the row inserted next exists only in products.
    db().connection().exec(
        "DROP TRIGGER product_search_insert; DROP TRIGGER product_search_update; DROP TRIGGER product_search_delete;"
        "DROP TABLE product_search_terms; DROP TABLE product_search; DROP TABLE product_search_odd;");
    // Written while the file had no index (an older build).
    db().connection().exec("INSERT INTO products (code, name, price) VALUES ('OLD', 'Caderno antigo', '5.00')");
    // Reopening must build the index from the existing rows, old row included.
    reopen();
    expect_same_as_walk();
    EXPECT_EQ(db().products_with_name("caderno", 5).size(), 1u);
}

// Encodes a code point in 1 to 4 bytes by range. For 0xE9: 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 |
// (0xE9 & 0x3F) = 0xA9.
std::string utf8_of(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // There is no upper bound here. The caller's loop stops at 0x10FFFF and skips surrogates.
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// The index folds letters with SQLite's tables, the rule with Unicode lower case. For
// every character that lower case changes, either both agree or the store treats the
// character as odd (its products are always candidates).
TEST_F(SearchTest, EveryCharacterFoldsLikeItsLowerCaseOrIsOdd) {
    auto& c = db().connection();
    std::string odd_class;
    {
        auto s = c.prepare("SELECT sql FROM sqlite_master WHERE name = 'product_search_insert'");
        ASSERT_TRUE(s.step());
        const std::string sql = s.text("sql");
        // Takes the character class text between "GLOB '" (6 characters) and the next quote in the
        // insert trigger's SQL.
        const auto from = sql.find("GLOB '");
        ASSERT_NE(from, std::string::npos);
        odd_class = sql.substr(from + 6, sql.find('\'', from + 6) - from - 6);
    }
    // cased holds each character that lower case changes. fold is a case-insensitive trigram FTS5
    // table, and fold_terms lists each indexed term with its document and offset.
    c.exec("CREATE TEMP TABLE cased (cp INTEGER PRIMARY KEY, ch TEXT, low TEXT);"
           "CREATE VIRTUAL TABLE temp.fold USING fts5(t, tokenize = 'trigram case_sensitive 0');"
           "CREATE VIRTUAL TABLE temp.fold_terms USING fts5vocab(temp, fold, 'instance');");
    auto insert = c.prepare("INSERT INTO cased VALUES (?, ?, ?)");
    // Two char(1) marks pad a single character to three, so the trigram tokenizer emits a term.
    // rtrim in the query strips the marks again.
    auto index = c.prepare("INSERT INTO temp.fold (rowid, t) VALUES (?, ? || char(1, 1))");
    for (char32_t cp = 0x41; cp <= 0x10FFFF; ++cp) {
        // Surrogate code points have no valid UTF-8 form, and unassigned ones have no case, so
        // both are skipped.
        if (QChar::category(cp) == QChar::Other_NotAssigned || QChar::category(cp) == QChar::Other_Surrogate) continue;
        const std::string ch = utf8_of(cp);
        const std::string low = lower_text(ch);
        // Only characters that lower case changes are compared.
        if (low == ch) continue;
        insert.bind_all(std::int64_t{cp}, ch, low).run();
        insert.reset();
        index.bind_all(std::int64_t{cp}, ch).run();
        index.reset();
        // The lowered form goes at cp + 0x200000 (2097152 in the query). That is above 0x10FFFF,
        // so it never shares a rowid with an original character.
        index.bind_all(std::int64_t{cp} + 0x200000, low).run();
        index.reset();
    }
    // The folded text: the first trigram without the end marks.
    auto s = c.prepare(
        "SELECT cased.cp, cased.ch, rtrim(a.term, char(1)) AS fold_ch, rtrim(b.term, char(1)) AS fold_low "
        "FROM cased JOIN temp.fold_terms a ON a.doc = cased.cp AND a.offset = 0 "
        "JOIN temp.fold_terms b ON b.doc = cased.cp + 2097152 AND b.offset = 0 "
        "WHERE NOT (cased.ch GLOB '" + odd_class + "')");
    int checked = 0;
    while (s.step()) {
        ++checked;
        EXPECT_EQ(s.text("fold_ch"), s.text("fold_low")) << "U+" << std::hex << s.integer("cp") << " " << s.text("ch");
    }
    // The count guards against the join quietly matching nothing, which would pass with no
    // comparisons made.
    EXPECT_GT(checked, 500);  // Latin, Cyrillic, Armenian, Georgian... were compared
}

TEST_F(SearchTest, ListingPagesJoinUpToTheWholeListing) {
    {
        sql::Transaction tx(db().connection());
        auto insert = db().connection().prepare("INSERT INTO products (code, name, price) VALUES (NULL, ?, '1.00')");
        for (int i = 0; i < 1500; ++i) {
            // Odd i gives "Banner i" and even i gives "Cartaz". With 750 rows all named "Cartaz",
            // the cursor must separate equal names by id.
            insert.bind_all(i % 2 ? "Banner " + std::to_string(i) : std::string("Cartaz")).run();
            insert.reset();
        }
        tx.commit();
    }
    for (const std::string key : {"", "banner", "a", "cartaz", "café", "zz", "unidade", "metro", "9 uni"}) {
        for (const auto& [rule, text] : {std::pair(Text::CodeName, ListingText::CodeName),
                                         std::pair(Text::CodeNameUnit, ListingText::CodeNameUnit)}) {
            SCOPED_TRACE("key: " + key);
            std::vector<std::int64_t> paged;
            std::optional<ListingCursor> after;
            // Pages of 97 are read until one comes back short. If the total is a multiple of 97, a
            // final empty page ends the loop.
            for (;;) {
                const Rows page = db().product_listing(key, after, 97, text);
                for (const Row& r : page) paged.push_back(r.integer("id"));
                if (page.size() < 97) break;
                after = ListingCursor{page.back().text("name"), page.back().integer("id")};
            }
            // The joined pages must match the full walk in name order, with no row lost or
            // repeated at page edges.
            EXPECT_EQ(paged, walked(key, rule));
        }
    }
}

TEST_F(SearchTest, ReadsByIdsTakeOnlyTheGivenProducts) {
    const Rows all = db().products();
    // Indexing 3 and 7 relies on the 19 seeded products.
    const std::int64_t a = all[3].integer("id");
    const std::int64_t b = all[7].integer("id");
    // Renames b and tracks it with stock 9, so the reads below must return its current values.
    db().update_product(b, "", "Estoque", dec("1.00"), "", "", "", "unit", 9, true);
    // Ids are given out of order and with one missing id. Only two rows come back, in name order
    // rather than request order.
    const Rows rows = db().products_by_ids({b, a, 999999});
    ASSERT_EQ(rows.size(), 2u);
    std::vector<std::int64_t> in_name_order;
    for (std::int64_t id : walked("", Text::CodeName))
        if (id == a || id == b) in_name_order.push_back(id);
    EXPECT_EQ(ordered_ids(rows), in_name_order);
    // Checks b's row wherever the name order placed it.
    EXPECT_EQ(rows[ordered_ids(rows)[0] == b ? 0 : 1].text("name"), "Estoque");
    // The missing id yields no entry rather than an empty one.
    const auto stocks = db().product_stocks({b, 999999});
    ASSERT_EQ(stocks.size(), 1u);
    EXPECT_EQ(stocks[0].id, b);
    EXPECT_EQ(stocks[0].stock, 9);
    EXPECT_TRUE(stocks[0].track_stock);
    EXPECT_TRUE(db().products_by_ids({}).empty());
    // The count still equals the seeded total, since the test only updated rows.
    EXPECT_EQ(db().product_count(), static_cast<std::int64_t>(all.size()));
}

}  // namespace
}  // namespace nimbra
