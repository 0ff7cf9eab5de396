/*
 * Tests the SQLite wrapper, its text helpers and its UUID generator against a real database file.
 * The fixture gives each test a new file in a temporary folder with one table t, whose UNIQUE name
 * column lets a second insert of a name fail on purpose. TearDown closes the connection before
 * deleting the folder. The wrapper tests cover typed binding and reading columns by name, error
 * codes, plain, nested and immediate transactions, reuse of cached statements, and online backup.
 * The free tests cover UTF-8 counting, cutting and trimming, and the version 4 id format.
 */
#include "app/store/sqlite.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/store/text.h"
#include "app/store/uuid.h"
#include "tests/store/store_fixture.h"

namespace nimbra {
namespace {

using testing::make_temp_dir;

class SqliteWrapper : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        conn_ = sql::Connection(dir_ / "w.db");
        conn_.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE, amount TEXT, n INTEGER, r REAL)");
    }
    void TearDown() override {
        conn_.close();
        std::filesystem::remove_all(dir_);
    }
    // count(*) always yields exactly one row, so one step is enough before reading it.
    std::int64_t count() {
        auto s = conn_.prepare("SELECT count(*) AS c FROM t");
        s.step();
        return s.integer("c");
    }
    std::filesystem::path dir_;
    sql::Connection conn_;
};

TEST_F(SqliteWrapper, BindsEveryKindAndReadsColumnsByName) {
    // Both rows mix bound types. The first has text, an empty optional stored as NULL, 2^53 + 1
    // and a double. The second has an empty string_view, a C string, a plain int and nullptr.
    conn_.prepare("INSERT INTO t (name, amount, n, r) VALUES (?, ?, ?, ?)")
        .bind_all(std::string("ação"), std::optional<std::string>{}, std::int64_t{9007199254740993}, 12.5)
        .run();
    conn_.prepare("INSERT INTO t (name, amount, n, r) VALUES (?, ?, ?, ?)")
        .bind_all(std::string_view(), "25.90", 0, nullptr)
        .run();
    auto s = conn_.prepare("SELECT * FROM t ORDER BY id");
    Rows rows = s.all();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text("name"), "ação");
    EXPECT_TRUE(rows[0].is_null("amount"));
    EXPECT_EQ(rows[0].integer("n"), 9007199254740993);  // beyond double precision, kept exact
    EXPECT_EQ(rows[0].text("r"), "12.5");
    // An empty view is stored as empty text, not NULL.
    EXPECT_FALSE(rows[1].is_null("name"));
    EXPECT_EQ(rows[1].text("name"), "");
    // amount() reads the text as a decimal and keeps the two places of "25.90".
    EXPECT_EQ(rows[1].amount("amount").to_string(), "25.90");
    EXPECT_EQ(rows[1].columns(), (std::vector<std::string>{"id", "name", "amount", "n", "r"}));
    EXPECT_EQ(rows[1].at(2).text(), "25.90");
    // Looking up a column the row lacks throws instead of returning a default.
    EXPECT_THROW(rows[1]["missing"], std::out_of_range);
    // The JSON keeps the row's column order, the integer exact and NULL as null.
    EXPECT_EQ(rows[0].json().dump(), R"({"id":1,"name":"ação","amount":null,"n":9007199254740993,"r":12.5})");
}

TEST_F(SqliteWrapper, ErrorsCarrySqliteCodesAndMessage) {
    conn_.prepare("INSERT INTO t (name) VALUES ('a')").run();
    try {
        // The second insert of 'a' breaks the UNIQUE name, so the error carries both the general
        // and the extended constraint code plus SQLite's message.
        conn_.prepare("INSERT INTO t (name) VALUES ('a')").run();
        FAIL() << "duplicate accepted";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
        EXPECT_EQ(e.extended_code(), SQLITE_CONSTRAINT_UNIQUE);
        EXPECT_TRUE(e.is_unique());
        EXPECT_NE(std::string(e.what()).find("UNIQUE constraint failed: t.name"), std::string::npos);
    }
    try {
        // An unknown column fails while preparing, before anything runs.
        conn_.prepare("SELECT nope FROM t");
        FAIL() << "bad statement prepared";
    } catch (const SqliteError& e) {
        EXPECT_EQ(e.code(), SQLITE_ERROR);
    }
}

// A committed transaction keeps its row and one destroyed without commit drops its row. In the
// third block the duplicate throws before commit, and the rollback also removes 'first', so 1 row
// is left and no transaction stays open.
TEST_F(SqliteWrapper, TransactionRollsBackUnlessCommitted) {
    {
        sql::Transaction tx(conn_);
        conn_.prepare("INSERT INTO t (name) VALUES ('kept')").run();
        tx.commit();
    }
    {
        sql::Transaction tx(conn_);
        conn_.prepare("INSERT INTO t (name) VALUES ('dropped')").run();
    }
    try {
        sql::Transaction tx(conn_);
        conn_.prepare("INSERT INTO t (name) VALUES ('first')").run();
        conn_.prepare("INSERT INTO t (name) VALUES ('kept')").run();  // fails: duplicate
        tx.commit();
    } catch (const SqliteError&) {
    }
    EXPECT_EQ(count(), 1);
    EXPECT_FALSE(conn_.in_transaction());
}

// A transaction opened inside another is part of it: its commit waits for the outer one,
// its rollback (or failure) undoes only its own writes, and the outer rollback undoes all.
TEST_F(SqliteWrapper, NestedTransactionIsAPartOfTheOuterOne) {
    {
        sql::Transaction outer(conn_);
        conn_.prepare("INSERT INTO t (name) VALUES ('outer')").run();
        {
            sql::Transaction inner(conn_);
            conn_.prepare("INSERT INTO t (name) VALUES ('inner kept')").run();
            inner.commit();
        }
        {
            sql::Transaction inner(conn_);
            conn_.prepare("INSERT INTO t (name) VALUES ('inner dropped')").run();
        }
        try {
            sql::Transaction inner(conn_);
            conn_.prepare("INSERT INTO t (name) VALUES ('inner failed')").run();
            conn_.prepare("INSERT INTO t (name) VALUES ('outer')").run();  // duplicate
            inner.commit();
        } catch (const SqliteError&) {
        }
        EXPECT_TRUE(conn_.in_transaction());
        // Only 'outer' and 'inner kept' survive the inner blocks, and the outer transaction is
        // still open after the inner failure.
        EXPECT_EQ(count(), 2);
        outer.commit();
    }
    EXPECT_FALSE(conn_.in_transaction());
    EXPECT_EQ(count(), 2);
    {
        // The inner commit does not survive because the outer block ends without a commit.
        sql::Transaction outer(conn_);
        {
            sql::Transaction inner(conn_);
            conn_.prepare("INSERT INTO t (name) VALUES ('gone with the outer')").run();
            inner.commit();
        }
    }
    EXPECT_FALSE(conn_.in_transaction());
    EXPECT_EQ(count(), 2);
}

TEST_F(SqliteWrapper, ImmediateTransactionHoldsOffASecondWriter) {
    // The second connection opens the same file with a 50 ms wait, so the test fails quickly
    // instead of hanging.
    sql::Connection other(dir_ / "w.db", false, std::chrono::milliseconds(50));
    other.exec("PRAGMA busy_timeout=50");
    sql::Transaction tx(conn_);
    try {
        // The transaction held on conn_ already holds the write lock, so merely opening a second
        // one on the other connection reports busy.
        sql::Transaction second(other);
        FAIL() << "second writer got the lock";
    } catch (const SqliteError& e) {
        EXPECT_TRUE(e.is_busy());
    }
}

TEST_F(SqliteWrapper, CachedStatementComesBackResetAndUnbound) {
    // The same SQL returns the same cached object. After it is reused, its earlier bindings are
    // gone.
    auto& insert = conn_.cached("INSERT INTO t (name, n) VALUES (?, ?)");
    insert.bind_all("x", 1).run();
    auto& again = conn_.cached("INSERT INTO t (name, n) VALUES (?, ?)");
    EXPECT_EQ(&insert, &again);
    again.bind(1, "y").run();  // parameter 2 was cleared: NULL
    auto s = conn_.prepare("SELECT n FROM t WHERE name = 'y'");
    ASSERT_TRUE(s.step());
    EXPECT_TRUE(s.is_null("n"));
}

TEST_F(SqliteWrapper, OnlineBackupCopiesEverything) {
    {
        sql::Transaction tx(conn_);
        // The 500 inserts run in one transaction on one cached statement, which is rebound for
        // each row.
        for (int i = 0; i < 500; ++i) conn_.cached("INSERT INTO t (name) VALUES (?)").bind(1, "n" + std::to_string(i)).run();
        tx.commit();
    }
    sql::backup_database(conn_, dir_ / "copy.db");
    sql::Connection copy(dir_ / "copy.db", false);
    auto s = copy.prepare("SELECT count(*) FROM t");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.column(0).integer(), 500);
    // Backing up into a folder that does not exist raises SqliteError.
    EXPECT_THROW(sql::backup_database(conn_, dir_ / "no-such-folder" / "x.db"), SqliteError);
}

// cut_chars counts characters, not bytes, so a multi-byte character is either kept whole or
// dropped. A lone lead byte counts as one character.
TEST(Text, CutsCountCharactersAndNeverSplitUtf8) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"abcdef", 3, "abc"},
        {"ação", 2, "aç"},                      // ç is two bytes
        {"ação", 3, "açã"},
        {"ação", 10, "ação"},
        {"m²x", 2, "m²"},
        {"€€€", 2, "€€"},                       // three-byte sequences
        {"😀😀", 1, "😀"},                      // four-byte sequence
        {"", 5, ""},
        {"abc", 0, ""},
        {std::string("a\xC3") + "b", 2, std::string("a\xC3")},  // a stray lead byte counts as one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cut_chars(c.text, c.max), c.expected) << c.text << " / " << c.max;
        // Whenever the input is valid UTF-8, the cut result must be valid too.
        EXPECT_TRUE(is_valid_utf8(cut_chars(c.text, c.max)) || !is_valid_utf8(c.text)) << c.text;
    }
    // 200 ASCII bytes plus 3 accented characters count as 203.
    EXPECT_EQ(count_chars(std::string(200, 'x') + "ção"), 203u);
    // 179 ASCII characters plus "ç" make the 180 allowed, which is 181 bytes.
    EXPECT_EQ(cut_chars(std::string(179, 'x') + "çãoz", 180), std::string(179, 'x') + "ç");
}

TEST(Text, TrimsBlanksLikeTheRestOfTheApplication) {
    // The cases include multi-byte blanks at either end, while the space inside "a b" stays.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  abc  ", "abc"},       {"\t\r\nabc\n", "abc"}, {"\xC2\xA0" "abc\xC2\xA0", "abc"},  // NBSP
        {"\xE3\x80\x80" "x", "x"}, {"a b", "a b"},          {"   ", ""},
        {"ção ", "ção"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trim(in), out) << in;
    // Only ASCII letters are lowered; "Ção" keeps its case.
    EXPECT_EQ(ascii_lower("ABC-Ção"), "abc-Ção");
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
    EXPECT_TRUE(is_valid_utf8("m² ação €"));
}

TEST(Uuid, Version4CanonicalAndDistinct) {
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    // 2000 ids must each match the version 4 form, with version digit 4 and variant digit 8 to b.
    // The set of them must hold 2000 entries, so no id repeats.
    for (int i = 0; i < 2000; ++i) {
        const std::string id = new_uuid4();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 2000u);
}

}  // namespace
}  // namespace nimbra
