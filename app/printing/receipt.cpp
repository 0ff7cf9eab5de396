/*
 * Builds the receipt as fixed-width text. receipt_lines assembles the shop header, the item table,
 * the totals, and the NFC-e consultation block when the sale is authorised, followed by returns,
 * any cancellation and the footer. It returns these as a vector of 48-column strings and notes
 * which line holds the QR caption. build_receipt joins the lines with line feeds, and
 * receipt_print_job also attaches the QR payload at that caption's index. The header and
 * item-table helpers are exported so other tickets lay out items the same way.
 */
#include "app/printing/receipt.h"

#include <cstdio>

#include "app/core/blanks.h"
#include "app/core/fiscal_ids.h"
#include "app/printing/utf8_text.h"

namespace nimbra {
namespace {

// Cuts the single-line text to the width in characters and splits the spare columns, with the odd
// one going to the right. For example, 11 characters leave 37 free columns, giving 18 spaces
// before and 19 after, so the result is always RECEIPT_WIDTH characters.
std::string centred(std::string_view text) {
    std::string cut = utf8::cut(single_line(text), RECEIPT_WIDTH);
    std::size_t free = RECEIPT_WIDTH - utf8::length(cut);
    std::size_t left = free / 2;
    return std::string(left, ' ') + cut + std::string(free - left, ' ');
}

// Zero-padded to at least two digits: item 7 prints as 07, while item 123 prints as 123 and takes
// one more column from the name.
std::string line_number(std::size_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02zu", n);
    return buf;
}

// A stored moment as the receipt shows it: 2025-03-07 14:05:09.
std::string shown_moment(std::string_view stored) {
    // Each 'T' in the flattened text becomes a space. An empty stored value stays empty, and
    // callers test for that to skip the line.
    std::string when = single_line(stored);
    for (char& c : when)
        if (c == 'T') c = ' ';
    return when;
}

// A text longer than a line continues on the next ones, cut by characters.
void push_wrapped(std::vector<std::string>& lines, std::string_view text) {
    // Works on decoded code points, so a cut never splits a multi-byte character. For example, 100
    // characters give lines of 48, 48 and 4, and empty text adds no line.
    std::u32string rest = utf8::decode(single_line(text));
    while (rest.size() > RECEIPT_WIDTH) {
        lines.push_back(utf8::encode(rest.substr(0, RECEIPT_WIDTH)));
        rest.erase(0, RECEIPT_WIDTH);
    }
    if (!rest.empty()) lines.push_back(utf8::encode(rest));
}

// The access key in its 11 groups of 4 (54 characters) on two lines of 6 and 5 groups, so
// the receipt keeps its 48 columns; a key of another form stays whole on one line.
void push_access_key(std::vector<std::string>& lines, std::string_view key) {
    const std::string grouped = fiscal::group_access_key(single_line(key));
    // A well-formed grouped key is 54 characters: 11 groups of 4 with 10 single spaces. The first
    // six groups and their 5 spaces take 29 characters, so index 29 must be the space before group
    // seven, and the second line holds the remaining 24.
    constexpr std::size_t first_six_groups = 6 * 5 - 1;
    if (grouped.size() == 11 * 5 - 1 && grouped[first_six_groups] == ' ') {
        lines.push_back(grouped.substr(0, first_six_groups));
        lines.push_back(grouped.substr(first_six_groups + 1));
    } else {
        lines.push_back(grouped);
    }
}

// "CONSUMIDOR NÃO IDENTIFICADO", or the buyer's document formatted and, below, the name.
void push_buyer(std::vector<std::string>& lines, const ReceiptData& sale) {
    const std::string document = single_line(sale.buyer_document);
    // Without a document the buyer is anonymous, and the name is not printed even when one is set.
    if (document.empty()) {
        lines.push_back("CONSUMIDOR NÃO IDENTIFICADO");
        return;
    }
    // With no recognised label the stored document is printed unformatted; either form is cut to
    // the width.
    const std::string label = fiscal::document_label(document);
    lines.push_back(utf8::cut(label.empty() ? "CONSUMIDOR: " + document
                                            : "CONSUMIDOR " + label + ": " + fiscal::format_document(document),
                              RECEIPT_WIDTH));
    const std::string name = single_line(sale.buyer_name);
    if (!name.empty()) lines.push_back(utf8::cut(name, RECEIPT_WIDTH));
}

struct ReceiptLines {
    std::vector<std::string> lines;
    std::optional<std::size_t> qr_line;  // the caption the QR code goes under
};

// No separator goes before the first line or after the last, and an empty vector gives empty text.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out.push_back('\n');
        out += lines[i];
    }
    return out;
}

ReceiptLines receipt_lines(const ReceiptShop& shop, const ReceiptData& sale) {
    const std::string rule_eq(RECEIPT_WIDTH, '=');
    const std::string rule_dash(RECEIPT_WIDTH, '-');
    // Only the exact status AUTORIZADA switches to the DANFE heading, the consultation block and
    // the QR code; any other status prints a local receipt.
    const bool authorised = sale.fiscal_status == "AUTORIZADA";

    std::vector<std::string> lines = receipt_shop_lines(shop);
    lines.push_back(rule_eq);
    lines.push_back(centred(authorised ? "DANFE NFC-e - REPRESENTACAO SIMPLIFICADA" : "COMPROVANTE LOCAL - SEM VALOR FISCAL"));
    lines.push_back("Venda: " + single_line(sale.sale_id));
    lines.push_back("Data: " + shown_moment(sale.created_at));
    lines.push_back(rule_dash);
    push_receipt_items(lines, sale.items);

    lines.push_back(rule_dash);
    // Each label and its padded amount fill 48 columns: 9 + 39 here, 6 + 42 for TOTAL, and 16 + 32
    // for the refund total.
    lines.push_back("Subtotal:" + utf8::pad_left(money(sale.subtotal), 39));
    if (dec(sale.discount) > Decimal(0)) lines.push_back("Desconto:" + utf8::pad_left(money(sale.discount), 39));
    lines.push_back("TOTAL:" + utf8::pad_left(money(sale.total), 42));
    lines.push_back("Pagamento: " + single_line(sale.payment));
    // The Pagamento line already covers a single part, so parts are listed only when there are two
    // or more.
    if (sale.payments.size() > 1) {
        for (const PaymentPart& p : sale.payments) {
            const std::string amount = money(p.amount);
            // The method is cut to leave at least one space before the amount, then padded so the
            // amount ends at column 48. For example, an 8-character amount cuts the method to 39
            // columns and pads it to 40.
            lines.push_back(utf8::pad_right(utf8::cut("  " + single_line(p.method), RECEIPT_WIDTH - 1 - utf8::length(amount)),
                                            RECEIPT_WIDTH - utf8::length(amount)) + amount);
        }
    }
    lines.push_back("Valor pago: " + money(sale.paid_amount.value_or(sale.total)));
    lines.push_back("Troco: " + money(sale.change_amount.value_or(Decimal(0))));
    std::optional<std::size_t> qr_line;
    if (authorised) {
        // The DANFE NFC-e's consultation block: where and by which key to look the note up,
        // the authorisation, the consumer, and the QR code under its caption.
        const std::string url = single_line(sale.nfce_url);
        const std::string key = single_line(sale.access_key);
        // The rule above the block is printed only when there is an address or a key to show.
        if (!url.empty() || !key.empty()) lines.push_back(rule_dash);
        if (!url.empty()) {
            lines.push_back("Consulte pela chave de acesso em:");
            push_wrapped(lines, url);
        }
        if (!key.empty()) {
            lines.push_back("Chave de acesso:");
            push_access_key(lines, key);
        }
        if (!sale.protocol.empty()) lines.push_back("Protocolo: " + single_line(sale.protocol));
        const std::string authorized_at = shown_moment(sale.authorized_at);
        if (!authorized_at.empty()) lines.push_back("Data de autorização: " + authorized_at);
        lines.push_back(rule_dash);
        push_buyer(lines, sale);
        if (!single_line(sale.nfce_qrcode).empty()) {
            lines.push_back(rule_dash);
            lines.push_back(centred(RECEIPT_QR_CAPTION));
            // Records the caption's index so the printer draws the code just below it. Without QR
            // content no caption is printed and qr_line stays empty.
            qr_line = lines.size() - 1;
        }
    }
    if (!sale.returns.empty()) {
        lines.push_back(rule_dash);
        lines.push_back("DEVOLUÇÕES");
        for (const std::string& r : sale.returns) lines.push_back(utf8::cut(r, RECEIPT_WIDTH));
        lines.push_back("Total devolvido:" + utf8::pad_left(money(sale.refunded), 32));
    }
    if (sale.cancellation) {
        const auto& c = *sale.cancellation;
        const std::string at = shown_moment(c.at);
        lines.push_back(rule_eq);
        lines.push_back(centred("VENDA CANCELADA"));
        lines.push_back(utf8::cut("Em: " + at + (c.by.empty() ? "" : " por " + c.by), RECEIPT_WIDTH));
        lines.push_back(utf8::cut("Motivo: " + c.reason, RECEIPT_WIDTH));
        if (!c.protocol.empty()) lines.push_back("Protocolo do cancelamento: " + c.protocol);
    }
    lines.push_back(rule_eq);
    lines.push_back(centred(shop.footer));
    // joined puts one line feed before this element, so the text ends with the footer followed by
    // three line feeds.
    lines.push_back("\n\n");
    return {std::move(lines), qr_line};
}

}  // namespace

// The company name and CNPJ lines are always printed, even when empty; the IE, address and city
// lines appear only when set.
std::vector<std::string> receipt_shop_lines(const ReceiptShop& shop) {
    std::vector<std::string> lines;
    lines.push_back(centred(shop.company_name));
    lines.push_back(centred("CNPJ: " + shop.cnpj));
    if (!shop.ie.empty()) lines.push_back(centred("IE: " + shop.ie));
    if (!shop.address.empty()) lines.push_back(centred(shop.address));
    if (!shop.city_uf.empty()) lines.push_back(centred(shop.city_uf));
    return lines;
}

void push_receipt_items(std::vector<std::string>& lines, const Cart& items,
                        const std::function<void(std::size_t)>& after_line) {
    // The heading's columns match the field widths below: 24 for number and name, 9 for quantity,
    // 7 for unit price and 8 for the line total, 48 in all.
    lines.push_back("ITEM                     QTD    UNIT.      TOTAL");
    lines.push_back(std::string(RECEIPT_WIDTH, '-'));
    std::size_t number = 0;
    for (const CartItem& item : items) {
        ++number;
        std::string name_field = utf8::pad_right(utf8::cut(line_number(number) + " " + single_line(item.name), 24), 24);
        std::string unit = sale_unit_short(item.unit_or_default());
        std::string qty = qty_text(dec(item.qty));
        // A quantity in the unit "un" prints as a bare number; any other unit follows the
        // quantity.
        if (unit != "un") qty += " " + unit;
        std::string qty_field = utf8::pad_left(utf8::cut(qty, 9), 9);
        std::string price_field = utf8::pad_left(dec(item.price).to_string(), 7);
        std::string total_field = utf8::pad_left(dec(item.line_amount()).to_string(), 8);
        lines.push_back(name_field + qty_field + price_field + total_field);
        std::string note = single_line(item.measurement_note);
        if (!note.empty()) lines.push_back(utf8::cut("   " + note, RECEIPT_WIDTH));
        // after_line receives the zero-based index of the item just written, after its note line,
        // so callers can append lines under each item.
        if (after_line) after_line(number - 1);
    }
}

std::string centred_receipt_line(std::string_view text) { return centred(text); }

void push_wrapped_receipt_text(std::vector<std::string>& lines, std::string_view text) { push_wrapped(lines, text); }

std::string joined_receipt_lines(const std::vector<std::string>& lines) { return joined(lines); }

std::string build_receipt(const ReceiptShop& shop, const ReceiptData& sale) { return joined(receipt_lines(shop, sale).lines); }

PrintJob receipt_print_job(const ReceiptShop& shop, const ReceiptData& sale) {
    const ReceiptLines r = receipt_lines(shop, sale);
    PrintJob job{joined(r.lines), std::nullopt};
    // The payload is the sale's QR content flattened to one line, placed after the caption line
    // that receipt_lines recorded.
    if (r.qr_line) job.qr = PrintQr{single_line(sale.nfce_qrcode), *r.qr_line};
    return job;
}

}  // namespace nimbra
