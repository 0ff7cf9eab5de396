// Quotes without widgets: the table rows, the lines stored with a quote, the proposal
// text and the messages of the quotes page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/cart_item.h"
#include "app/store/row.h"

namespace nimbra::backoffice {

inline constexpr const char* QUOTE_TITLE = "Orçamento";
inline constexpr const char* QUOTES_TITLE = "Orçamentos";
inline constexpr const char* QUOTE_SELECT_MESSAGE = "Selecione um orçamento na lista.";
inline constexpr const char* QUOTE_EMPTY_CART_MESSAGE = "Adicione itens ao carrinho primeiro.";
inline constexpr const char* QUOTE_CUSTOMER_PROMPT = "Nome do cliente:";
inline constexpr const char* QUOTE_CANCELLED_MESSAGE = "Este orçamento foi cancelado.";
inline constexpr const char* QUOTE_REPLACE_CART_QUESTION =
    "Substituir os itens do carrinho atual pelos itens deste orçamento?";
inline constexpr const char* QUOTE_INVALID_MESSAGE = "Orçamento vazio ou inválido";

struct QuoteRow {
    std::int64_t id = 0;
    // Nº, DATA, CLIENTE, CONTATO, VALOR, STATUS
    std::vector<std::string> cells;
};
QuoteRow quote_row(const Row& quote);
std::vector<QuoteRow> quote_rows(const Rows& quotes);

// The quote's lines from items_json, unchanged (saved prices and quantities). Throws
// std::runtime_error("Orçamento vazio ou inválido") unless they form a non-empty list of lines.
Cart quote_cart(const Row& quote);

// The lines of items_json that can be read, and how many could not (a line that is no
// object or lacks a readable quantity or price; text that is no JSON counts as one).
struct ReadableQuoteLines {
    Cart lines;
    std::size_t unreadable = 0;
};
ReadableQuoteLines readable_quote_lines(const Row& quote);

// The proposal shown by "Ver proposta"; lines that cannot be read are counted, not fatal. `company_name` comes from the configuration
// ("Nimbra Fiscal" when the key is missing).
std::string quote_proposal_text(const nlohmann::ordered_json& cfg, const Row& quote);

// The quote as a document for the customer (PDF and print): the shop, the quote's number,
// date and validity, its lines, amounts and notes.
struct QuoteDocument {
    std::string shop;          // company_name ("Nimbra Fiscal" when empty)
    std::string shop_details;  // "CNPJ: … • Telefone: …", what is set of the two
    std::string shop_address;  // address and city/UF, what is set of them
    std::string title;         // "Proposta comercial • Orçamento nº 7"
    std::string dates;         // "Data: 07/03/2025   •   Válida até: 14/03/2025"
    std::string customer;      // "Cliente: Maria • Contato: (81) 99999-0000"
    struct Line {
        std::string description;  // the name, and the measurement below it when there is one
        std::string qty;          // "2,5 m²"
        std::string unit_price;
        std::string total;
    };
    std::vector<Line> lines;
    std::size_t unreadable = 0;
    std::string subtotal, discount, total;  // money
    std::string notes;
    std::string valid_until;  // "14/03/2025"
};
inline constexpr int QUOTE_DEFAULT_VALIDITY_DAYS = 7;
// `quote_validity_days` as a whole number of days from 1 to 365; 7 when unset or unreadable.
int quote_validity_days(const nlohmann::ordered_json& cfg);
QuoteDocument quote_document(const nlohmann::ordered_json& cfg, const Row& quote);
// "Orcamento-7.pdf": the file name offered.
std::string quote_file_name(std::int64_t quote_id);

// The counter's discount field for a loaded quote: two places with a decimal comma ("5,00").
std::string quote_discount_field_text(const Row& quote);

std::string quote_saved_message(std::int64_t quote_id);   // "Orçamento nº 7 salvo localmente.\n..."
std::string quote_loaded_message(std::int64_t quote_id);  // "Orçamento 7 carregado. ..."
std::string quote_cancel_question(std::int64_t quote_id); // "Cancelar orçamento nº 7?"
std::string quote_window_title(std::int64_t quote_id);    // "Orçamento 7"

}  // namespace nimbra::backoffice
