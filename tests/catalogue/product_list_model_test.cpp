// The screen-at-a-time product list: after a sale, a synchronisation merge and product
// edits, changing only the touched rows leaves it equal to a full reload.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QTemporaryDir>

#include <memory>

#include "app/catalogue/product_list_model.h"

namespace nimbra::catalogue {
namespace {

// Builds each displayed row from a stored row through the stock table's conversion, so the model
// under test and the reload produce cells the same way.
TableRow stock_row(const Row& r) { return stock_table_row(product_from_row(r)); }

// What QAbstractItemModelTester reports about the model's change signals.
std::vector<std::string> g_model_faults;

// Keeps only non-debug messages from the qt.modeltest category, where the tester reports in
// Warning mode; every other message is dropped while this handler is installed.
void record_model_faults(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category && std::string(context.category) == "qt.modeltest" && type != QtDebugMsg)
        g_model_faults.push_back(message.toStdString());
}

class ProductListModelTest : public ::testing::TestWithParam<const char*> {
protected:
    // Each test starts with an empty fault list and a new database in a temporary directory. It
    // holds 60 products cycling through six names, each priced 2.50, with stock 10 to 69 and
    // control on for even indexes, so each search key selects a different subset.
    void SetUp() override {
        g_model_faults.clear();
        previous_handler_ = qInstallMessageHandler(record_model_faults);
        ASSERT_TRUE(dir_.isValid());
        db_ = std::make_unique<DB>(std::filesystem::path(dir_.filePath("nimbra.db").toStdString()));
        const char* names[] = {"Banner", "Cartão", "Adesivo", "Caneta", "Lona", "Placa"};
        for (int i = 0; i < 60; ++i)
            ids_.push_back(db_->add_product("C" + std::to_string(i), std::string(names[i % 6]) + " " + std::to_string(i),
                                            dec("2.50"), "", "", "", 10 + i, i % 2 == 0));
    }

    // A model reading 7 rows a screen, with the parameter as its search key.
    std::unique_ptr<ProductListModel> model() {
        // At seven rows a fetch, one fetchMore() reads only part of the 60 rows, so a changed row
        // can lie inside or outside the part read.
        auto m = std::make_unique<ProductListModel>(*db_, stock_columns(), stock_row, nullptr, 7);
        m->set_search_key(GetParam());
        return m;
    }

    // The part read so far equals the same rows of a full reload; then, read to the end,
    // the whole list does.
    void expect_equal_to_reload(ProductListModel& m) {
        // The reload reads everything first. The model is then compared over the prefix it already
        // holds, and only afterwards read to the end for the full comparison.
        auto fresh = model();
        fresh->fetch_all();
        ASSERT_LE(m.rows().size(), fresh->rows().size());
        for (std::size_t i = 0; i < m.rows().size(); ++i) {
            EXPECT_EQ(m.rows()[i].id, fresh->rows()[i].id) << "row " << i;
            EXPECT_EQ(m.rows()[i].cells, fresh->rows()[i].cells) << "row " << i;
        }
        m.fetch_all();
        EXPECT_EQ(m.ids(), fresh->ids());
        for (std::size_t i = 0; i < m.rows().size(); ++i) EXPECT_EQ(m.rows()[i].cells, fresh->rows()[i].cells);
    }

    void TearDown() override {
        qInstallMessageHandler(previous_handler_);
        // The streamed front() is evaluated only when the expectation fails, that is, only when
        // the vector is not empty.
        EXPECT_TRUE(g_model_faults.empty()) << g_model_faults.front();
    }

    QtMessageHandler previous_handler_ = nullptr;
    QTemporaryDir dir_;
    std::unique_ptr<DB> db_;
    std::vector<std::int64_t> ids_;
};

TEST_P(ProductListModelTest, AfterASaleOnlyTheSoldRowsChangeAndEqualAReload) {
    auto m = model();
    // Warning mode sends the tester's findings through the handler installed in SetUp(), so bad
    // change signals fail the test in TearDown() instead of aborting it.
    QAbstractItemModelTester tester(m.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
    m->fetchMore(QModelIndex());
    CartItem a;
    a.id = ids_[0];
    a.name = "Banner 0";
    a.qty = Decimal(3);
    a.price = dec("2.50");
    CartItem b = a;
    b.id = ids_[40];
    b.name = "Lona 40";
    // Depending on the key, ids_[40] may lie beyond the part read or not match the search at all,
    // and apply_changed() has to handle both cases.
    db_->save_sale({a, b}, Decimal(0), "PIX");
    m->apply_changed({ids_[0], ids_[40]});
    expect_equal_to_reload(*m);
}

TEST_P(ProductListModelTest, AfterASyncMergeOnlyTheMergedRowsChange) {
    auto m = model();
    QAbstractItemModelTester tester(m.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
    m->fetchMore(QModelIndex());
    const std::string cloud_id = db_->product_by_id(ids_[8])->text("cloud_id");
    db_->upsert_cloud_product(nlohmann::json{{"id", cloud_id}, {"code", "C8"}, {"name", "Adesivo renomeado"},
                                             {"price", "9.00"}, {"sale_unit", "unit"}, {"stock", 2},
                                             {"track_stock", true}});
    // A product new to the store; for keys it matches, its Aaa name sorts ahead of the rest, so it
    // must be inserted into the part already read.
    db_->upsert_cloud_product(nlohmann::json{{"id", "nuvem-nova"}, {"code", "N1"}, {"name", "Aaa banner da nuvem"},
                                             {"price", "1.00"}, {"sale_unit", "unit"}, {"stock", 0},
                                             {"track_stock", false}});
    const std::int64_t added = db_->product_by_cloud_id("nuvem-nova")->integer("id");
    m->apply_changed({ids_[8], added});
    expect_equal_to_reload(*m);
}

TEST_P(ProductListModelTest, AfterEditsDeletesAndRestocksOnlyThoseRowsChange) {
    auto m = model();
    QAbstractItemModelTester tester(m.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
    m->fetchMore(QModelIndex());
    // Two fetches hold fourteen rows before the edits.
    m->fetchMore(QModelIndex());
    db_->update_product(ids_[2], "C2", "Zzz adesivo", dec("3.00"));     // moves past the part read
    db_->update_product(ids_[55], "C55", "Aaa placa", dec("3.00"));    // moves into it
    db_->update_product(ids_[13], "C13", "Cartão 13", dec("4.00"));    // stays, new price
    db_->delete_product(ids_[6]);
    db_->restock_product(ids_[19], 5);
    const std::int64_t added = db_->add_product("C99", "Banner novo", dec("1.00"));
    m->apply_changed({ids_[2], ids_[55], ids_[13], ids_[6], ids_[19], added});
    expect_equal_to_reload(*m);
    m->apply_changed({});  // nothing merged: nothing read, nothing changed
    expect_equal_to_reload(*m);
}

// The keys cover no filter, a name, a single letter matching many rows, a text found in the codes,
// and one matching nothing.
INSTANTIATE_TEST_SUITE_P(Keys, ProductListModelTest, ::testing::Values("", "banner", "a", "c1", "nada"));

}  // namespace
}  // namespace nimbra::catalogue
