// The quotes page: save the counter's cart as a quote, list the quotes, show a proposal,
// load a quote back into the cart and cancel quotes.
//
// What the counter page provides (by name, see app/core/app.h): its discount field as
// the named widget COUNTER_DISCOUNT_WIDGET (a QLineEdit) and a handler of Hook::refresh_cart
// that redraws the cart and recomputes the totals. F7 reaches save_quote_from_cart through
// Hook::save_quote_from_cart, which install_quote_actions registers on every main screen,
// so it works whether or not this page has been built; the counter does not register it.
#pragma once

#include <cstdint>
#include <optional>

#include <QWidget>

#include "app/catalogue/table_model.h"
#include "app/store/row.h"

class QLineEdit;
class QPushButton;
class QTableView;

namespace nimbra {

class App;

inline constexpr const char* COUNTER_DISCOUNT_WIDGET = "discount_entry";

// Builds the page into app._page("quotes").
void page_quotes(App& app);
// Registers F7 (Hook::save_quote_from_cart) for the main screen being built.
void install_quote_actions(App& app);

void save_quote_from_cart(App& app);
void load_quote_to_cart(App& app);
void view_quote(App& app);
void cancel_selected_quote(App& app);
// The selected quote read from the store, or nothing after the warning "Selecione um
// orçamento na lista." (also when the page has not been built).
std::optional<Row> _selected_quote(App& app);

namespace backoffice {

class QuotesPage : public QWidget {
    Q_OBJECT
public:
    QuotesPage(App& app, QWidget* parent);

    // refresh_quotes: reloads the table.
    void refresh();

    QLineEdit* customer_entry() const { return customer_; }
    QLineEdit* contact_entry() const { return contact_; }
    QPushButton* save_button() const { return save_; }
    QPushButton* load_button() const { return load_; }
    QPushButton* view_button() const { return view_; }
    QPushButton* cancel_button() const { return cancel_; }
    QTableView* table() const { return table_; }
    catalogue::CatalogueTableModel* model() const { return model_; }
    std::optional<std::int64_t> selected_id() const;
    bool select_quote(std::int64_t quote_id);

private:
    App& app_;
    QLineEdit* customer_ = nullptr;
    QLineEdit* contact_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* load_ = nullptr;
    QPushButton* view_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QTableView* table_ = nullptr;
    catalogue::CatalogueTableModel* model_ = nullptr;
};

// The page when it has been built on the current main screen.
QuotesPage* quotes_page(App& app);

}  // namespace backoffice
}  // namespace nimbra
