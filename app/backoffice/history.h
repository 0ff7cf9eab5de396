// The sales history without widgets: which stored sales the filters keep, the table
// rows, the four figures, and the receipt of a stored sale.
//
// Dates: a sale's `created_at` is read as the wall-clock moment written in it. A stamp
// that carries a time-zone offset (sales downloaded from the service) is not converted:
// this system writes local wall-clock stamps and uploads them as they are, so the offset
// the service adds says nothing about when the sale was rung up here. The home page
// reads them the same way, so "Hoje" here and "today" there always agree.
#pragma once

#include <QDateTime>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/printing/receipt.h"
#include "app/store/db.h"
#include "app/store/row.h"

namespace nimbra::backoffice {

inline constexpr const char* HISTORY_PAYMENTS[] = {"Todos", "PIX", "Dinheiro", "Crédito", "Débito", "Outro"};
inline constexpr const char* HISTORY_PERIODS[] = {"Todas", "Hoje", "7 dias", "30 dias"};

// The four filter widgets as set.
struct HistoryFilter {
    HistoryFilter() = default;
    HistoryFilter(std::string search_text, std::string payment_form = "Todos", std::string period_name = "Todas",
                  std::string buyer = {})
        : search(std::move(search_text)), payment(std::move(payment_form)), period(std::move(period_name)),
          buyer_document(std::move(buyer)) {}

    std::string search;              // as typed; trimmed and lower-cased when applied
    std::string payment = "Todos";
    std::string period = "Todas";
    std::string buyer_document;      // part of the buyer's CPF/CNPJ, punctuation ignored; empty: any
};

// Whole days from the written moment to `now`, rounded down (negative for a moment after
// now); nothing when the text is not a date.
std::optional<long long> whole_days_since(std::string_view created_at, const QDateTime& now);

// The lower-case text the search looks in: id, created_at, total, payment and fiscal
// status as stored, joined by blanks.
std::string history_search_text(const Row& sale);

// Whether the filters keep the sale. An unreadable date counts as now.
bool history_keeps(const Row& sale, const HistoryFilter& filter, const QDateTime& now);

struct HistoryRow {
    std::int64_t id = 0;
    // VENDA, DATA, TOTAL, PAGO, TROCO, PAGAMENTO, FISCAL ("Cancelada" for a cancelled sale),
    // CHAVE, OPERADOR, COMPRADOR
    std::vector<std::string> cells;
};

struct HistoryFigures {
    std::string revenue = "R$ 0,00";  // "Faturamento"
    std::string count = "0";          // "Vendas": the sales that count, as the reports count them
    std::string listed = "0";         // "N registros exibidos": every row listed, cancelled ones too
    std::string average = "R$ 0,00";  // "Ticket médio"
    std::string change = "R$ 0,00";   // "Troco"
};

struct HistoryView {
    std::vector<HistoryRow> rows;
    HistoryFigures figures;
};

// Filters `sales` (newest first, as the store lists them) and sums what is kept. A row
// with a `counts` column of 0 is listed but left out of the figures.
HistoryView history_view(const Rows& sales, const HistoryFilter& filter, const QDateTime& now);
// The same view with the filtering done in SQL: the store returns the kept sales (and
// the few it cannot judge), and the rule above decides exactly.
HistoryView history_view(DB& db, const HistoryFilter& filter, const QDateTime& now);
// What SQL can filter of the page's filters (a superset of what they keep).
SalesFilter sales_filter(const HistoryFilter& filter, const QDate& today);
HistoryRow history_row(const Row& sale);

// "Pedido K7-42" for a sale that delivered a production order (its order_id), as the
// details show it; empty for any other sale or an order no longer in the store.
std::string sale_order_caption(DB& db, const Row& sale);

// The receipt of a stored sale from its row and its stored lines; a cancelled sale carries
// its cancellation ("VENDA CANCELADA" on the reprint).
ReceiptData stored_sale_receipt(const Row& sale, const Rows& items);
// The same with its returned lines (DB::sale_returns), as the details show it.
ReceiptData stored_sale_receipt(const Row& sale, const Rows& items, const Rows& returns);
// The authorised NFC-e's consultation address, QR content and authorisation time and the
// buyer, from the sale's columns nfce_url, nfce_qrcode, nfce_authorized_at, buyer_document
// and buyer_name; a store without those columns leaves them empty.
void fill_stored_fiscal_fields(const Row& sale, ReceiptData& data);

}  // namespace nimbra::backoffice
