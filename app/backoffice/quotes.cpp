/*
 * Turns a stored quote row into what the quotes page needs: table cells, a cart to sell, a
 * plain-text proposal and a QuoteDocument for PDF and print. The lines are stored as JSON in
 * items_json. quote_cart is strict: any bad line makes it throw QUOTE_INVALID_MESSAGE.
 * readable_quote_lines keeps what it can read and counts the rest, and both the proposal text and
 * the document are built on it. Subtotal, discount and total are read from the stored fields
 * rather than summed from the lines, while each line total is qty × price.
 */
#include "app/backoffice/quotes.h"

#include <stdexcept>

#include "app/backoffice/stored_values.h"
#include "app/catalogue/dashboard_model.h"
#include "app/core/blanks.h"
#include "app/core/money.h"
#include "app/pos/totals.h"

namespace nimbra::backoffice {

QuoteRow quote_row(const Row& quote) {
    // The first element is the integer id used to find the row again; the cells follow the page's
    // column order, with the date through shown_moment and the total as money.
    return {quote.integer("id"),
            {quote.text("id"), shown_moment(quote.text("created_at")), quote.text("customer_name"),
             quote.text("customer_contact"), money(stored_amount(quote, "total")), quote.text("status")}};
}

std::vector<QuoteRow> quote_rows(const Rows& quotes) {
    std::vector<QuoteRow> rows;
    rows.reserve(quotes.size());
    for (const Row& q : quotes) rows.push_back(quote_row(q));
    return rows;
}

Cart quote_cart(const Row& quote) {
    // With a null callback and exceptions off, text that is not JSON gives a discarded value
    // instead of throwing, and the next line checks for it.
    const nlohmann::json lines = nlohmann::json::parse(quote.text("items_json"), nullptr, false);
    // An empty array is refused too, so loading a quote never leaves an empty cart.
    if (lines.is_discarded() || !lines.is_array() || lines.empty()) throw std::runtime_error(QUOTE_INVALID_MESSAGE);
    Cart cart;
    cart.reserve(lines.size());
    // Any failure from cart_item_from_json or line_amount, whatever its message, leaves as the one
    // QUOTE_INVALID_MESSAGE. One bad line loses the whole cart.
    try {
        for (const auto& line : lines) {
            if (!line.is_object()) throw std::runtime_error(QUOTE_INVALID_MESSAGE);
            cart.push_back(cart_item_from_json(line));
            // A line whose amount cannot be worked out (1e37 × the price) is no line to sell.
            (void)cart.back().line_amount();
        }
    } catch (const std::exception&) {
        throw std::runtime_error(QUOTE_INVALID_MESSAGE);
    }
    return cart;
}

ReadableQuoteLines readable_quote_lines(const Row& quote) {
    ReadableQuoteLines out;
    const nlohmann::json lines = nlohmann::json::parse(quote.text("items_json"), nullptr, false);
    if (lines.is_discarded() || !lines.is_array()) {
        // Text that is not JSON counts as one unreadable line. An empty items_json, or JSON that
        // is not an array, counts as zero, so callers show it as a quote without items.
        out.unreadable = lines.is_discarded() && !quote.text("items_json").empty() ? 1 : 0;
        return out;
    }
    for (const auto& line : lines) {
        // Each line has its own try, so a bad line only adds to unreadable and the loop goes on:
        // [valid, 5, valid] gives two lines and unreadable 1.
        try {
            if (!line.is_object()) throw std::runtime_error(QUOTE_INVALID_MESSAGE);
            CartItem item = cart_item_from_json(line);
            (void)item.line_amount();
            out.lines.push_back(std::move(item));
        } catch (const std::exception&) {
            ++out.unreadable;
        }
    }
    return out;
}

std::string quote_proposal_text(const nlohmann::ordered_json& cfg, const Row& quote) {
    std::string company = "Nimbra Fiscal";
    if (cfg.is_object()) {
        auto it = cfg.find("company_name");
        // A string is used as it is, null gives an empty name and any other type is shown as its
        // JSON dump. A missing key or a cfg that is not an object keeps the default; an empty
        // string does not fall back here.
        if (it != cfg.end()) company = it->is_string() ? it->get<std::string>() : (it->is_null() ? "" : it->dump());
    }
    const std::string rule55_eq(55, '=');
    const std::string rule55_dash(55, '-');
    std::vector<std::string> lines = {
        company,
        "ORÇAMENTO COMERCIAL - SEM VALOR FISCAL",
        rule55_eq,
        "Proposta nº " + quote.text("id") + "  |  Data: " + shown_moment(quote.text("created_at")),
        "Cliente: " + quote.text("customer_name"),
        "Contato: " + quote.text("customer_contact"),
        rule55_dash,
    };
    // Whatever can be read is shown; the rest is named, not a reason to show nothing.
    const ReadableQuoteLines readable = readable_quote_lines(quote);
    for (const CartItem& item : readable.lines) {
        lines.push_back(item.name + "  |  " + qty_text(item.qty) + " " + sale_unit_short(item.unit_or_default()) +
                        " × " + money(item.price) + " = " + money(item.qty * item.price));
        if (!item.measurement_note.empty()) lines.push_back("   Medida: " + item.measurement_note);
    }
    // "sem itens" is shown only when nothing was read and nothing failed; otherwise the count of
    // unreadable lines names what is missing.
    if (readable.lines.empty() && readable.unreadable == 0) lines.push_back("(orçamento sem itens)");
    if (readable.unreadable > 0) {
        lines.push_back("(" + std::to_string(readable.unreadable) + " item(ns) não pôde(puderam) ser lido(s))");
    }
    lines.push_back(rule55_dash);
    // The stored amounts are shown as saved, even when some lines could not be read.
    lines.push_back("Subtotal: " + money(stored_amount(quote, "subtotal")));
    lines.push_back("Desconto: " + money(stored_amount(quote, "discount")));
    lines.push_back("TOTAL PROPOSTO: " + money(stored_amount(quote, "total")));
    const std::string notes = quote.text("notes");
    if (!notes.empty()) lines.push_back("Observações: " + notes);
    lines.push_back("Orçamento não é confirmação de pagamento.");
    lines.push_back("Não representa documento fiscal autorizado.");

    // Lines are joined with '\n' between them, with no newline at the end.
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

namespace {

// Gives an empty string when cfg is not an object or the key is missing or null. Other non-string
// values are dumped as JSON (the number 10 becomes "10"), and the result goes through trim_blanks.
std::string config_value(const nlohmann::ordered_json& cfg, const char* key) {
    if (!cfg.is_object()) return {};
    const auto it = cfg.find(key);
    if (it == cfg.end() || it->is_null()) return {};
    return std::string(trim_blanks(it->is_string() ? it->get<std::string>() : it->dump()));
}

// Joins what is set, with " • ".
std::string joined(std::initializer_list<std::string> parts) {
    // Empty parts are skipped, so {"", "B"} gives "B" with no leading separator and {"A", "B"}
    // gives "A   •   B".
    std::string out;
    for (const std::string& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += "   •   ";
        out += p;
    }
    return out;
}

}  // namespace

int quote_validity_days(const nlohmann::ordered_json& cfg) {
    // Example: a config number 10 dumps to "10" and gives 10. "10 dias" parses 10 but stops after
    // 2 of 7 characters, so the default is used. "0" and "400" are out of range. Empty or huge
    // text makes stoi throw, which the catch turns into the default.
    const std::string text = config_value(cfg, "quote_validity_days");
    try {
        std::size_t used = 0;
        const int days = std::stoi(text, &used);
        if (used == text.size() && days >= 1 && days <= 365) return days;
    } catch (const std::exception&) {
    }
    return QUOTE_DEFAULT_VALIDITY_DAYS;
}

QuoteDocument quote_document(const nlohmann::ordered_json& cfg, const Row& quote) {
    QuoteDocument doc;
    doc.shop = config_value(cfg, "company_name");
    // Unlike quote_proposal_text, an empty or blank company_name falls back to the default here.
    if (doc.shop.empty()) doc.shop = "Nimbra Fiscal";
    const std::string cnpj = config_value(cfg, "cnpj");
    const std::string phone = config_value(cfg, "phone");
    // Each label is added only when its value is set, so with only a phone the text is "Telefone:
    // …" alone.
    doc.shop_details = joined({cnpj.empty() ? "" : "CNPJ: " + cnpj, phone.empty() ? "" : "Telefone: " + phone});
    doc.shop_address = joined({config_value(cfg, "address"), config_value(cfg, "city_uf")});
    doc.title = "Proposta comercial • Orçamento nº " + quote.text("id");
    // Valid for the configured days from the day it was written; an unreadable stamp shows as written.
    const std::string created = quote.text("created_at");
    // valid_until is set only when created_at parses; otherwise it stays empty and dates shows
    // only the date. A stamp on day D with 7 configured days gives D+7, both as dd/MM/yyyy.
    if (const auto stamp = catalogue::parse_iso_stamp(created)) {
        const QString format = QStringLiteral("dd/MM/yyyy");
        doc.valid_until = stamp->date.addDays(quote_validity_days(cfg)).toString(format).toStdString();
        doc.dates = "Data: " + stamp->date.toString(format).toStdString() + "   •   Válida até: " + doc.valid_until;
    } else {
        doc.dates = "Data: " + shown_moment(created);
    }
    // "Cliente:" is always present, even with an empty name; the contact part appears only when it
    // is set.
    doc.customer = joined({"Cliente: " + quote.text("customer_name"),
                           quote.text("customer_contact").empty() ? "" : "Contato: " + quote.text("customer_contact")});
    const ReadableQuoteLines readable = readable_quote_lines(quote);
    for (const CartItem& item : readable.lines) {
        std::string description = item.name;
        // The measurement goes on its own line inside the description cell.
        if (!item.measurement_note.empty()) description += "\nMedida: " + item.measurement_note;
        doc.lines.push_back({description, qty_text(item.qty) + " " + sale_unit_short(item.unit_or_default()),
                             money(item.price), money(item.qty * item.price)});
    }
    // The count is passed on so the document can say that lines are missing.
    doc.unreadable = readable.unreadable;
    doc.subtotal = money(stored_amount(quote, "subtotal"));
    doc.discount = money(stored_amount(quote, "discount"));
    doc.total = money(stored_amount(quote, "total"));
    doc.notes = quote.text("notes");
    return doc;
}

std::string quote_file_name(std::int64_t quote_id) { return "Orcamento-" + std::to_string(quote_id) + ".pdf"; }

// Uses the counter's field format, so a loaded quote puts its discount back in the form the
// discount field is typed in.
std::string quote_discount_field_text(const Row& quote) { return amount_field_text(stored_amount(quote, "discount")); }

std::string quote_saved_message(std::int64_t quote_id) {
    return "Orçamento nº " + std::to_string(quote_id) +
           " salvo localmente.\nNão altera estoque nem emite cupom fiscal.";
}

std::string quote_loaded_message(std::int64_t quote_id) {
    return "Orçamento " + std::to_string(quote_id) + " carregado. Confira valores e estoque antes de cobrar.";
}

std::string quote_cancel_question(std::int64_t quote_id) {
    return "Cancelar orçamento nº " + std::to_string(quote_id) + "?";
}

std::string quote_window_title(std::int64_t quote_id) { return "Orçamento " + std::to_string(quote_id); }

}  // namespace nimbra::backoffice
