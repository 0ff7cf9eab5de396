// Customers in the store: the form's rules, the search (index and walk agree), the file round
// trip, and the buyer a sale names.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/store/customer_transfer.h"
#include "app/store/db.h"
#include "tests/store/store_fixture.h"

namespace nimbra {
namespace {

namespace fs = std::filesystem;
using testing::line;
using testing::StoreTest;

using CustomersTest = StoreTest;

// Collects the name column in row order, so comparing the result also checks the order in which
// rows come back.
std::vector<std::string> names_of(const Rows& rows) {
    std::vector<std::string> out;
    for (const Row& r : rows) out.push_back(r.text("name"));
    return out;
}

TEST_F(CustomersTest, DocumentsAreCheckedAndStoredWithoutPunctuation) {
    struct Case {
        std::string typed;
        std::string stored;  // empty: refused
    };
    // A typed document whose expected stored value is empty must be refused. Accepted documents
    // are stored without punctuation and with letters in upper case.
    const std::vector<Case> cases = {
        {"529.982.247-25", "52998224725"},
        {"52998224725", "52998224725"},
        {"11.222.333/0001-81", "11222333000181"},
        {"12.ABC.345/01DE-35", "12ABC34501DE35"},
        {"12.abc.345/01de-35", "12ABC34501DE35"},  // lower case typed: stored upper
        {"", ""},                                  // no document is allowed
        {"529.982.247-24", ""},                    // wrong check digit
        {"11.222.333/0001-82", ""},
        {"12.ABC.345/01DE-36", ""},
        {"1234", ""},
    };
    // Numbers the names so each case adds a distinct customer.
    int n = 0;
    for (const Case& c : cases) {
        const CustomerFields fields{"Cliente " + std::to_string(++n), c.typed};
        if (!c.typed.empty() && c.stored.empty()) {
            EXPECT_THROW(db().add_customer(fields), StoreError) << c.typed;
            continue;
        }
        const std::int64_t id = db().add_customer(fields);
        // The empty typed document is accepted and stored as empty.
        EXPECT_EQ(db().customer_by_id(id)->text("document"), c.stored) << c.typed;
        if (!c.stored.empty()) db().delete_customer(id);  // the next case may hold the same document
    }
}

TEST_F(CustomersTest, FormRulesAndDocumentHeldOnce) {
    // Refused: a name of only spaces, a name of 201 characters, an email with no '@', and an email
    // with nothing before the '@'.
    EXPECT_THROW(db().add_customer(CustomerFields{"  "}), StoreError);
    EXPECT_THROW(db().add_customer(CustomerFields{std::string(201, 'a')}), StoreError);
    EXPECT_THROW(db().add_customer(CustomerFields{"Ana", "", "", "sem-arroba"}), StoreError);
    EXPECT_THROW(db().add_customer(CustomerFields{"Ana", "", "", "@x.com"}), StoreError);
    // The spaces around the name are trimmed, while phone, email, address and notes are stored
    // exactly as typed.
    const std::int64_t ana = db().add_customer(
        CustomerFields{" Ana Souza ", "529.982.247-25", "(11) 98765-4321", "ana@exemplo.com.br", "Rua A, 1", "VIP"});
    const Row stored = *db().customer_by_id(ana);
    EXPECT_EQ(stored.text("name"), "Ana Souza");
    EXPECT_EQ(stored.text("phone"), "(11) 98765-4321");
    EXPECT_EQ(stored.text("email"), "ana@exemplo.com.br");
    EXPECT_EQ(stored.text("address"), "Rua A, 1");
    EXPECT_EQ(stored.text("notes"), "VIP");
    // The same CPF typed without punctuation still collides, and the message names the customer
    // who already holds it.
    try {
        db().add_customer(CustomerFields{"Outra", "52998224725"});
        FAIL() << "a second customer with the same CPF was stored";
    } catch (const StoreError& e) {
        EXPECT_STREQ(e.what(), "Já existe um cliente com este CPF: Ana Souza.");
    }
    // Editing keeps its own document; a failed edit changes nothing.
    db().update_customer(ana, CustomerFields{"Ana S.", "52998224725", "11 5555-0000"});
    EXPECT_EQ(db().customer_by_id(ana)->text("name"), "Ana S.");
    // A wrong check digit refuses the whole edit, so the name stays 'Ana S.'.
    EXPECT_THROW(db().update_customer(ana, CustomerFields{"Ana X", "11.222.333/0001-82"}), StoreError);
    EXPECT_EQ(db().customer_by_id(ana)->text("name"), "Ana S.");
    // The lookup accepts a document with punctuation and matches the digits-only stored form.
    EXPECT_EQ(db().customer_by_document("529.982.247-25")->integer("id"), ana);
    // An empty document finds nobody.
    EXPECT_FALSE(db().customer_by_document(""));
    // An id that does not exist raises an error rather than doing nothing.
    EXPECT_THROW(db().update_customer(ana + 100, CustomerFields{"X"}), StoreError);

    // Removing queues the cloud deletion of its id once.
    const std::string cloud_id = db().customer_by_id(ana)->text("cloud_id");
    // The cloud id assigned on creation is 36 characters long.
    EXPECT_EQ(cloud_id.size(), 36u);
    db().delete_customer(ana);
    EXPECT_FALSE(db().customer_by_id(ana));
    const Rows pending = db().pending_customer_deletes();
    // Exactly one deletion is queued, and it carries the removed customer's cloud id.
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].text("cloud_id"), cloud_id);
    // Deleting an id that is already gone throws.
    EXPECT_THROW(db().delete_customer(ana), StoreError);
}

TEST_F(CustomersTest, SearchByNameDocumentOrPhoneAgreesWithTheWalk) {
    db().add_customer(CustomerFields{"Ana Souza", "529.982.247-25", "(11) 98765-4321"});
    db().add_customer(CustomerFields{"Bruno Lima", "12.ABC.345/01DE-35", "+55 21 3333-1234"});
    db().add_customer(CustomerFields{"JOÃO DA SILVA", "", "31 99999-0000"});
    db().add_customer(CustomerFields{"Gráfica Sol", "11.222.333/0001-81"});
    db().add_customer(CustomerFields{"İlker Çelik", ""});  // folded differently by SQLite
    db().add_customer(CustomerFields{"anabela", ""});
    struct Case {
        std::string key;
        std::vector<std::string> names;
    };
    // The expected lists are in byte order of the name, so upper-case 'JOÃO' sorts before
    // 'anabela' and 'İlker' comes last. An empty key lists everyone.
    const std::vector<Case> cases = {
        {"", {"Ana Souza", "Bruno Lima", "Gráfica Sol", "JOÃO DA SILVA", "anabela", "İlker Çelik"}},
        {"ana", {"Ana Souza", "anabela"}},
        {"AN", {"Ana Souza", "anabela"}},
        {"joão", {"JOÃO DA SILVA"}},
        {"são", {}},
        {"529.982", {"Ana Souza"}},
        {"52998224725", {"Ana Souza"}},
        {"12abc", {"Bruno Lima"}},
        {"12.ABC.345/01DE-35", {"Bruno Lima"}},
        {"98765-43", {"Ana Souza"}},
        {"9876543", {"Ana Souza"}},
        {"(21) 3333", {"Bruno Lima"}},
        {"0001-81", {"Gráfica Sol"}},
        {"lker", {"İlker Çelik"}},
        {"çel", {"İlker Çelik"}},
        {"zzz", {}},
    };
    // The indexed search and the walk must agree on every key. Name keys ignore case, including
    // accented capitals. Document keys match with or without punctuation and in either case. Phone
    // keys ignore spaces, brackets and dashes, so '9876543' finds '(11) 98765-4321'.
    for (const Case& c : cases) {
        EXPECT_EQ(names_of(db().customers_matching(c.key, 50)), c.names) << c.key;
        EXPECT_EQ(names_of(db().customers_matching_by_walk(c.key, 50)), c.names) << c.key;
    }
    // A limit of 2 keeps the first two matches in the same order.
    EXPECT_EQ(names_of(db().customers_matching("a", 2)), (std::vector<std::string>{"Ana Souza", "Bruno Lima"}));
    EXPECT_EQ(db().customer_count(), 6);
    // An edit is found by its new text only.
    const std::int64_t sol = db().customer_by_document("11222333000181")->integer("id");
    db().update_customer(sol, CustomerFields{"Copiadora Lua", "11222333000181"});
    // The old name no longer matches, so the search data follows updates and not only inserts.
    EXPECT_TRUE(db().customers_matching("gráfica", 10).empty());
    EXPECT_EQ(names_of(db().customers_matching("copiadora", 10)), (std::vector<std::string>{"Copiadora Lua"}));
}

// The search table and its insert trigger are dropped, then the store is reopened. The customer
// added earlier must still be found by name and by phone.
TEST_F(CustomersTest, SearchIndexIsBuiltForAFileThatLacksIt) {
    db().add_customer(CustomerFields{"Maria Clara", "", "11 4444-5555"});
    db().connection().exec("DROP TABLE customer_search; DROP TRIGGER customer_search_insert;");
    reopen();
    EXPECT_EQ(names_of(db().customers_matching("clara", 10)), (std::vector<std::string>{"Maria Clara"}));
    EXPECT_EQ(names_of(db().customers_matching("4444", 10)), (std::vector<std::string>{"Maria Clara"}));
}

// Read in binary mode so line ends and leading bytes come back exactly as they were written.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A name holding the delimiter and quotes, and an address holding a line break, exercise quoting
// in both writing and reading.
TEST_F(CustomersTest, CsvRoundTripKeepsEveryFieldAndUpdatesByDocument) {
    db().add_customer(CustomerFields{"Bruno; \"Lima\"", "12.ABC.345/01DE-35", "21 3333-1234", "b@l.com",
                                     "Av. B, 2\nSala 3", "paga no PIX"});
    db().add_customer(CustomerFields{"Ana Souza", "52998224725", "(11) 98765-4321"});
    db().add_customer(CustomerFields{"Sem Documento"});
    const fs::path file = dir_ / "clientes.csv";
    // Returns the number of customers written.
    EXPECT_EQ(write_customers_csv(db(), file), 3);
    const std::string text = read_file(file);
    // The file starts with the kBom bytes and a Portuguese header separated by semicolons and
    // ended by CRLF.
    EXPECT_EQ(text.rfind("\xEF\xBB\xBFnome;documento;telefone;email;endereco;observacoes\r\n", 0), 0u);
    // The document is written with its punctuation put back around the stored digits. Empty fields
    // still get their separators.
    EXPECT_NE(text.find("Ana Souza;529.982.247-25;(11) 98765-4321;;;\r\n"), std::string::npos);
    // Quoted because of the ';', with the inner quotes doubled.
    EXPECT_NE(text.find("\"Bruno; \"\"Lima\"\"\";12.ABC.345/01DE-35;"), std::string::npos);

    // Into an empty store: the same customers.
    const fs::path other = dir_ / "outra";
    fs::create_directory(other);
    {
        DB copy(other / "nimbra.db");
        // A store in a separate folder, empty before the import.
        const CustomerImportReport report = import_customers_csv_file(copy, file);
        ASSERT_TRUE(report.ok()) << *report.error;
        EXPECT_EQ(report.imported, 3);
        // Rows are compared by position, so both stores must list customers in the same order.
        const Rows a = db().customers();
        const Rows b = copy.customers();
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            for (const char* column : {"name", "document", "phone", "email", "address", "notes"})
                EXPECT_EQ(a[i].text(column), b[i].text(column)) << column;
    }
    // Into the same store: the documented ones are updated, not doubled.
    const CustomerImportReport again = import_customers_csv_file(db(), file);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(db().customer_count(), 4);  // only "Sem Documento" has no document to match
}

TEST_F(CustomersTest, ImportStopsAtAWrongDocumentKeepingTheRecordsBefore) {
    const fs::path file = dir_ / "clientes.csv";
    std::ofstream(file, std::ios::binary) << "name,document,phone\r\nAna,529.982.247-25,1\r\n"
                                             "Bruno,11.222.333/0001-82,2\r\nCarla,,3\r\n";
    const CustomerImportReport report = import_customers_csv_file(db(), file);
    // Ana, before the bad row, stays. Carla, after it, is not imported.
    EXPECT_EQ(report.imported, 1);
    ASSERT_TRUE(report.error);
    EXPECT_EQ(report.error->rfind("Linha 3: ", 0), 0u) << *report.error;
    EXPECT_EQ(names_of(db().customers()), (std::vector<std::string>{"Ana"}));

    // The second line holds bytes that are not valid UTF-8, as the expected message states, so the
    // import is refused as a whole.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "nome;documento\r\n\xC3(\r\n";
    const CustomerImportReport bad = import_customers_csv_file(db(), file);
    ASSERT_TRUE(bad.error);
    EXPECT_EQ(*bad.error, "O arquivo não está em UTF-8.");
    // A missing file is reported as a failed import.
    EXPECT_FALSE(import_customers_csv_file(db(), dir_ / "nada.csv").ok());
}

TEST_F(CustomersTest, SaleKeepsItsBuyerTheHistoryFiltersItAndTheExportEndsWithIt) {
    Cart cart;
    cart.push_back(line(std::nullopt, "Banner", "1", "30.00"));
    // The last two arguments are the buyer's document and name. The document is passed already
    // without punctuation.
    const std::int64_t with_buyer = db().save_sale(cart, dec("0"), "PIX", "LOCAL", "", "", "", std::nullopt,
                                                   std::nullopt, "", {}, "12ABC34501DE35", "Bruno Lima");
    const std::int64_t without = db().save_sale(cart, dec("0"), "PIX");
    EXPECT_EQ(db().sale_by_id(with_buyer)->text("buyer_document"), "12ABC34501DE35");
    EXPECT_EQ(db().sale_by_id(with_buyer)->text("buyer_name"), "Bruno Lima");
    // A sale with no buyer stores an empty document.
    EXPECT_EQ(db().sale_by_id(without)->text("buyer_document"), "");

    // A key with punctuation, one in lower case and a partial one must each find only the sale
    // with that buyer.
    for (const char* key : {"12.ABC", "12abc34501de35", "01DE-35"}) {
        SalesFilter filter;
        filter.buyer_document = key;
        const Rows kept = db().recent_sales_matching(filter);
        ASSERT_EQ(kept.size(), 1u) << key;
        EXPECT_EQ(kept[0].integer("id"), with_buyer);
    }
    // An empty filter keeps both sales.
    EXPECT_EQ(db().recent_sales_matching(SalesFilter{}).size(), 2u);

    const fs::path file = dir_ / "vendas.csv";
    EXPECT_EQ(db().export_sales_csv(file), 2);
    const std::string text = read_file(file);
    // The buyer's document is the column just before Pagamentos, which is the last column.
    EXPECT_NE(text.find(";Total item R$;Unidade;Medida;Operador;CPF/CNPJ do comprador;Pagamentos\r\n"), std::string::npos);
    // The document is exported with its punctuation restored. The sale with no buyer leaves that
    // field empty.
    EXPECT_NE(text.find(";unit;;;12.ABC.345/01DE-35;PIX 30.00\r\n"), std::string::npos);
    EXPECT_NE(text.find(";unit;;;;PIX 30.00\r\n"), std::string::npos);
}

}  // namespace
}  // namespace nimbra
