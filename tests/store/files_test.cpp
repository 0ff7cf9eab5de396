/*
 * Checks the store's file handling. The CSV writer, parser and delimiter guess are tested as plain
 * functions; the sales export, the product file round trip, the import rules and the backups run
 * against the fresh store that StoreTest gives each test. Import tests write exact bytes with
 * write_file, then inspect the report's imported count, first error and lines to fix. Export tests
 * read the file back with read_file and look for exact records. Backup tests use the fixture's
 * folder and clock: copies are named by backup_stamp of the time passed, daily_backup keeps a date
 * marker file, and pruning chooses by modification time.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "app/store/backup.h"
#include "app/store/csv.h"
#include "app/store/db.h"
#include "app/store/text.h"
#include "app/store/transfer.h"
#include "tests/store/store_fixture.h"

namespace nimbra {
namespace {

namespace fs = std::filesystem;
using testing::line;
using testing::StoreTest;

using FilesTest = StoreTest;

// Read in binary mode so CRLF line ends and the leading kBom bytes come back unchanged.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates and writes the exact bytes given, with no line-end translation.
void write_file(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

// The prefix every export is expected to start with, and which some import inputs start with.
const std::string kBom = "\xEF\xBB\xBF";

TEST(Csv, FieldsQuotedOnlyWhenNeeded) {
    // A field is quoted only when it holds ';', a quote, LF or CR, and quotes inside are doubled.
    // Commas and surrounding spaces stay plain because the delimiter is the semicolon.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},           {"", ""},
        {"a;b", "\"a;b\""},           {"diz \"oi\"", "\"diz \"\"oi\"\"\""},
        {"linha\nnova", "\"linha\nnova\""}, {"cr\r", "\"cr\r\""},
        {"vírgula, ok", "vírgula, ok"}, {" espaços ", " espaços "},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(csv_field(in), out) << in;
    // Fields are joined by ';' and the record ends in CRLF, so an empty last field leaves a
    // trailing ';'.
    EXPECT_EQ(csv_record({"a", "b;c", ""}), "a;\"b;c\";\r\n");
}

TEST(Csv, ParserReadsWhatTheWriterWritesAndCommonVariants) {
    struct Case {
        std::string text;
        char delimiter;
        std::vector<std::vector<std::string>> records;
    };
    // Line ends may be CRLF, LF or a lone CR. A quoted field may hold a line break. Blank lines
    // give no record. ";" gives two empty fields, "\"\"" gives one, and empty text gives no
    // records at all.
    const std::vector<Case> cases = {
        {"a;b\r\nc;d\r\n", ';', {{"a", "b"}, {"c", "d"}}},
        {"a,b\nc,d", ',', {{"a", "b"}, {"c", "d"}}},
        {"a;b\rc;d\r", ';', {{"a", "b"}, {"c", "d"}}},
        {"\"x;y\";\"diz \"\"oi\"\"\"\r\n", ';', {{"x;y", "diz \"oi\""}}},
        {"\"multi\r\nlinha\";z\r\n", ';', {{"multi\r\nlinha", "z"}}},
        {"a;b\r\n\r\n\r\nc;d", ';', {{"a", "b"}, {"c", "d"}}},  // blank lines give no record
        {";\r\na;", ';', {{"", ""}, {"a", ""}}},
        {"ab\"c;d", ';', {{"ab\"c", "d"}}},  // a quote inside an unquoted field is literal
        {"\"\"", ';', {{""}}},
        {"", ';', {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_csv(c.text, c.delimiter), c.records) << c.text;
    // Round trip through the writer.
    const std::vector<std::string> fields = {"a;b", "\"q\"", "x\r\ny", "", "ção"};
    // Whatever csv_record writes, parse_csv reads back field for field, including quotes, CRLF,
    // empty and accented fields.
    EXPECT_EQ(parse_csv(csv_record(fields), ';'), std::vector<std::vector<std::string>>{fields});
}

TEST(Csv, DelimiterByCountingInTheFirst4096Characters) {
    struct Case {
        std::string text;
        char expected;
    };
    // 4090 characters plus 6 commas fill exactly the first 4096 characters, so only the commas are
    // counted and ',' wins 6 to 0.
    const std::string accents(4090, 'x');
    std::string multibyte;
    // 4095 two-byte characters put the semicolon at character 4096, inside the window. The commas
    // after it fall outside it.
    for (int i = 0; i < 4095; ++i) multibyte += "ç";  // 4095 characters, 8190 bytes
    const std::vector<Case> cases = {
        {"a;b,c", ';'},  // a tie goes to the semicolon
        {"a,b,c;d", ','},
        {"", ';'},
        {"nome,preco\n\"x;y;z\",1", ';'},
        {accents + ",,,,,," + ";;;;;;;;", ','},      // the semicolons start after character 4096
        {multibyte + ";" + ",,,", ';'},              // counted in characters, not bytes
    };
    for (const auto& c : cases) EXPECT_EQ(sniff_delimiter(c.text), c.expected) << c.text.substr(0, 40);
}

TEST_F(FilesTest, SalesExportRowsPerLineWithBomAndQuoting) {
    // The semicolons in code and name force quoting in the export.
    const auto p = db().add_product("P;1", "Placa; grande", dec("10"));
    CartItem a = line(p, "Placa; grande", "3", "10");
    a.code = "P;1";
    // 1.5 meters at 20 makes a line total of 30.00. The measure holds a line break, so that field
    // is quoted.
    CartItem b = line(std::nullopt, "Banner \"especial\"", "1.5", "20", "meter", "1,5 m\nlinha");
    CartItem c = line(std::nullopt, "Ação", "1", "1");
    // Subtotal 3 × 10 + 1.5 × 20 + 1 × 1 = 61.00, and a discount of 5 gives a total of 56.00.
    // Received and change go out as passed.
    const auto first =
        db().save_sale({a, b, c}, dec("5"), "Crédito", "LOCAL", "", "", "", dec("100"), dec("30"), "ana@example.com");
    // A sale inserted directly with no items, exporting a single row with its raw text values.
    db().connection().exec("INSERT INTO sales (created_at, subtotal, discount, total, payment) "
                           "VALUES ('2025-03-07T14:05:09', '0', '0', '0', 'PIX')");
    const auto path = dir_ / "vendas.csv";
    // Three line rows for the first sale plus one row for the sale without lines.
    EXPECT_EQ(db().export_sales_csv(path), 4);
    const std::string text = read_file(path);
    ASSERT_EQ(text.rfind(kBom, 0), 0u);
    const std::string body = text.substr(3);
    const std::string header =
        "Venda;Data;Pagamento;Status fiscal;Subtotal R$;Desconto R$;Total venda R$;Recebido R$;Troco R$;"
        "Código item;Produto;Quantidade;Preço unitário R$;Total item R$;Unidade;Medida;Operador;CPF/CNPJ do comprador;"
        "Pagamentos\r\n";
    ASSERT_EQ(body.rfind(header, 0), 0u);
    const auto records = parse_csv(body, ';');
    // Five records: the header and the four rows.
    ASSERT_EQ(records.size(), 5u);
    // The sale's columns are repeated on each of its line rows.
    const std::string sale_part = std::to_string(first) + ";" + db().now_text() + ";Crédito;LOCAL;61.00;5.00;56.00;100.00;30.00;";
    EXPECT_NE(body.find(sale_part + "\"P;1\";\"Placa; grande\";3.00;10.00;30.00;unit;;ana@example.com;;Crédito 56.00\r\n"),
              std::string::npos);
    EXPECT_NE(body.find(sale_part + ";\"Banner \"\"especial\"\"\";1.50;20.00;30.00;meter;\"1,5 m\nlinha\";ana@example.com;;Crédito 56.00\r\n"),
              std::string::npos);
    // Column 10 is Produto: Venda, Data, Pagamento, Status fiscal, the five money columns, then
    // Código item.
    EXPECT_EQ(records[3][10], "Ação");
    // A sale without lines: one row, item columns empty.
    EXPECT_EQ(records[4], (std::vector<std::string>{"2", "2025-03-07T14:05:09", "PIX", "LOCAL", "0", "0", "0", "0",
                                                    "0", "", "", "", "", "", "", "", "", "", "PIX 0"}));
    // A target inside a missing folder raises StoreError.
    EXPECT_THROW(db().export_sales_csv(dir_ / "missing" / "x.csv"), StoreError);
}

TEST_F(FilesTest, ProductsFileRoundTripRecreatesTheCatalogue) {
    // Positional arguments: code, name, price, three fiscal codes, stock and the tracking flag.
    // The exported row shows them in that order after the unit.
    db().add_product("A1", "Adesivo; vinil", dec("12.5"), "4911", "5102", "102", 8, true);
    db().add_product("", "Arte \"final\"", dec("80"), "", "", "", 0, false, "meter");
    db().add_product("L2", "Lona", dec("25.90"), "", "", "", 3, false, "sqm");
    const auto path = dir_ / "produtos.csv";
    // Returns the number of products written.
    EXPECT_EQ(write_products_csv(db(), path), 3);
    const std::string text = read_file(path);
    ASSERT_EQ(text.rfind(kBom + "codigo;nome;preco;venda_por;estoque;controlar_estoque;ncm;cfop;csosn_cst;cest;origem;"
                                "unidade_comercial;gtin\r\n", 0), 0u);
    EXPECT_NE(text.find("A1;\"Adesivo; vinil\";12.50;unit;8;1;4911;5102;102;;;;\r\n"), std::string::npos);
    EXPECT_NE(text.find(";\"Arte \"\"final\"\"\";80.00;meter;0;0;;;;;;;\r\n"), std::string::npos);

    DB other(dir_ / "outro.db");
    auto report = import_products_csv_file(other, path);
    EXPECT_TRUE(report.ok()) << report.error.value_or("");
    EXPECT_EQ(report.imported, 3);
    auto fields = [](const Row& p) {
        return p.text("code") + "|" + p.text("name") + "|" + p.text("price") + "|" + p.text("sale_unit") + "|" +
               p.text("stock") + "|" + p.text("track_stock") + "|" + p.text("ncm") + "|" + p.text("cfop") + "|" +
               p.text("csosn_cst");
    };
    const Rows original = db().products();
    Rows imported = other.products();
    ASSERT_EQ(imported.size(), original.size());
    for (std::size_t i = 0; i < original.size(); ++i) EXPECT_EQ(fields(imported[i]), fields(original[i]));
    // Every imported product is queued for sync.
    EXPECT_EQ(other.pending_product_syncs().size(), 3u);  // each queued for the cloud

    // Importing into the source again: products found by code are updated (fiscal codes kept),
    // the one without code is added again.
    report = import_products_csv_file(db(), path);
    EXPECT_TRUE(report.ok());
    EXPECT_EQ(report.imported, 3);
    // Lookup by code ignores case.
    const Row a1 = *db().product_by_code("a1");
    EXPECT_EQ(fields(a1), "A1|Adesivo; vinil|12.50|unit|8|1|4911|5102|102");
    EXPECT_EQ(db().products().size(), 4u);
    // The NCM typed before the checks travels as it is, listed to be fixed.
    ASSERT_EQ(report.to_fix.size(), 1u);
    EXPECT_EQ(report.to_fix[0], "linha 2 (Adesivo; vinil): O NCM tem 8 dígitos.");
}

// Every tax field goes out and comes back; a file of the earlier form (without the tax
// columns) leaves them as stored; an empty field in a file that has the column clears it.
TEST_F(FilesTest, TaxClassificationTravelsAndAnOlderFileKeepsIt) {
    db().add_product("P1", "Pôster", dec("10"), testing::full_tax(), 4, true);
    const auto path = dir_ / "produtos.csv";
    write_products_csv(db(), path);
    DB other(dir_ / "outro.db");
    // Imported with a tax regime given, which the later partial import also passes.
    ASSERT_TRUE(import_products_csv_file(other, path, fiscal::Crt::SimplesNacional).ok());
    using testing::tax_of;
    // Order used by tax_of: NCM, CFOP, CSOSN/CST, CEST, origin, commercial unit, GTIN.
    const std::string all = "49111090|5102|102|2806300|2|CX|4006381333931";
    EXPECT_EQ(tax_of(*other.product_by_code("P1")), all);

    // A file without tax columns updates the name and leaves all tax fields as stored.
    write_file(dir_ / "antigo.csv", kBom + "codigo;nome;preco;venda_por;estoque;controlar_estoque\r\nP1;Pôster grande;12;unit;0;0\r\n");
    const auto older = import_products_csv_file(db(), dir_ / "antigo.csv");
    ASSERT_TRUE(older.ok()) << *older.error;
    EXPECT_TRUE(older.to_fix.empty());
    const Row kept = *db().product_by_code("P1");
    EXPECT_EQ(kept.text("name"), "Pôster grande");
    EXPECT_EQ(tax_of(kept), all) << "an older file clears nothing";

    // No kBom and LF line ends. For P1 the empty CEST clears it and the unit and GTIN come back in
    // upper case. P2 is new and keeps what was typed.
    write_file(dir_ / "parcial.csv", "codigo;nome;preco;cest;gtin;unidade_comercial\nP1;Pôster;10;;sem gtin;un\nP2;Novo;5;123;789;UNIDADE\n");
    const auto partial = import_products_csv_file(db(), dir_ / "parcial.csv", fiscal::Crt::SimplesNacional);
    ASSERT_TRUE(partial.ok()) << *partial.error;
    EXPECT_EQ(tax_of(*db().product_by_code("P1")), "49111090|5102|102||2|UN|SEM GTIN");
    EXPECT_EQ(tax_of(*db().product_by_code("P2")), "|||123||UNIDADE|789") << "kept as typed, to be fixed";
    ASSERT_EQ(partial.to_fix.size(), 1u);
    EXPECT_EQ(partial.to_fix[0],
              "linha 3 (Novo): O CEST tem 7 dígitos. A unidade comercial tem de 1 a 6 caracteres, sem espaços "
              "(por exemplo UN, M, M2). O GTIN tem 8, 12, 13 ou 14 dígitos, ou é \"SEM GTIN\".");
}

TEST_F(FilesTest, EnglishCommaFileAndUnitMapping) {
    const auto path = dir_ / "en.csv";
    // English headers, commas and a quoted decimal comma: "12,50" becomes 12.50, and 1.234 is
    // stored as 1.23.
    write_file(path,
               "code,name,price,sale_unit,estoque,controlar_estoque\n"
               "E1,Banner,\"12,50\",M2,3,1\n"
               "E2,Caneca,7.5,kg,4,true\n"
               "E3, ,1,unit,1,1\n"  // empty name: skipped, not counted
               "E4,Lona,1.234,Metro Quadrado,0,sim\n");
    const auto report = import_products_csv_file(db(), path);
    ASSERT_TRUE(report.ok()) << *report.error;
    EXPECT_EQ(report.imported, 3);
    EXPECT_EQ(db().product_by_code("E1")->text("sale_unit"), "sqm");
    EXPECT_EQ(db().product_by_code("E1")->text("price"), "12.50");
    // The file says 1, but tracking is kept only for products sold by unit, and E1 sells by sqm.
    EXPECT_EQ(db().product_by_code("E1")->integer("track_stock"), 0);  // tracking only by the unit
    EXPECT_EQ(db().product_by_code("E2")->text("sale_unit"), "unit");
    EXPECT_EQ(db().product_by_code("E2")->integer("track_stock"), 1);
    EXPECT_EQ(db().product_by_code("E4")->text("price"), "1.23");
    // A name of only a space is skipped and not counted, so 3 of the 4 rows are imported.
    EXPECT_FALSE(db().product_by_code("E3"));

    struct Case {
        std::string text, unit;
    };
    for (const Case& c : std::vector<Case>{{"unit", "unit"}, {"Unidade", "unit"}, {" METER ", "meter"},
                                           {"metro", "meter"}, {"M", "meter"}, {"sqm", "sqm"}, {"m2", "sqm"},
                                           {"M²", "sqm"}, {"metro quadrado", "sqm"}, {"kg", "unit"}, {"", "unit"},
                                           {"metros", "unit"}}) {
        // Matching trims spaces and ignores case. Unknown text, including "kg" and "metros", falls
        // back to unit.
        EXPECT_EQ(import_sale_unit(c.text), c.unit) << c.text;
    }
}

TEST_F(FilesTest, ImportTrackingFlagValues) {
    // Trimmed and case-insensitive: 1, true, sim and yes mean tracked, and anything else means
    // untracked.
    const std::vector<std::pair<std::string, int>> cases = {
        {"1", 1}, {"true", 1}, {" SIM ", 1}, {"Yes", 1}, {"0", 0}, {"não", 0}, {"", 0}, {"on", 0}, {"2", 0},
    };
    std::string text = "codigo;nome;preco;venda_por;estoque;controlar_estoque\r\n";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        text += "T" + std::to_string(i) + ";Item;1;unit;1;" + cases[i].first + "\r\n";
    }
    write_file(dir_ / "t.csv", kBom + text);
    ASSERT_TRUE(import_products_csv_file(db(), dir_ / "t.csv").ok());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(db().product_by_code("T" + std::to_string(i))->integer("track_stock"), cases[i].second)
            << cases[i].first;
    }
}

TEST_F(FilesTest, ImportStopsAtTheFirstFailingRecordKeepingEarlierOnes) {
    db().add_product("KEEP", "Existente", dec("1"), "", "", "", 7, true);
    struct Case {
        std::string what;
        std::string body;
        std::int64_t imported;
        std::string message_part;
    };
    const std::string head = "codigo;nome;preco;venda_por;estoque;controlar_estoque\r\n";
    const std::vector<Case> cases = {
        {"stock 5,0", head + "S1;Um;1;unit;2;0\r\nS2;Dois;1;unit;\"5,0\";0\r\nS3;Três;1;unit;1;0\r\n", 1,
         "Estoque inválido na linha 3: \"5,0\" não é um número inteiro."},
        {"price abc", head + "P1;Um;1;unit;0;0\r\nP2;Dois;abc;unit;0;0\r\n", 1, "Preço inválido na linha 3: \"abc\"."},
        {"negative stock", head + "N1;Um;1;unit;-3;0\r\n", 0, "Estoque não pode ser negativo."},
        {"negative price", head + "N2;Um;-1;unit;0;0\r\n", 0, "O preço não pode ser negativo."},
        // An existing code updates and ignores the file's stock, even when it is no number.
        {"existing code", head + "keep;Renomeado;2;unit;xyz;0\r\n", 1, ""},
    };
    for (const auto& c : cases) {
        write_file(dir_ / "f.csv", kBom + c.body);
        const auto report = import_products_csv_file(db(), dir_ / "f.csv");
        // "existing code" expects an empty error, which means that import succeeded.
        EXPECT_EQ(report.imported, c.imported) << c.what;
        EXPECT_EQ(report.error.value_or(""), c.message_part) << c.what;
    }
    // S1 came before the failing row and was kept. S3 came after it and was never imported.
    EXPECT_TRUE(db().product_by_code("S1"));
    EXPECT_FALSE(db().product_by_code("S3"));
    const Row kept = *db().product_by_code("KEEP");
    EXPECT_EQ(kept.text("name"), "Renomeado");
    // Stock and tracking remain 7 and 1 because an update by code ignores the file's stock.
    EXPECT_EQ(kept.integer("stock"), 7);
    EXPECT_EQ(kept.integer("track_stock"), 1);

    // A Latin-1 byte refuses the whole file, so X is not added.
    write_file(dir_ / "bad.csv", "codigo;nome\r\nX;caf\xE9\r\n");  // Latin-1, not UTF-8
    auto report = import_products_csv_file(db(), dir_ / "bad.csv");
    EXPECT_EQ(report.error.value_or(""), "O arquivo não está em UTF-8.");
    EXPECT_FALSE(db().product_by_code("X"));
    report = import_products_csv_file(db(), dir_ / "absent.csv");
    EXPECT_EQ(report.error.value_or(""), "Não foi possível abrir o arquivo.");
    write_file(dir_ / "empty.csv", "");
    // An empty file imports nothing and still reports success.
    EXPECT_TRUE(import_products_csv_file(db(), dir_ / "empty.csv").ok());
}

TEST_F(FilesTest, BackupCopiesDatabaseAndConfiguration) {
    db().add_product("B", "Backup", dec("1"));
    const auto config = dir_ / "config.json";
    write_file(config, "{\"company_name\": \"NIMBRA GRÁFICA\"}");
    // The configuration's modification time is moved 48 hours back, so the test can check that the
    // copy keeps it.
    const auto old_time = fs::last_write_time(config) - std::chrono::hours(48);
    fs::last_write_time(config, old_time);
    const auto files = make_backup(db(), dir_ / "backups", config, clock_.now);
    const std::string stamp = backup_stamp(clock_.now);
    // Eight digits, a dash and six digits.
    EXPECT_TRUE(std::regex_match(stamp, std::regex("^\\d{8}-\\d{6}$")));
    EXPECT_EQ(files.database, dir_ / "backups" / ("nimbra-" + stamp + ".db"));
    ASSERT_TRUE(files.config);
    EXPECT_EQ(read_file(*files.config), read_file(config));
    EXPECT_EQ(fs::last_write_time(*files.config), old_time);
    {
        DB copy(files.database);
        EXPECT_TRUE(copy.product_by_code("B"));
    }
    fs::remove(config);
    // Advanced one second so the second backup gets a different stamp. With the configuration
    // gone, no configuration copy is made.
    clock_.now += std::chrono::seconds(1);
    EXPECT_FALSE(make_backup(db(), dir_ / "backups", config, clock_.now).config);
}

TEST_F(FilesTest, BackupIsConsistentWhileAnotherConnectionWrites) {
    std::atomic<bool> stop{false};
    // A second connection saves two-line sales nonstop while the copies are taken.
    std::thread writer([&] {
        DB other(db_path());
        int i = 0;
        while (!stop) {
            other.save_sale({line(std::nullopt, "x", "1", "1"), line(std::nullopt, "y", "2", "1")}, dec(0), "PIX");
            ++i;
        }
    });
    for (int round = 0; round < 3; ++round) {
        const auto target = dir_ / ("copy" + std::to_string(round) + ".db");
        // Each copy must be intact and hold only whole sales, even while the other connection is
        // writing.
        db().backup_to(target);
        sql::Connection copy(target, false);
        auto check = copy.prepare("PRAGMA integrity_check");
        ASSERT_TRUE(check.step());
        EXPECT_EQ(check.column(0).text(), "ok");
        // Every copied sale has both of its lines.
        auto partial = copy.prepare(
            "SELECT count(*) FROM sales s WHERE (SELECT count(*) FROM sale_items i WHERE i.sale_id = s.id) <> 2");
        ASSERT_TRUE(partial.step());
        EXPECT_EQ(partial.column(0).integer(), 0);
    }
    stop = true;
    writer.join();
}

TEST_F(FilesTest, DailyBackupOncePerDayAndKeepsTwelveNewestCopies) {
    const auto config = dir_ / "config.json";
    write_file(config, "{}");
    const auto backups = dir_ / "backups";
    auto day = clock_.now;
    // Fourteen days, one backup per day. A second call in the same day returns false, and the
    // marker holds the day's local date.
    for (int i = 0; i < 14; ++i) {
        EXPECT_TRUE(daily_backup(db(), dir_, config, day)) << "day " << i;
        EXPECT_FALSE(daily_backup(db(), dir_, config, day + std::chrono::hours(1))) << "same day, second start";
        EXPECT_EQ(trim(read_file(dir_ / ".last_backup")), local_date_text(day));
        day += std::chrono::hours(24);
    }
    std::vector<std::string> databases, configs;
    for (const auto& entry : fs::directory_iterator(backups)) {
        const std::string name = entry.path().filename().string();
        (name.rfind("nimbra-", 0) == 0 ? databases : configs).push_back(name);
    }
    std::sort(databases.begin(), databases.end());
    // Only the 12 newest database copies remain, so days 0 and 1 are gone and the oldest left is
    // from day 2, which is 48 hours after the start.
    EXPECT_EQ(databases.size(), 12u);
    EXPECT_EQ(configs.size(), 14u);  // configuration copies are never pruned
    EXPECT_EQ(databases.front(), "nimbra-" + backup_stamp(clock_.now + std::chrono::hours(48)) + ".db");

    // A marker with blanks around today's date still counts.
    write_file(dir_ / ".last_backup", "  " + local_date_text(day) + "\n");
    EXPECT_FALSE(daily_backup(db(), dir_, config, day));
}

TEST_F(FilesTest, FailedDailyBackupLeavesNoMarkerAndIsRetried) {
    // A file in place of the backups folder makes the backup fail.
    write_file(dir_ / "backups", "a file where the folder should be");
    EXPECT_FALSE(daily_backup(db(), dir_, dir_ / "config.json", clock_.now));
    // Without a marker, the next call tries again, and it succeeds once the file is removed.
    EXPECT_FALSE(fs::exists(dir_ / ".last_backup"));
    fs::remove(dir_ / "backups");
    EXPECT_TRUE(daily_backup(db(), dir_, dir_ / "config.json", clock_.now));
    EXPECT_TRUE(fs::exists(dir_ / ".last_backup"));
}

TEST_F(FilesTest, PruningFollowsModificationTimeAndTouchesNothingElse) {
    const auto backups = dir_ / "backups";
    fs::create_directories(backups);
    const auto base = fs::file_time_type::clock::now();
    // Names in one order, modification times in the reverse: the times decide.
    for (int i = 0; i < 5; ++i) {
        // Name i has a modification time i hours before base, so by name 04 is newest, but by time
        // 00 is newest.
        const auto p = backups / ("nimbra-2025010" + std::to_string(i) + "-000000.db");
        write_file(p, "x");
        fs::last_write_time(p, base - std::chrono::hours(i));
    }
    // Files that are not database copies of this form stay whatever their age, including the -wal
    // file.
    for (const char* other : {"config-20250101-000000.json", "nimbra-20250101-000000.db-wal", "notas.txt"}) {
        write_file(backups / other, "x");
    }
    // Keeps the 2 newest copies by modification time: 00 and 01.
    prune_backups(backups, 2);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(backups)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"nimbra-20250100-000000.db", "nimbra-20250101-000000.db",
                                           "config-20250101-000000.json", "nimbra-20250101-000000.db-wal",
                                           "notas.txt"}));
    // A missing folder is accepted without an exception.
    EXPECT_NO_THROW(prune_backups(dir_ / "no-such-folder"));
}

}  // namespace
}  // namespace nimbra
