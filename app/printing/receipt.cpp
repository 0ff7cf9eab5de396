#include "app/printing/receipt.h"

#include <cstdio>

#include "app/core/blanks.h"
#include "app/printing/utf8_text.h"

namespace nimbra {
namespace {

std::string centred(std::string_view text) {
    std::string cut = utf8::cut(single_line(text), RECEIPT_WIDTH);
    std::size_t free = RECEIPT_WIDTH - utf8::length(cut);
    std::size_t left = free / 2;
    return std::string(left, ' ') + cut + std::string(free - left, ' ');
}

std::string line_number(std::size_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02zu", n);
    return buf;
}

}  // namespace

std::string build_receipt(const ReceiptShop& shop, const ReceiptData& sale) {
    const std::string rule_eq(RECEIPT_WIDTH, '=');
    const std::string rule_dash(RECEIPT_WIDTH, '-');
    const bool authorised = sale.fiscal_status == "AUTORIZADA";

    std::vector<std::string> lines;
    lines.push_back(centred(shop.company_name));
    lines.push_back(centred("CNPJ: " + shop.cnpj));
    if (!shop.ie.empty()) lines.push_back(centred("IE: " + shop.ie));
    if (!shop.address.empty()) lines.push_back(centred(shop.address));
    if (!shop.city_uf.empty()) lines.push_back(centred(shop.city_uf));
    lines.push_back(rule_eq);
    lines.push_back(centred(authorised ? "DANFE NFC-e - REPRESENTACAO SIMPLIFICADA" : "COMPROVANTE LOCAL - SEM VALOR FISCAL"));
    lines.push_back("Venda: " + single_line(sale.sale_id));
    std::string when = single_line(sale.created_at);
    for (char& c : when)
        if (c == 'T') c = ' ';
    lines.push_back("Data: " + when);
    lines.push_back(rule_dash);
    lines.push_back("ITEM                     QTD    UNIT.      TOTAL");
    lines.push_back(rule_dash);

    std::size_t number = 0;
    for (const CartItem& item : sale.items) {
        ++number;
        std::string name_field = utf8::pad_right(utf8::cut(line_number(number) + " " + single_line(item.name), 24), 24);
        std::string unit = sale_unit_short(item.unit_or_default());
        std::string qty = qty_text(dec(item.qty));
        if (unit != "un") qty += " " + unit;
        std::string qty_field = utf8::pad_left(utf8::cut(qty, 9), 9);
        std::string price_field = utf8::pad_left(dec(item.price).to_string(), 7);
        std::string total_field = utf8::pad_left(dec(item.line_amount()).to_string(), 8);
        lines.push_back(name_field + qty_field + price_field + total_field);
        std::string note = single_line(item.measurement_note);
        if (!note.empty()) lines.push_back(utf8::cut("   " + note, RECEIPT_WIDTH));
    }

    lines.push_back(rule_dash);
    lines.push_back("Subtotal:" + utf8::pad_left(money(sale.subtotal), 39));
    if (dec(sale.discount) > Decimal(0)) lines.push_back("Desconto:" + utf8::pad_left(money(sale.discount), 39));
    lines.push_back("TOTAL:" + utf8::pad_left(money(sale.total), 42));
    lines.push_back("Pagamento: " + single_line(sale.payment));
    lines.push_back("Valor pago: " + money(sale.paid_amount.value_or(sale.total)));
    lines.push_back("Troco: " + money(sale.change_amount.value_or(Decimal(0))));
    if (authorised) {
        if (!sale.access_key.empty()) {
            lines.push_back(rule_dash);
            lines.push_back("Chave de acesso:");
            lines.push_back(single_line(sale.access_key));
        }
        if (!sale.protocol.empty()) lines.push_back("Protocolo: " + single_line(sale.protocol));
    }
    if (!sale.returns.empty()) {
        lines.push_back(rule_dash);
        lines.push_back("DEVOLUÇÕES");
        for (const std::string& r : sale.returns) lines.push_back(utf8::cut(r, RECEIPT_WIDTH));
        lines.push_back("Total devolvido:" + utf8::pad_left(money(sale.refunded), 32));
    }
    if (sale.cancellation) {
        const auto& c = *sale.cancellation;
        std::string at = c.at;
        for (char& ch : at)
            if (ch == 'T') ch = ' ';
        lines.push_back(rule_eq);
        lines.push_back(centred("VENDA CANCELADA"));
        lines.push_back(utf8::cut("Em: " + at + (c.by.empty() ? "" : " por " + c.by), RECEIPT_WIDTH));
        lines.push_back(utf8::cut("Motivo: " + c.reason, RECEIPT_WIDTH));
        if (!c.protocol.empty()) lines.push_back("Protocolo do cancelamento: " + c.protocol);
    }
    lines.push_back(rule_eq);
    lines.push_back(centred(shop.footer));
    lines.push_back("\n\n");

    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out.push_back('\n');
        out += lines[i];
    }
    return out;
}

}  // namespace nimbra
