// The customers page offscreen over a real store: adding (a wrong document keeps the form
// with its reason), searching, editing, removing, the customers file both ways, and the
// quotes page filling its customer from the picker.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "app/backoffice/customers_page.h"
#include "app/backoffice/quotes_page.h"
#include "app/ui/customer_picker.h"
#include "tests/support/gui_fixture.h"

namespace nimbra::test {
namespace {

using backoffice::CustomersPage;

// The fixture starts the app with the customers and quotes pages available and opens the customers
// page. fill sets the name, document and phone fields, and cell reads a cell's display text from
// the page's model.
class CustomersPageTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        start_with_counter({{"customers", page_of<CustomersPage>()}, {"quotes", page_of<backoffice::QuotesPage>()}});
        page_ = show<CustomersPage>("customers");
    }
    // phone defaults to empty, so each fill also clears the phone left over from an earlier
    // customer.
    void fill(const char* name, const char* document, const char* phone = "") {
        page_->name_entry()->setText(q(name));
        page_->document_entry()->setText(q(document));
        page_->phone_entry()->setText(q(phone));
    }
    QString cell(int row, int column) const {
        return page_->model()->data(page_->model()->index(row, column), Qt::DisplayRole).toString();
    }
    CustomersPage* page_ = nullptr;
};

TEST_F(CustomersPageTest, AddSearchEditAndRemove) {
    // The check digit of this CPF is wrong, so the save fails: the form shows a reason, keeps the
    // punctuation as typed and stores nothing.
    fill("Ana Souza", "529.982.247-24", "(11) 98765-4321");
    EXPECT_FALSE(page_->save_customer());
    EXPECT_FALSE(page_->form_message()->text().isEmpty());
    EXPECT_EQ(page_->document_entry()->text(), q("529.982.247-24"));  // kept as typed
    EXPECT_EQ(db().customer_count(), 0);

    // Changing the last digit to 5 makes the CPF valid. Return in the document field saves it, and
    // the form switches to editing that customer.
    page_->document_entry()->setText(q("529.982.247-25"));
    QTest::keyClick(page_->document_entry(), Qt::Key_Return);  // Enter saves
    EXPECT_EQ(page_->form_message()->text(), q("Cliente salvo."));
    EXPECT_EQ(page_->badge()->text(), q("EDITANDO"));
    ASSERT_EQ(page_->model()->rowCount(), 1);
    EXPECT_EQ(cell(0, 1), q("529.982.247-25"));

    page_->new_customer();
    // A document with letters is stored without punctuation and in upper case:
    // "12.abc.345/01de-35" becomes "12ABC34501DE35".
    fill("Bruno Lima", "12.abc.345/01de-35");
    ASSERT_TRUE(page_->save_customer());
    EXPECT_EQ(db().customer_by_document("12ABC34501DE35")->text("name"), "Bruno Lima");
    EXPECT_EQ(page_->count_label()->text(), q("2 clientes"));

    struct Case {
        const char* key;
        std::vector<const char*> names;
    };
    // Search matches the name regardless of case, the document digits without its punctuation
    // ("529982") and the phone digits ("98765"). An empty key lists everyone in name order, and an
    // unknown key lists no one.
    for (const Case& c : {Case{"bruno", {"Bruno Lima"}}, Case{"529982", {"Ana Souza"}},
                          Case{"98765", {"Ana Souza"}}, Case{"", {"Ana Souza", "Bruno Lima"}}, Case{"xyz", {}}}) {
        page_->search_entry()->setText(q(c.key));
        ASSERT_EQ(page_->model()->rowCount(), static_cast<int>(c.names.size())) << c.key;
        for (std::size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(cell(static_cast<int>(i), 0), q(c.names[i]));
    }

    // Selecting loads the form; a save changes that customer.
    page_->search_entry()->clear();
    // With the search cleared, row 0 is Ana Souza, since rows are ordered by name.
    page_->table()->selectRow(0);
    EXPECT_EQ(page_->name_entry()->text(), q("Ana Souza"));
    page_->phone_entry()->setText(q("11 4000-0000"));
    page_->notes_entry()->setPlainText(q("paga no PIX"));
    ASSERT_TRUE(page_->save_customer());
    // The save updated Ana's record in place, so the count stays at 2 and her document finds the
    // new phone and notes.
    const Row ana = *db().customer_by_document("52998224725");
    EXPECT_EQ(ana.text("phone"), "11 4000-0000");
    EXPECT_EQ(ana.text("notes"), "paga no PIX");
    EXPECT_EQ(db().customer_count(), 2);

    // Removing asks first; "no" keeps it.
    dialogs().reply_yes_no(false);
    // With "no" queued as the answer to the confirmation, nothing is removed.
    page_->delete_customer();
    EXPECT_EQ(db().customer_count(), 2);
    dialogs().reply_yes_no(true);
    page_->delete_customer();
    EXPECT_EQ(db().customer_count(), 1);
    EXPECT_EQ(page_->model()->rowCount(), 1);
    EXPECT_EQ(page_->badge()->text(), q("NOVO CLIENTE"));
    // The removal is also recorded as a pending delete, and the form goes back to a blank new
    // customer.
    EXPECT_EQ(db().pending_customer_deletes().size(), 1u);
}

// Export writes both customers. After Bruno is deleted, importing the same file restores him, and
// the message counts both rows read.
TEST_F(CustomersPageTest, TheCustomersFileBothWays) {
    db().add_customer(CustomerFields{"Ana Souza", "52998224725"});
    db().add_customer(CustomerFields{"Bruno Lima", "12ABC34501DE35"});
    const QString file = QString::fromStdString((base_ / "clientes.csv").string());
    dialogs().reply_file(file);
    page_->export_csv();
    EXPECT_EQ(last_box(), "information|Clientes|2 clientes exportados.");

    // Bruno is deleted so that the import has a missing customer to bring back.
    db().delete_customer(db().customer_by_document("12ABC34501DE35")->integer("id"));
    dialogs().reply_file(file);
    page_->import_csv();
    EXPECT_EQ(last_box(), "information|Importar clientes|2 clientes importados.");
    EXPECT_EQ(page_->model()->rowCount(), 2);
    EXPECT_EQ(db().customer_by_document("12ABC34501DE35")->text("name"), "Bruno Lima");
}

TEST_F(CustomersPageTest, AQuotePicksItsCustomerAndAFreeNameStillWorks) {
    db().add_customer(CustomerFields{"Ana Souza", "52998224725", "(11) 98765-4321"});
    db().add_customer(CustomerFields{"Bruno Lima", "", "", "bruno@exemplo.com"});
    auto* quotes = show<backoffice::QuotesPage>("quotes");
    // The callback drives the picker that pick_customer opens: typing "bru" narrows the list to
    // Bruno, and Return chooses him.
    when_modal<CustomerPicker>([](CustomerPicker* picker) {
        QTest::keyClicks(picker->search_entry(), "bru");
        QTest::keyClick(picker->search_entry(), Qt::Key_Return);
    });
    quotes->pick_customer();
    ASSERT_TRUE(all_modals_seen());
    EXPECT_EQ(quotes->customer_entry()->text(), q("Bruno Lima"));
    EXPECT_EQ(quotes->contact_entry()->text(), q("bruno@exemplo.com"));  // no phone: the e-mail

    // Leaving the picker keeps a name typed by hand.
    quotes->customer_entry()->setText(q("Cliente de passagem"));
    // Rejecting the picker changes nothing, so a name typed by hand survives.
    when_modal<CustomerPicker>([](CustomerPicker* picker) { picker->reject(); });
    quotes->pick_customer();
    ASSERT_TRUE(all_modals_seen());
    EXPECT_EQ(quotes->customer_entry()->text(), q("Cliente de passagem"));
}

}  // namespace
}  // namespace nimbra::test
