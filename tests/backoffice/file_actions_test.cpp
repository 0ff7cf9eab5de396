/*
 * Checks the file actions: exporting sales, exporting and importing products, and making backups
 * automatically or on request. The fixture's dialog stub supplies the chosen file for each action
 * and records every box shown, and the tests read those records back. The sales file is checked by
 * parsing it with Python's csv module. Products make a round trip through an export, a restart on
 * an emptied store and a re-import. The backup tests check the dated marker file, that failures
 * leave the window usable, and when an error box appears.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QProcess>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/ui/file_actions.h"
#include "tests/backoffice/store_at.h"
#include "tests/support/gui_fixture.h"

namespace nimbra::test {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary so line endings and a BOM come back unchanged.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Writes in binary, so "\r\n" and BOM bytes reach the file exactly as given.
void write_all(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// An unreadable or missing folder yields an empty list, because the error code ends the loop
// instead of throwing. Names shorter than the suffix are skipped before their tail is compared.
std::vector<fs::path> files_like(const fs::path& folder, const std::string& prefix, const std::string& suffix) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(it->path());
    }
    return out;
}

// The fixture counts products_changed signals in product_refreshes_. listen has to run again after
// every restart, because the connection is bound to the current app's page host.
class FileActionsTest : public BackofficeTest {
protected:
    void SetUp() override {
        BackofficeTest::SetUp();
        listen();
    }
    // Counts the product changes said on the current main screen.
    void listen() {
        QObject::connect(&app_->events, &ChangeEvents::products_changed, app_->page_host.data(),
                         [this] { ++product_refreshes_; });
    }
    // Deletes the database together with its -wal and -shm side files, so the restarted app has no
    // products at all.
    void restart_with_empty_store() {
        stop();
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(paths_.DB_PATH.string() + suffix);
        start_backoffice();
        listen();
    }
    // Queues the file answer before calling the import, which otherwise finds the file dialog
    // cancelled.
    void import(const fs::path& file) {
        dialogs().reply_file(QString::fromStdString(file.string()));
        import_products_csv(context());
    }
    // Every product column that the products file carries or that the import may touch.
    std::vector<std::vector<std::string>> catalogue() {
        std::vector<std::vector<std::string>> out;
        // Rows come in the order products() returns them; the expectations below show that this is
        // by name, not by code (Chaveiro before Faixa).
        for (const Row& p : db().products())
            out.push_back({p.text("code"), p.text("name"), p.text("price"), p.text("sale_unit"), p.text("stock"),
                           p.text("track_stock"), p.text("ncm"), p.text("cfop"), p.text("csosn_cst")});
        return out;
    }

    int product_refreshes_ = 0;
};

// One item name holds a semicolon and quotes to test quoting, the second item is measured in sqm,
// and the cloud sale has no items.
TEST_F(FileActionsTest, SalesExportOpensInPythonsCsvModule) {
    db().save_sale({item(std::nullopt, "Álbum; capa \"dura\"", "2", "12.50"),
                    item(std::nullopt, "Lona", "2.5", "25.90", "sqm", "2,50 m x 1,00 m")},
                   Decimal(0), "Crédito", "LOCAL", "", "", "", Decimal::parse("89.75"), Decimal(0));
    db().upsert_cloud_sale(nlohmann::json{{"id", "nuvem-2"}, {"created_at", "2025-03-06T10:00:00"},
                                          {"total", "3.00"}, {"payment_method", "PIX"}});

    // No file answer is queued yet, so the save dialog is cancelled and no box follows it.
    export_sales_csv_ui(context());  // cancelled
    EXPECT_EQ(last_shown().kind, "save_file");
    EXPECT_EQ(last_shown().title, "Exportar vendas");

    const fs::path file = base_ / "vendas exportadas.csv";
    dialogs().reply_file(QString::fromStdString(file.string()));
    export_sales_csv_ui(context());
    EXPECT_EQ(last_shown().kind, "information");
    EXPECT_EQ(last_shown().title, "Exportar CSV");
    // Three item rows: the two lines of sale 1 plus one row for the cloud sale, which has no
    // lines.
    EXPECT_EQ(last_shown().text.toStdString(),
              "Exportação concluída: 3 linha(s) de itens.\nArquivo: " + file.string());

    const fs::path script = base_ / "read_export.py";
    // The script demands a UTF-8 BOM, splits on ';' and prints the rows as ASCII-only JSON, so the
    // accents survive whatever encoding the console uses.
    write_all(script,
              "import csv, json, sys\n"
              "raw = open(sys.argv[1], 'rb').read()\n"
              "assert raw.startswith(b'\\xef\\xbb\\xbf'), 'no BOM'\n"
              "with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:\n"
              "    rows = list(csv.reader(f, delimiter=';'))\n"
              "sys.stdout.write(json.dumps(rows, ensure_ascii=True))\n");
    QProcess python;
    python.start("python3", {QString::fromStdString(script.string()), QString::fromStdString(file.string())});
    // The wait is capped at 60 seconds; on failure, Python's stderr is shown.
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const auto rows = nlohmann::json::parse(python.readAllStandardOutput().toStdString());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], nlohmann::json({"Venda", "Data", "Pagamento", "Status fiscal", "Subtotal R$", "Desconto R$",
                                       "Total venda R$", "Recebido R$", "Troco R$", "Código item", "Produto",
                                       "Quantidade", "Preço unitário R$", "Total item R$", "Unidade", "Medida",
                                       "Operador", "CPF/CNPJ do comprador", "Pagamentos"}));
    // The subtotal is 2 × 12.50 + 2.5 × 25.90 = 25.00 + 64.75 = 89.75. The code field is empty
    // because the item has no product.
    EXPECT_EQ(rows[1], nlohmann::json({"1", "2025-03-07T14:05:09", "Crédito", "LOCAL", "89.75", "0.00", "89.75",
                                       "89.75", "0.00", "", "Álbum; capa \"dura\"", "2.00", "12.50", "25.00", "unit",
                                       "", "", "", "Crédito 89.75"}));
    EXPECT_EQ(rows[2][10], "Lona");
    EXPECT_EQ(rows[2][15], "2,50 m x 1,00 m");
    // The downloaded sale is numbered 2 locally, after the one local sale.
    EXPECT_EQ(rows[3][0], "2");
    EXPECT_EQ(rows[3][9], "");  // a sale without lines
}

TEST_F(FileActionsTest, ExportReimportAndImportAgainCarryTheFiscalCodes) {
    db().add_product("ALB", "Álbum; capa dura", Decimal::parse("25.90"), "48201000", "5102", "102", 3, true);
    db().add_product("BAN", "Banner", Decimal::parse("40"), "", "", "", 0, false, "meter");
    db().add_product("LONA", "Lona fosca", Decimal::parse("25.9"), "3921", "", "", 0, false, "sqm");  // typed before the checks
    const auto original = catalogue();

    const fs::path file = base_ / "produtos.csv";
    dialogs().reply_file(QString::fromStdString(file.string()));
    export_products_csv(context());
    EXPECT_EQ(dialogs().shown.front().title, "Exportar produtos");
    EXPECT_EQ(last_shown().title, "Produtos");
    EXPECT_EQ(last_shown().text, "Produtos exportados.");

    // On an empty store, one import adds all three products, raises exactly one products_changed
    // signal and reports the single fiscal code that still needs fixing.
    restart_with_empty_store();
    import(file);
    EXPECT_EQ(last_shown().kind, "information");
    EXPECT_EQ(last_shown().title, "Importação");
    EXPECT_EQ(last_shown().text, QString::fromUtf8("3 produto(s) importado(s).\n\nClassificação fiscal a corrigir em Produtos "
                                                   "antes de emitir NFC-e (1 produto(s)):\n• linha 3 (Lona fosca): O NCM "
                                                   "tem 8 dígitos."));
    EXPECT_EQ(product_refreshes_, 1);
    auto recreated = catalogue();
    EXPECT_EQ(recreated, original) << "every field travels, the codes too";

    // Codes and stock changed here since; a second import brings the file's codes back and
    // leaves the stock as stored.
    const Row album = *db().product_by_code("ALB");
    // The NCM, CFOP, CSOSN and stock are changed to values that differ from the file's.
    db().update_product(album.integer("id"), "ALB", "Álbum; capa dura", Decimal::parse("25.90"), "49111090", "5101", "900",
                        "unit", 9, true);
    import(file);
    for (auto& row : recreated)
        if (row[0] == "ALB") row[4] = "9";  // as stored, not as in the file
    EXPECT_EQ(catalogue(), recreated);
}

// The file uses commas, English headings and CRLF endings. A quoted "12,50" is read as 12.50, "M2"
// becomes sqm and "kg" is stored as unit. The row with no code and no name is skipped, so two
// products are imported.
TEST_F(FileActionsTest, CommaSeparatedEnglishHeadings) {
    const fs::path file = base_ / "english.csv";
    write_all(file, "code,name,price,sale_unit\r\nX1,Faixa,\"12,50\",M2\r\nX2,Chaveiro,3.5,kg\r\n,,9,unit\r\n");
    import(file);
    EXPECT_EQ(last_shown().text, "2 produto(s) importado(s).");
    EXPECT_EQ(catalogue(), (std::vector<std::vector<std::string>>{
                               {"X2", "Chaveiro", "3.50", "unit", "0", "0", "", "", ""},
                               {"X1", "Faixa", "12.50", "sqm", "0", "0", "", "", ""}}));
}

// The file has a BOM and Portuguese headings; "unidade" becomes unit and "sim" becomes 1. A stock
// of "5,0" on the second record ends the import with an error naming that value. N1 stays, N3 is
// never reached, and no products_changed signal is raised.
TEST_F(FileActionsTest, ImportStopsAtAStockOfFiveCommaZeroKeepingTheRecordsBefore) {
    const fs::path file = base_ / "estoque.csv";
    write_all(file, "\xEF\xBB\xBF" "codigo;nome;preco;venda_por;estoque;controlar_estoque\r\n"
                    "N1;Um;1,00;unidade;1;sim\r\nN2;Dois;2;unit;5,0;1\r\nN3;Três;3;unit;1;0\r\n");
    import(file);
    EXPECT_EQ(last_shown().kind, "error");
    EXPECT_EQ(last_shown().title, "Importação");
    EXPECT_NE(last_shown().text.indexOf("5,0"), -1) << last_shown().text.toStdString();
    EXPECT_EQ(catalogue(), (std::vector<std::vector<std::string>>{{"N1", "Um", "1.00", "unit", "1", "1", "", "", ""}}));
    EXPECT_EQ(product_refreshes_, 0);
    EXPECT_EQ(db().pending_product_syncs().size(), 1u);  // the kept record waits for the cloud

    // With no file answer queued, the only dialog shown is the one that picks the file.
    dialogs().clear();
    import_products_csv(context());  // cancelled
    ASSERT_EQ(dialogs().shown.size(), 1u);
    EXPECT_EQ(dialogs().shown[0].title, "Importar produtos");
}

// The folder does not exist, so writing fails. No box follows the save dialog, and the diagnostics
// log names export_products_csv.
TEST_F(FileActionsTest, ProductsExportFailureShowsNoBoxAndIsLogged) {
    dialogs().reply_file(QString::fromStdString((base_ / "sem-pasta" / "produtos.csv").string()));
    export_products_csv(context());
    EXPECT_EQ(last_shown().kind, "save_file");
    EXPECT_NE(read_all(paths_.DIAGNOSTICS_PATH).find("export_products_csv"), std::string::npos);
}

TEST_F(FileActionsTest, StartingTwiceOnOneDayMakesOneAutomaticBackup) {
    const std::string today = QDate::currentDate().toString("yyyy-MM-dd").toStdString();
    // SetUp started the window once; the backup runs beside the window.
    app_->wait_for_backup();
    EXPECT_EQ(files_like(paths_.BACKUPS_DIR, "nimbra-", ".db").size(), 1u);
    // The marker holds today's date with no trailing newline.
    EXPECT_EQ(read_all(paths_.LAST_BACKUP_PATH), today);
    stop();
    start_backoffice();
    app_->wait_for_backup();
    // A second start on the same day makes no new copy, because the marker already names today.
    EXPECT_EQ(files_like(paths_.BACKUPS_DIR, "nimbra-", ".db").size(), 1u);

    // A marker from another day: the next start backs up again.
    for (const auto& f : files_like(paths_.BACKUPS_DIR, "nimbra-", ".db")) fs::remove(f);
    // An older date in the marker makes the next start back up again and rewrite the marker with
    // today.
    write_all(paths_.LAST_BACKUP_PATH, "2000-01-01\n");
    stop();
    start_backoffice();
    app_->wait_for_backup();
    EXPECT_EQ(files_like(paths_.BACKUPS_DIR, "nimbra-", ".db").size(), 1u);
    EXPECT_EQ(read_all(paths_.LAST_BACKUP_PATH), today);
}

TEST_F(FileActionsTest, AFailedAutomaticBackupLeavesNoMarkerAndTheWindowWorks) {
    app_->wait_for_backup();
    stop();
    // A file where the backups folder goes: the copy cannot be made.
    fs::remove_all(paths_.BACKUPS_DIR);
    // A plain file takes the backups folder's place, so the copy cannot be made.
    write_all(paths_.BACKUPS_DIR, "not a folder");
    fs::remove(paths_.LAST_BACKUP_PATH);
    start_backoffice();
    app_->wait_for_backup();
    EXPECT_FALSE(fs::exists(paths_.LAST_BACKUP_PATH));  // the next start tries again
    EXPECT_EQ(read_all(paths_.BACKUPS_DIR), "not a folder");
    // An automatic backup failure opens no box, and the store keeps accepting writes.
    EXPECT_TRUE(boxes().empty());
    app_->db->add_product("X1", "Depois do backup", Decimal(1));
    EXPECT_TRUE(app_->db->product_by_code("X1"));
}

TEST_F(FileActionsTest, BackupOnRequestCopiesDatabaseAndConfiguration) {
    // Saves the configuration first, so there is a config file for the backup to copy.
    app_->save_config();
    EXPECT_TRUE(backup_data(context()));
    EXPECT_EQ(last_shown().kind, "information");
    EXPECT_EQ(last_shown().title, "Backup");
    EXPECT_EQ(last_shown().text.toStdString(), "Backup criado em:\n" + fs::absolute(paths_.BACKUPS_DIR).string());
    EXPECT_FALSE(files_like(paths_.BACKUPS_DIR, "config-", ".json").empty());

    // A backups "folder" that is a file: failure, shown only when not silent.
    fs::remove_all(paths_.BACKUPS_DIR);
    write_all(paths_.BACKUPS_DIR, "not a folder");
    dialogs().clear();
    // When silent, the failure returns false and shows nothing; without silent, it shows an error
    // box titled Backup.
    EXPECT_FALSE(backup_data(context(), true));
    EXPECT_TRUE(dialogs().shown.empty());
    EXPECT_FALSE(backup_data(context()));
    EXPECT_EQ(last_shown().kind, "error");
    EXPECT_EQ(last_shown().title, "Backup");
}

}  // namespace
}  // namespace nimbra::test
