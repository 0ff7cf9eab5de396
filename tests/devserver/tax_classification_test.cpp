// The stand-in carries the products' tax classification and the NFC-e answer of a sale as
// the migration 20261218130000_product_tax_classification does: the owner writes and reads
// them, another account reaches none of them, and an older data folder gains them keeping
// every row.
#include "tests/devserver/shared_server_test.h"
#include "tests/support/cloud_database_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nimbra::test {
namespace {

using nlohmann::json;

// A full set of product tax fields, all strings. They are written in one insert and expected back
// unchanged.
const json kClassified{{"ncm", "49111090"}, {"cfop", "5102"},           {"csosn_cst", "102"}, {"cest", "2806300"},
                       {"origin", "0"},     {"commercial_unit", "UN"}, {"gtin", "4006381333931"}};
// The column list matches kClassified's keys, so a select reads back an object equal to it.
const char* const kTaxSelect = "ncm,cfop,csosn_cst,cest,origin,commercial_unit,gtin";
// Sale fields written and expected back exactly as sent, the timestamp's offset included.
const json kAnswer{{"nfce_qrcode", "https://nfce.example/qr?p=1|2"},
                   {"nfce_url", "https://nfce.example/consulta"},
                   {"nfce_authorized_at", "2025-03-07T14:05:12-03:00"}};

// A null body is sent as an empty string. Each call asks for return=minimal, so a write is judged
// by its status.
HttpResult call(CloudDevServer& server, const CloudUser& as, const std::string& method, const std::string& resource,
                const json& body = nullptr) {
    return server.request(method, "/rest/v1/" + resource, body.is_null() ? "" : body.dump(), as.access_token,
                          {{"Prefer", "return=minimal"}});
}

// Reads as the given user. A body that is not JSON makes json::parse throw.
json rows(CloudDevServer& server, const CloudUser& as, const std::string& resource) {
    return json::parse(call(server, as, "GET", resource).body);
}

class TaxClassificationTest : public SharedServerTest {};

TEST_F(TaxClassificationTest, TheOwnerWritesAndReadsThemAndAnotherAccountReachesNone) {
    const std::string product = "7a000000-0000-4000-8000-000000000001", sale = "7a000000-0000-4000-8000-000000000002";
    json row{{"id", product}, {"name", "Pôster"}, {"price", 10}};
    // update copies kClassified's keys into the product row before the insert.
    row.update(kClassified);
    ASSERT_EQ(call(server(), user_, "POST", "products", row).status, 201);
    json sale_row{{"id", sale}, {"total", 10}};
    // The NFC-e answer fields are merged into the sale the same way.
    sale_row.update(kAnswer);
    ASSERT_EQ(call(server(), user_, "POST", "sales", sale_row).status, 201);
    EXPECT_EQ(rows(server(), user_, std::string("products?select=") + kTaxSelect + "&id=eq." + product), json::array({kClassified}));
    EXPECT_EQ(rows(server(), user_, "sales?select=nfce_qrcode,nfce_url,nfce_authorized_at&id=eq." + sale), json::array({kAnswer}));

    // Defaults: a product written without them (an older program) is unclassified; a sale has no answer.
    const std::string bare = "7a000000-0000-4000-8000-000000000003";
    // No tax fields are sent, and the read below shows each one as an empty string, not null.
    ASSERT_EQ(call(server(), user_, "POST", "products", {{"id", bare}, {"name", "Sem classificação"}}).status, 201);
    EXPECT_EQ(rows(server(), user_, std::string("products?select=") + kTaxSelect + "&id=eq." + bare),
              json::parse(R"([{"ncm": "", "cfop": "", "csosn_cst": "", "cest": "", "origin": "", "commercial_unit": "", "gtin": ""}])"));
    // A PATCH of two fields leaves the others alone: ncm keeps its value, and cest can be cleared
    // to empty.
    ASSERT_EQ(call(server(), user_, "PATCH", "products?id=eq." + product, {{"origin", "2"}, {"cest", ""}}).status, 204);
    EXPECT_EQ(rows(server(), user_, "products?select=origin,cest,ncm&id=eq." + product),
              json::parse(R"([{"origin": "2", "cest": "", "ncm": "49111090"}])"));

    // Another account: its writes reach none of these rows.
    const CloudUser other = server().create_user();
    // other reads no products at all.
    EXPECT_EQ(rows(server(), other, std::string("products?select=") + kTaxSelect), json::array());
    // Both PATCHes answer 204 yet change no row, as the reads at the end show.
    EXPECT_EQ(call(server(), other, "PATCH", "products?id=eq." + product, {{"ncm", "00000000"}, {"gtin", "SEM GTIN"}}).status, 204);
    EXPECT_EQ(call(server(), other, "PATCH", "sales?id=eq." + sale, {{"nfce_qrcode", "https://falso"}}).status, 204);
    json stolen{{"id", product}, {"name", "Pôster"}, {"user_id", other.id}, {"ncm", "00000000"}};
    // An upsert that claims the owner's product id for other is refused with 403.
    EXPECT_EQ(server().request("POST", "/rest/v1/products?on_conflict=id", stolen.dump(), other.access_token,
                               {{"Prefer", "resolution=merge-duplicates,return=minimal"}}).status, 403);
    // The owner's values survive every one of other's writes.
    EXPECT_EQ(rows(server(), user_, "products?select=ncm,gtin&id=eq." + product),
              json::parse(R"([{"ncm": "49111090", "gtin": "4006381333931"}])"));
    EXPECT_EQ(rows(server(), user_, "sales?select=nfce_qrcode&id=eq." + sale),
              json::parse(R"([{"nfce_qrcode": "https://nfce.example/qr?p=1|2"}])"));
}

// A data folder from before the classification: on its next start every row stays, unclassified
// and without an answer, and the new columns are written and read as in a new folder.
TEST(TaxClassificationUpgradeTest, AnOlderDataFolderGainsTheColumnsKeepingEveryRow) {
    // This test uses its own server, not the suite's shared one, because it stops the server and
    // edits its file.
    CloudDevServer server;
    const CloudUser user = server.create_user();
    const std::string product = "7b000000-0000-4000-8000-000000000001", sale = "7b000000-0000-4000-8000-000000000002";
    // stock and track_stock, and the sale's access_key below, are not among the dropped columns,
    // so they show that unrelated data survives.
    ASSERT_EQ(call(server, user, "POST", "products", {{"id", product}, {"name", "Caneca"}, {"stock", 4}, {"track_stock", true}}).status, 201);
    ASSERT_EQ(call(server, user, "POST", "sales", {{"id", sale}, {"total", 16}, {"access_key", "3525"}}).status, 201);
    server.stop();
    {
        CloudDatabaseFile file(server.data_dir() / "cloud.db");
        // Drops the seven product columns and the three sale answer columns in one exec.
        file.exec("ALTER TABLE products DROP COLUMN ncm; ALTER TABLE products DROP COLUMN cfop; "
                  "ALTER TABLE products DROP COLUMN csosn_cst; ALTER TABLE products DROP COLUMN cest; "
                  "ALTER TABLE products DROP COLUMN origin; ALTER TABLE products DROP COLUMN commercial_unit; "
                  "ALTER TABLE products DROP COLUMN gtin; ALTER TABLE sales DROP COLUMN nfce_qrcode; "
                  "ALTER TABLE sales DROP COLUMN nfce_url; ALTER TABLE sales DROP COLUMN nfce_authorized_at");
    }
    // After the restart the product tax columns read as empty strings and the sale answer columns
    // as null.
    server.start();
    EXPECT_EQ(rows(server, user, "products?select=name,stock,ncm,gtin&id=eq." + product),
              json::parse(R"([{"name": "Caneca", "stock": 4, "ncm": "", "gtin": ""}])"));
    EXPECT_EQ(rows(server, user, "sales?select=access_key,nfce_qrcode,nfce_url,nfce_authorized_at&id=eq." + sale),
              json::parse(R"([{"access_key": "3525", "nfce_qrcode": null, "nfce_url": null, "nfce_authorized_at": null}])"));
    // The restored columns take the full set and read it back equal to kClassified.
    ASSERT_EQ(call(server, user, "PATCH", "products?id=eq." + product, kClassified).status, 204);
    EXPECT_EQ(rows(server, user, std::string("products?select=") + kTaxSelect + "&id=eq." + product), json::array({kClassified}));
}

}  // namespace
}  // namespace nimbra::test
