// The quotes page: save the counter's cart as a quote, list the quotes, show a proposal,
// load a quote back into the cart and cancel quotes.
//
// The quotes page reads the sale in progress (cart and the counter's discount as typed)
// from its PageContext and says ChangeEvents::quote_loaded when a quote replaced it. F7
// (save_quote_from_cart) works whether or not the page was ever built.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QWidget>

#include "app/backoffice/quotes.h"
#include "app/ui/table_model.h"
#include "app/store/row.h"
#include "app/ui/page.h"

class QLineEdit;
class QPrinter;
class QPushButton;
class QTableView;

namespace nimbra {

namespace backoffice {

class QuotesPage : public Page {
    Q_OBJECT
public:
    QuotesPage(PageContext& context, QWidget* parent);

    void shown() override { refresh(); }
    // Reloads the table; also when a quote was saved or cancelled.
    void refresh();

    // save_quote_from_cart with this page's customer and contact fields.
    void save_quote_from_cart();
    void load_quote_to_cart();
    void view_quote();
    void cancel_selected_quote();
    // "Gerar pedido" from the selected open quote.
    void order_from_selected_quote();
    // Fills the customer and contact fields from a registered customer.
    void pick_customer();
    // The selected quote as the customer's proposal: a PDF where the user chooses, or printed
    // on the configured printer (the printers page's choice, else the system's default).
    void save_selected_quote_pdf();
    void print_selected_quote();
    // Where "Imprimir proposta" draws; the system's printer of that name by default (tests
    // give a PDF printer).
    using PrinterFactory = std::function<std::unique_ptr<QPrinter>(const QString& printer_name)>;
    void set_printer_factory(PrinterFactory factory) { printer_factory_ = std::move(factory); }
    // The selected quote read from the store, or nothing after the warning "Selecione um
    // orçamento na lista.".
    std::optional<Row> selected_quote();

    QLineEdit* customer_entry() const { return customer_; }
    QLineEdit* contact_entry() const { return contact_; }
    QPushButton* pick_customer_button() const { return pick_customer_; }
    QPushButton* save_button() const { return save_; }
    QPushButton* load_button() const { return load_; }
    QPushButton* view_button() const { return view_; }
    QPushButton* cancel_button() const { return cancel_; }
    QPushButton* pdf_button() const { return pdf_; }
    QPushButton* print_button() const { return print_; }
    QPushButton* order_button() const { return order_; }
    QTableView* table() const { return table_; }
    TableModel* model() const { return model_; }
    std::optional<std::int64_t> selected_id() const;
    bool select_quote(std::int64_t quote_id);

private:
    // Runs `act` with the selected quote and its document; errors are shown under "Orçamento".
    void with_selected_document(const std::function<void(const Row&, const QuoteDocument&)>& act);

    QLineEdit* customer_ = nullptr;
    QPushButton* pick_customer_ = nullptr;
    QLineEdit* contact_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* load_ = nullptr;
    QPushButton* view_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* pdf_ = nullptr;
    QPushButton* print_ = nullptr;
    QPushButton* order_ = nullptr;
    PrinterFactory printer_factory_;
    QTableView* table_ = nullptr;
    TableModel* model_ = nullptr;
};

// Saves the sale in progress as a quote: the customer from the page's field or, when it is
// empty or the page is not built (null), from a prompt; the page's fields are cleared after.
void save_quote_from_cart(PageContext& ctx, QuotesPage* page);

}  // namespace backoffice
}  // namespace nimbra
