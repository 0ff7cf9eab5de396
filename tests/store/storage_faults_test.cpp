// Storage faults during the operations that write: a full disk and I/O errors (through a
// fault-injecting SQLite VFS and the file writer's seam), and a read-only data folder at
// start. Each row: the operation, the fault, the message the user reads, and the store and
// disk afterwards (nothing partial), then the same operation once the fault is gone.
#include <sqlite3.h>

#include <cerrno>
#include <functional>

#include "app/core/config.h"
#include "app/core/file_io.h"
#include "app/store/backup.h"
#include "app/store/transfer.h"
#include "tests/store/faulty_vfs.h"
#include "tests/store/store_fixture.h"

namespace nimbra::testing {
namespace {
namespace fs = std::filesystem;

// The three kinds of fault a row can inject. Only the start-up row uses ReadOnlyFolder; DiskFull
// and IoError each get the same six operations in cases().
enum class Fault { DiskFull, IoError, ReadOnlyFolder };

// Gives the Portuguese label used in test output. Any value other than the first two falls to the
// read-only label.
const char* fault_name(Fault f) {
    switch (f) {
        case Fault::DiskFull: return "disco cheio";
        case Fault::IoError: return "erro de E/S";
        default: return "pasta somente leitura";
    }
}

// Declared ahead so the std::function members of FaultCase can take a StorageFaults& before the
// fixture is defined.
class StorageFaults;

// One table row. prepare sets the scene and injects the fault, and act runs the operation and
// gives the user's message. nothing_partial checks the state while the fault is still armed, and
// done checks it after act has run a second time without the fault.
struct FaultCase {
    const char* operation;
    Fault fault;
    std::string expected_message;  // part of the message the user reads
    std::function<void(StorageFaults&)> prepare;
    // Runs the operation; returns the message shown, empty when it succeeded.
    std::function<std::string(StorageFaults&)> act;
    std::function<void(StorageFaults&)> nothing_partial;  // checked while the fault is still there
    std::function<void(StorageFaults&)> done;             // checked after the repeat without the fault
};

// Lets gtest print a row as "operation / fault" in its output instead of raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.operation << " / " << fault_name(c.fault); }

// Re-exports db() and dir_ as public so the free lambdas built in cases() can use them through the
// StorageFaults& they receive.
class StorageFaults : public StoreTest, public ::testing::WithParamInterface<FaultCase> {
public:
    using StoreTest::db;
    using StoreTest::dir_;

    // The VFS is installed before the base opens the store, so the store's connection is opened
    // after it exists. The product added here, with stock 5, is the one every sale row sells.
    void SetUp() override {
        FaultyVfs::install();
        StoreTest::SetUp();
        product_ = db().add_product("789", "Caneca", Decimal::parse("25.90"), "", "", "", 5, true);
    }
    // Both faults are cleared before the base closes the store and deletes the folder. That way
    // the cleanup itself meets no fault and no write hook stays set afterwards.
    void TearDown() override {
        FaultyVfs::disarm();
        set_write_fault_hook({});
        StoreTest::TearDown();
    }

    // The fault, on SQLite files whose path holds `sqlite_part` and on files written through
    // the file writer whose path holds `file_part`.
    void inject(Fault fault, const std::string& sqlite_part, const std::string& file_part) {
        // A read-only folder makes file writes fail with EROFS rather than with a space or I/O
        // error.
        if (fault == Fault::ReadOnlyFolder) {
            FaultyVfs::arm(StorageFault{0, sqlite_part, 0, true});
            set_write_fault_hook([file_part](const fs::path& p) { return p.string().find(file_part) != std::string::npos ? EROFS : 0; });
            return;
        }
        // Disk full maps to SQLITE_FULL for the database side and ENOSPC for the file writer; the
        // other fault maps to SQLITE_IOERR_WRITE and EIO. writes_before_ is passed along, and the
        // import row sets it to 12.
        FaultyVfs::arm(StorageFault{fault == Fault::DiskFull ? SQLITE_FULL : SQLITE_IOERR_WRITE, sqlite_part,
                                    writes_before_, false});
        const int err = fault == Fault::DiskFull ? ENOSPC : EIO;
        set_write_fault_hook([file_part, err](const fs::path& p) { return p.string().find(file_part) != std::string::npos ? err : 0; });
    }
    void remove_fault() {
        FaultyVfs::disarm();
        set_write_fault_hook({});
    }

    // Turns a thrown std::exception into its text and success into an empty string. An exception
    // not derived from std::exception is not caught here and ends the test.
    static std::string message_of(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
    // The argument is pasted after FROM, so a caller can append a WHERE clause, as the import row
    // does.
    std::int64_t count(const std::string& table) {
        return db().connection().prepare("SELECT COUNT(*) AS n FROM " + table).first()->integer("n");
    }
    std::int64_t stock() { return db().product_by_id(product_)->integer("stock"); }
    // The error_code overloads make a missing folder read as an empty list instead of throwing.
    // The backup row relies on this when the backups folder was never created.
    std::vector<std::string> files_in(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        return names;
    }
    // Two units at 25.90, so a saved sale takes stock from 5 to 3.
    Cart sale_cart() { return {line(product_, "Caneca", "2", "25.90")}; }

    // Id of the product added in SetUp; before an import it is the only row in products.
    std::int64_t product_ = 0;
    int writes_before_ = 0;
    // Report of the latest import run, kept so the checks after act can read it.
    std::optional<ProductImportReport> import_;
    // Configuration saved by the settings row's prepare and then changed in its act.
    nlohmann::ordered_json saved_config_;
};

// Data rows in the import file. Together with the SetUp product, a complete import leaves 41
// products.
constexpr int kImportedProducts = 40;
// A path part that none of the files written here contain. It is passed when only the database
// side or only the file writer should fail.
const std::string kNoFile = "<no file>";

// Semicolon-separated, with CRLF line ends and decimal commas; row 3, for example, reads
// "P3;Produto 3;3,50;unidade;3;sim".
void write_products_file(StorageFaults& t) {
    std::string text = "codigo;nome;preco;venda_por;estoque;controlar_estoque\r\n";
    for (int i = 0; i < kImportedProducts; ++i)
        text += "P" + std::to_string(i) + ";Produto " + std::to_string(i) + ";" + std::to_string(i) + ",50;unidade;3;sim\r\n";
    write_file(t.dir_ / "produtos.csv", text);
}

// Builds 13 rows: six operations for each of DiskFull and IoError, plus the start-up row for
// ReadOnlyFolder.
std::vector<FaultCase> cases() {
    std::vector<FaultCase> rows;
    for (Fault fault : {Fault::DiskFull, Fault::IoError}) {
        const std::string sqlite_text = fault == Fault::DiskFull ? "O disco está cheio: a operação não foi gravada."
                                                                 : "Erro de leitura ou gravação no disco: a operação não foi gravada.";

        // Only the database is faulted here. Because act runs again once the fault is gone, done
        // expects exactly one sale and stock 5 − 2 = 3, which shows the failed attempt left
        // nothing behind.
        rows.push_back({"save_sale", fault, sqlite_text, [fault](StorageFaults& t) { t.inject(fault, "nimbra.db", kNoFile); },
                        [](StorageFaults& t) { return t.message_of([&] { t.db().save_sale(t.sale_cart(), 0, "Dinheiro"); }); },
                        [](StorageFaults& t) {
                            EXPECT_EQ(t.count("sales"), 0);
                            EXPECT_EQ(t.count("sale_items"), 0);
                            EXPECT_EQ(t.stock(), 5);
                        },
                        [](StorageFaults& t) {
                            EXPECT_EQ(t.count("sales"), 1);
                            EXPECT_EQ(t.count("sale_items"), 1);
                            EXPECT_EQ(t.stock(), 3);
                        }});

        rows.push_back({"fechar o caixa", fault, sqlite_text,
                        [fault](StorageFaults& t) {
                            // The session is opened and a movement added before the fault is
                            // injected, so only the close meets it. The 100 opened plus the 20
                            // added match the 120 counted at close.
                            t.db().open_cash_session(Decimal(100));
                            t.db().add_cash_movement("entrada", Decimal(20), "Troco");
                            t.inject(fault, "nimbra.db", kNoFile);
                        },
                        [](StorageFaults& t) { return t.message_of([&] { t.db().close_cash_session(Decimal(120), "Fim do dia"); }); },
                        [](StorageFaults& t) {
                            // The failed close must leave the same single session open, with
                            // closed_at still null.
                            auto open = t.db().current_cash_session();
                            ASSERT_TRUE(open.has_value());
                            EXPECT_TRUE(open->is_null("closed_at"));
                            EXPECT_EQ(t.count("cash_sessions"), 1);
                        },
                        [](StorageFaults& t) {
                            EXPECT_FALSE(t.db().current_cash_session().has_value());
                            EXPECT_EQ(t.count("cash_sessions"), 1);
                        }});

        rows.push_back({"importar produtos (CSV) pela metade", fault, sqlite_text,
                        [fault](StorageFaults& t) {
                            write_products_file(t);
                            t.writes_before_ = 12;  // a few records go in before the disk fails
                            t.inject(fault, "nimbra.db", kNoFile);
                        },
                        [](StorageFaults& t) {
                            // The report is stored in import_ so the later checks can read it. Its
                            // error text, if any, is the message.
                            t.import_ = import_products_csv_file(t.db(), t.dir_ / "produtos.csv");
                            return t.import_->error.value_or("");
                        },
                        [](StorageFaults& t) {
                            // Whole records only: what the report counts is what the store holds.
                            ASSERT_TRUE(t.import_.has_value());
                            // Fewer than 40 records went in. The table must hold exactly the SetUp
                            // product plus those reported, with no row lacking a name or price.
                            EXPECT_LT(t.import_->imported, kImportedProducts);
                            EXPECT_EQ(t.count("products"), 1 + t.import_->imported);
                            EXPECT_EQ(t.count("products WHERE name = '' OR price IS NULL"), 0);
                        },
                        [](StorageFaults& t) {
                            // The repeat reports all 40 while the table holds 41, so records
                            // stored by the failed run are not added a second time.
                            EXPECT_EQ(t.import_->imported, kImportedProducts);
                            EXPECT_EQ(t.count("products"), 1 + kImportedProducts);
                        }});

        rows.push_back({"cópia de segurança diária", fault, "Não foi possível fazer a cópia de segurança em ",
                        [fault](StorageFaults& t) {
                            // A config file is written so the backup has one to copy. Both
                            // database and file writes whose path holds "backups" then fail.
                            write_file(t.dir_ / "config.json", "{\"company_name\": \"Loja\"}");
                            t.inject(fault, "backups", "backups");
                        },
                        [](StorageFaults& t) {
                            std::string failure;
                            const bool made = daily_backup(t.db(), t.dir_, t.dir_ / "config.json",
                                                           std::chrono::system_clock::now(), &failure);
                            // The returned flag and the failure text must agree: the backup is
                            // made exactly when no failure text was written.
                            EXPECT_EQ(made, failure.empty());
                            return failure;
                        },
                        [](StorageFaults& t) {
                            // The backups folder must be empty or missing, and a failed backup
                            // must not write the .last_backup marker.
                            EXPECT_EQ(t.files_in(t.dir_ / "backups"), std::vector<std::string>{});
                            EXPECT_FALSE(fs::exists(t.dir_ / ".last_backup"));
                        },
                        [](StorageFaults& t) {
                            // The repeat must leave one database copy and one config copy. Each
                            // database copy is opened and must pass integrity_check and hold only
                            // the SetUp product.
                            int copies = 0;
                            for (const auto& name : t.files_in(t.dir_ / "backups"))
                                copies += name.rfind("nimbra-", 0) == 0 || name.rfind("config-", 0) == 0;
                            EXPECT_EQ(copies, 2);
                            EXPECT_TRUE(fs::exists(t.dir_ / ".last_backup"));
                            for (const auto& name : t.files_in(t.dir_ / "backups")) {
                                if (name.rfind("nimbra-", 0) != 0) continue;
                                sql::Connection copy(t.dir_ / "backups" / name, false);
                                EXPECT_EQ(copy.prepare("PRAGMA integrity_check").first()->text("integrity_check"), "ok");
                                EXPECT_EQ(copy.prepare("SELECT COUNT(*) AS n FROM products").first()->integer("n"), 1);
                            }
                        }});

        rows.push_back({"salvar as configurações", fault, "Não foi possível salvar as configurações. " + std::string(),
                        [fault](StorageFaults& t) {
                            // The first save happens before the fault is armed, so the file on
                            // disk holds "Antes".
                            t.saved_config_ = default_config();
                            t.saved_config_["company_name"] = "Antes";
                            save_config(t.dir_ / "config.json", t.saved_config_, TokenProtector(t.dir_));
                            // Only file writes whose path holds "config.json" fail, and that also
                            // matches a "config.json.tmp" beside it.
                            t.inject(fault, kNoFile, "config.json");
                        },
                        [](StorageFaults& t) {
                            auto changed = t.saved_config_;
                            changed["company_name"] = "Depois";
                            return t.message_of([&] { save_config(t.dir_ / "config.json", changed, TokenProtector(t.dir_)); });
                        },
                        [](StorageFaults& t) {
                            // After the failed save the earlier contents remain and no temporary
                            // file is left.
                            EXPECT_EQ(load_config(t.dir_ / "config.json", TokenProtector(t.dir_))["company_name"], "Antes");
                            EXPECT_FALSE(fs::exists(t.dir_ / "config.json.tmp"));
                        },
                        [](StorageFaults& t) {
                            EXPECT_EQ(load_config(t.dir_ / "config.json", TokenProtector(t.dir_))["company_name"], "Depois");
                        }});

        rows.push_back({"exportar vendas (CSV)", fault, "Não foi possível gravar o arquivo ",
                        [fault](StorageFaults& t) {
                            // A sale paid by PIX is saved first so the export has a row whose text
                            // done can find.
                            t.db().save_sale(t.sale_cart(), 0, "PIX");
                            t.inject(fault, kNoFile, "vendas.csv");
                        },
                        [](StorageFaults& t) { return t.message_of([&] { t.db().export_sales_csv(t.dir_ / "vendas.csv"); }); },
                        [](StorageFaults& t) {
                            // Neither the target file nor a temporary file beside it may exist
                            // after the failed export.
                            EXPECT_FALSE(fs::exists(t.dir_ / "vendas.csv"));
                            EXPECT_FALSE(fs::exists(t.dir_ / "vendas.csv.tmp"));
                        },
                        [](StorageFaults& t) {
                            const auto text = read_file_bytes(t.dir_ / "vendas.csv");
                            ASSERT_TRUE(text.has_value());
                            EXPECT_NE(text->find("PIX"), std::string::npos);
                        }});
    }

    rows.push_back({"abrir a pasta de dados ao iniciar", Fault::ReadOnlyFolder,
                    "Não foi possível abrir o banco de dados na pasta de dados. Verifique se a pasta existe e permite gravação.",
                    [](StorageFaults& t) {
                        // The folder exists, but the fault makes both database and file writes
                        // under it read-only, so opening a store there must fail.
                        fs::create_directories(t.dir_ / "inicio");
                        t.inject(Fault::ReadOnlyFolder, "inicio", "inicio");
                    },
                    [](StorageFaults& t) { return t.message_of([&] { DB start(t.dir_ / "inicio" / "nimbra.db"); }); },
                    [](StorageFaults& t) { EXPECT_EQ(t.files_in(t.dir_ / "inicio"), std::vector<std::string>{}); },
                    [](StorageFaults& t) { EXPECT_TRUE(fs::exists(t.dir_ / "inicio" / "nimbra.db")); }});
    return rows;
}

// Runs one row in order: arm the fault, check the message, check that nothing partial was left,
// then remove the fault. The same act must then succeed, after which the main store is checked and
// must accept one more sale.
TEST_P(StorageFaults, ClearMessageNothingPartialAndWorksOnceTheFaultIsGone) {
    const FaultCase& c = GetParam();
    c.prepare(*this);
    const std::string message = c.act(*this);
    EXPECT_NE(message.find(c.expected_message), std::string::npos) << "message: " << message;
    // The user reads Portuguese, never SQLite's or the system's English.
    for (const char* english : {"disk", "database", "No space", "Input/output", "unable"})
        EXPECT_EQ(message.find(english), std::string::npos) << message;
    // The read-only row has no reason phrase of its own. The other two faults must name their
    // cause in Portuguese.
    if (c.fault != Fault::ReadOnlyFolder) {
        const std::string reason = c.fault == Fault::DiskFull ? "disco está cheio" : "leitura ou gravação no disco";
        EXPECT_NE(message.find(reason), std::string::npos) << message;
    }
    c.nothing_partial(*this);

    // The repeat runs on whatever state the failed attempt left, so done also proves that state
    // was clean.
    remove_fault();
    EXPECT_EQ(c.act(*this), "") << "still failing once the fault is gone";
    c.done(*this);
    // The main store must stay consistent, including after rows that only touched files.
    EXPECT_EQ(db().connection().prepare("PRAGMA integrity_check").first()->text("integrity_check"), "ok");
    // And the store takes the next sale as usual.
    db().save_sale({line(product_, "Caneca", "1", "25.90")}, 0, "Dinheiro");
}

// gtest parameter names may hold only letters, digits and underscores, so accents and spaces are
// dropped. For example, index 3 "cópia de segurança diária" becomes
// "3cpiadeseguranadiria_DiskFull". The index prefix keeps the names distinct.
INSTANTIATE_TEST_SUITE_P(Operations, StorageFaults, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             std::string name = std::to_string(info.index);
                             for (const char* c = info.param.operation; *c; ++c)
                                 if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z')) name += *c;
                             return name + (info.param.fault == Fault::DiskFull ? "_DiskFull"
                                            : info.param.fault == Fault::IoError ? "_IoError" : "_ReadOnly");
                         });

}  // namespace
}  // namespace nimbra::testing
